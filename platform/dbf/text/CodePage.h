#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kimset::dbf {

// Converts field text between a table's code page (header byte 29) and UTF-8
// with iconv. Move-only; one instance per open table.
class CodePage {
  public:
    // The iconv name for a code page mark; marks without a page of their own
    // (0x00) are read as Windows ANSI, the code page of the host's platform.
    static std::string iconvName(std::uint8_t mark);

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
    struct Handles;
    std::string m_name;
    std::unique_ptr<Handles> m_handles;
};

}  // namespace kimset::dbf
