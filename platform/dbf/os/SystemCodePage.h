#pragma once
// A code page as the operating system converts it: with iconv on Linux
// (SystemCodePagePosix.cpp), with MultiByteToWideChar and WideCharToMultiByte
// on Windows (SystemCodePageWindows.cpp). Both read a byte the page leaves
// undefined as U+FFFD and refuse a character the page cannot hold.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kimset::dbf {

class SystemCodePage {
  public:
    // `name` as iconv knows it ("CP850"), `number` as Windows does (850).
    // Throws DbfError when the system lacks the page.
    SystemCodePage(const std::string& name, unsigned number);
    ~SystemCodePage();
    SystemCodePage(SystemCodePage&&) noexcept;
    SystemCodePage& operator=(SystemCodePage&&) noexcept;

    // Undecodable bytes never fail a read: each becomes U+FFFD.
    std::string toUtf8(std::string_view bytes) const;
    // The UTF-8 `text` in the page; false, with `failedAt` the offset of the
    // first character the page cannot hold (or of bytes that are no UTF-8).
    bool fromUtf8(std::string_view text, std::string& out, std::size_t& failedAt) const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace kimset::dbf
