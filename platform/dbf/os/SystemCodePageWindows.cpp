#include <windows.h>

#include <array>
#include <map>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/Utf8.h"
#include "platform/dbf/os/SystemCodePage.h"

namespace kimset::dbf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::wstring wide(char32_t code) {
    if (code < 0x10000) return std::wstring(1, static_cast<wchar_t>(code));
    code -= 0x10000;
    return {static_cast<wchar_t>(0xD800 + (code >> 10)),
            static_cast<wchar_t>(0xDC00 + (code & 0x3FF))};
}

void appendWide(std::string& out, const wchar_t* text, int length) {
    for (int i = 0; i < length; ++i) {
        char32_t code = static_cast<char16_t>(text[i]);
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        utf8::append(out, code);
    }
}

}  // namespace

// A page of one byte a character is read through a table made once from
// Windows' own conversion; a byte Windows passes through as a C1 control
// character is one the page leaves undefined (as iconv has it). Pages of two
// bytes a character are converted by Windows directly.
struct SystemCodePage::State {
    UINT number = 0;
    bool singleByte = false;
    std::array<char32_t, 256> decode{};
    std::map<char32_t, char> encode;
};

SystemCodePage::SystemCodePage(const std::string& name, unsigned number)
    : m_state(std::make_unique<State>()) {
    CPINFOEXW info{};
    if (!::IsValidCodePage(number) || !::GetCPInfoExW(number, 0, &info))
        throw DbfError("Die Codepage " + name + " der Tabelle wird nicht unterstützt.");
    m_state->number = number;
    m_state->singleByte = info.MaxCharSize == 1;
    if (!m_state->singleByte) return;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        wchar_t code = 0;
        const bool defined =
            ::MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, &byte, 1, &code, 1) == 1 &&
            !(b >= 0x80 && code >= 0x80 && code < 0xA0);
        m_state->decode[b] = defined ? static_cast<char16_t>(code) : kReplacement;
        if (defined) m_state->encode.emplace(static_cast<char16_t>(code), byte);
    }
}

SystemCodePage::~SystemCodePage() = default;
SystemCodePage::SystemCodePage(SystemCodePage&&) noexcept = default;
SystemCodePage& SystemCodePage::operator=(SystemCodePage&&) noexcept = default;

std::string SystemCodePage::toUtf8(std::string_view bytes) const {
    std::string out;
    out.reserve(bytes.size() * 2);
    if (m_state->singleByte) {
        for (const char c : bytes)
            utf8::append(out, m_state->decode[static_cast<unsigned char>(c)]);
        return out;
    }
    // Character by character, so that an undecodable byte becomes U+FFFD and
    // the text after it is still read.
    const UINT page = m_state->number;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<BYTE>(bytes[i]);
        std::size_t length = ::IsDBCSLeadByteEx(page, lead) && i + 1 < bytes.size() ? 2 : 1;
        wchar_t codes[2];
        int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + i,
                                      static_cast<int>(length), codes, 2);
        if (n <= 0) {
            out += "\xEF\xBF\xBD";
            i += 1;
            continue;
        }
        appendWide(out, codes, n);
        i += length;
    }
    return out;
}

bool SystemCodePage::fromUtf8(std::string_view text, std::string& out,
                              std::size_t& failedAt) const {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = utf8::decode(text, i);
        if (length == 0) {
            failedAt = i;
            return false;
        }
        if (m_state->singleByte) {
            const auto found = m_state->encode.find(code);
            if (found == m_state->encode.end()) {
                failedAt = i;
                return false;
            }
            out += found->second;
        } else {
            const std::wstring units = wide(code);
            char bytes[8];
            BOOL usedDefault = FALSE;
            const int n = ::WideCharToMultiByte(m_state->number, WC_NO_BEST_FIT_CHARS, units.data(),
                                                static_cast<int>(units.size()), bytes, sizeof bytes,
                                                nullptr, &usedDefault);
            if (n <= 0 || usedDefault) {
                failedAt = i;
                return false;
            }
            out.append(bytes, static_cast<std::size_t>(n));
        }
        i += length;
    }
    return true;
}

}  // namespace kimset::dbf
