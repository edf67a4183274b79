#include <iconv.h>

#include <cerrno>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/SystemCodePage.h"

namespace kimset::dbf {

namespace {

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

// Runs `text` through an iconv handle; at each sequence the target cannot
// take, `invalid` is called with its offset and returns false to stop, or
// true after appending a replacement to skip one byte.
template <typename OnInvalid>
bool convert(iconv_t handle, std::string_view text, std::string& out, OnInvalid invalid) {
    out.clear();
    out.reserve(text.size() * 2);
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buf[512];
    while (inLeft > 0) {
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        const std::size_t r = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
        out.append(buf, static_cast<std::size_t>(outPtr - buf));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (!invalid(static_cast<std::size_t>(in - text.data()), out)) return false;
            ++in;
            --inLeft;
            iconv(handle, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return true;
}

}  // namespace

struct SystemCodePage::State {
    iconv_t decode = kNoHandle;
    iconv_t encode = kNoHandle;
    ~State() {
        if (decode != kNoHandle) iconv_close(decode);
        if (encode != kNoHandle) iconv_close(encode);
    }
};

SystemCodePage::SystemCodePage(const std::string& name, unsigned)
    : m_state(std::make_unique<State>()) {
    m_state->decode = iconv_open("UTF-8", name.c_str());
    m_state->encode = iconv_open(name.c_str(), "UTF-8");
    if (m_state->decode == kNoHandle || m_state->encode == kNoHandle)
        throw DbfError("Die Codepage " + name + " der Tabelle wird nicht unterstützt.");
}

SystemCodePage::~SystemCodePage() = default;
SystemCodePage::SystemCodePage(SystemCodePage&&) noexcept = default;
SystemCodePage& SystemCodePage::operator=(SystemCodePage&&) noexcept = default;

std::string SystemCodePage::toUtf8(std::string_view bytes) const {
    std::string out;
    convert(m_state->decode, bytes, out, [](std::size_t, std::string& text) {
        text += "\xEF\xBF\xBD";
        return true;
    });
    return out;
}

bool SystemCodePage::fromUtf8(std::string_view text, std::string& out,
                              std::size_t& failedAt) const {
    return convert(m_state->encode, text, out, [&](std::size_t at, std::string&) {
        failedAt = at;
        return false;
    });
}

}  // namespace kimset::dbf
