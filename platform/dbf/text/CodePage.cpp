#include "dbf/text/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "dbf/DbfError.h"

namespace kimset::dbf {

struct CodePage::Handles {
    iconv_t decode = reinterpret_cast<iconv_t>(-1);
    iconv_t encode = reinterpret_cast<iconv_t>(-1);
    ~Handles() {
        if (decode != reinterpret_cast<iconv_t>(-1)) iconv_close(decode);
        if (encode != reinterpret_cast<iconv_t>(-1)) iconv_close(encode);
    }
};

std::string CodePage::iconvName(std::uint8_t mark) {
    switch (mark) {
        case 0x01:
            return "CP437";
        case 0x02:
            return "CP850";
        case 0x03:
            return "CP1252";
        case 0x04:
            return "MACINTOSH";
        case 0x64:
            return "CP852";
        case 0x65:
            return "CP866";
        case 0x66:
            return "CP865";
        case 0x67:
            return "CP861";
        case 0x68:
            return "CP895";
        case 0x69:
            return "CP620";
        case 0x6A:
            return "CP737";
        case 0x6B:
            return "CP857";
        case 0x78:
            return "CP950";
        case 0x79:
            return "CP949";
        case 0x7A:
            return "CP936";
        case 0x7B:
            return "CP932";
        case 0x7C:
            return "CP874";
        case 0x7D:
            return "CP1255";
        case 0x7E:
            return "CP1256";
        case 0x96:
            return "MAC-CYRILLIC";
        case 0x97:
            return "MAC-CENTRALEUROPE";
        case 0x98:
            return "MACGREEK";
        case 0xC8:
            return "CP1250";
        case 0xC9:
            return "CP1251";
        case 0xCA:
            return "CP1254";
        case 0xCB:
            return "CP1253";
        case 0x57:
        case 0x58:
        case 0x59:
            return "CP1252";
        case 0x1F:
        case 0x22:
        case 0x23:
        case 0x40:
            return "CP852";
        case 0x26:
            return "CP866";
        case 0x13:
            return "CP932";
        default:
            return "CP1252";
    }
}

CodePage::CodePage(std::uint8_t mark)
    : m_name(iconvName(mark)), m_handles(std::make_unique<Handles>()) {
    m_handles->decode = iconv_open("UTF-8", m_name.c_str());
    m_handles->encode = iconv_open(m_name.c_str(), "UTF-8");
    if (m_handles->decode == reinterpret_cast<iconv_t>(-1) ||
        m_handles->encode == reinterpret_cast<iconv_t>(-1))
        throw DbfError("Die Codepage " + m_name + " der Tabelle wird nicht unterstützt.");
}

CodePage::~CodePage() = default;
CodePage::CodePage(CodePage&&) noexcept = default;
CodePage& CodePage::operator=(CodePage&&) noexcept = default;

namespace {

// Every code page a table can name keeps ASCII as it is, both ways, so text
// that is all ASCII needs no conversion: most of a table's text is. Eight
// bytes are tested at a time.
bool isAscii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + sizeof any <= text.size(); i += sizeof any) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        any |= word;
    }
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080u) == 0;
}

// Runs `text` through an iconv handle; `invalid` is called with the rest of
// the input at each sequence the target cannot take, and returns how many
// bytes to skip (after appending a replacement) or throws.
template <typename OnInvalid>
std::string convert(iconv_t handle, std::string_view text, OnInvalid invalid) {
    std::string out;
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
            const std::size_t skip = std::min(invalid(std::string_view(in, inLeft), out), inLeft);
            in += skip;
            inLeft -= skip;
            iconv(handle, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

}  // namespace

bool CodePage::keepsAsIs(std::string_view bytes) { return isAscii(bytes); }

std::string CodePage::toUtf8(std::string_view bytes) const {
    if (isAscii(bytes)) return std::string(bytes);
    // Undecodable bytes never fail a read: each becomes U+FFFD.
    return convert(m_handles->decode, bytes, [](std::string_view, std::string& out) -> std::size_t {
        out += "\xEF\xBF\xBD";
        return 1;
    });
}

std::string CodePage::fromUtf8(std::string_view text) const {
    if (isAscii(text)) return std::string(text);
    return convert(
        m_handles->encode, text, [this](std::string_view rest, std::string&) -> std::size_t {
            std::size_t len = 1;
            while (len < rest.size() && (static_cast<unsigned char>(rest[len]) & 0xC0) == 0x80)
                ++len;
            throw DbfError("Das Zeichen „" + std::string(rest.substr(0, len)) +
                           "“ kann in der Codepage " + m_name +
                           " der Tabelle nicht gespeichert werden.");
        });
}

}  // namespace kimset::dbf
