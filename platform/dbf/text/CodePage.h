#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kimset::dbf {

class SystemCodePage;

// Converts field text between a table's code page (header byte 29) and UTF-8:
// through the system's conversion (SystemCodePage), or, for the DOS pages
// neither iconv nor Windows knows (Mazovia, Kamenický), through a table of
// our own. Move-only; one instance per open table.
class CodePage {
  public:
    // The name of the page a code page mark stands for ("CP850"); marks
    // without a page of their own (0x00) are read as Windows ANSI, the code
    // page of the host's platform.
    static std::string nameOf(std::uint8_t mark);
    // The number of that page (1252, 850, 620, ...).
    static unsigned numberOf(std::uint8_t mark);

    explicit CodePage(std::uint8_t mark);
    ~CodePage();
    CodePage(CodePage&&) noexcept;
    CodePage& operator=(CodePage&&) noexcept;

    // True when `bytes` read the same in every code page and in UTF-8 (all
    // ASCII): such text needs no conversion either way.
    static bool keepsAsIs(std::string_view bytes);

    const std::string& name() const { return m_name; }
    // Undecodable bytes never fail a read: each becomes U+FFFD.
    std::string toUtf8(std::string_view bytes) const;
    // Throws DbfError naming the character when the page cannot hold it.
    std::string fromUtf8(std::string_view text) const;

  private:
    std::string m_name;
    const char16_t* m_ownTable = nullptr;  // bytes 0x80 to 0xFF of a page of our own
    std::unique_ptr<SystemCodePage> m_system;
};

}  // namespace kimset::dbf
