#pragma once
// Drives the Win32 window as its user would, by the messages the system
// sends it, and reads the table it shows and writes.
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dbf/table/Table.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"
#include "ui/win32/Unit1.h"

namespace kimset::test::win32 {

// Hands the window the messages it posted itself.
inline void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The keyboard as the window reads it: `code` (Ctrl, Shift) held or not.
inline void hold(int code, bool held) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[code] = held ? 0x80 : 0;
    SetKeyboardState(keys);
}
inline void holdControl(bool held) { hold(VK_CONTROL, held); }

inline void key(HWND window, WPARAM code) {
    SendMessageW(window, WM_KEYDOWN, code, 0);
    SendMessageW(window, WM_KEYUP, code, 0);
    pump();
}

// Types `text` into the window that has the focus, a character at a time.
inline void type(const std::wstring& text) {
    for (const wchar_t c : text) {
        SendMessageW(GetFocus(), WM_CHAR, c, 0);
        pump();
    }
}

inline std::vector<std::int64_t> storedCmids(const std::filesystem::path& dir) {
    dbf::Table t(dir / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    std::vector<std::int64_t> out;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        const auto record = t.readRecord(r);
        if (!dbf::Table::isDeleted(record))
            out.push_back(std::get<std::int64_t>(t.value(record, *t.findField("ACC_CMID"))));
    }
    return out;
}

inline std::vector<std::string> storedMails(const std::filesystem::path& dir) {
    dbf::Table t(dir / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    std::vector<std::string> out;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        const auto record = t.readRecord(r);
        if (!dbf::Table::isDeleted(record))
            out.push_back(std::get<std::string>(t.value(record, *t.findField("ACC_MAIL"))));
    }
    return out;
}

inline int rows(const ui::TForm1& form) {
    return ListView_GetItemCount(form.DBGrid1->listHandle());
}

// The text the grid shows in a cell of the fields (column 0 is the first field).
inline std::wstring cellText(const ui::TForm1& form, int row, int column) {
    wchar_t text[256] = {};
    ListView_GetItemText(form.DBGrid1->listHandle(), row, column + 1, text, 256);
    return text;
}

inline std::wstring headerTitle(const ui::TForm1& form, int column) {
    wchar_t text[64] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    Header_GetItem(ListView_GetHeader(form.DBGrid1->listHandle()), column, &item);
    return text;
}

// A window listing a generated directory of `accounts` accounts, the focus
// in the grid on its first cell.
struct ListedWindow {
    TempDir dir;
    ui::TForm1 form;
    HWND list;
    explicit ListedWindow(int accounts) : list(form.DBGrid1->listHandle()) {
        demo::createKomAcc(dir.path(), demo::sampleAccounts(static_cast<std::size_t>(accounts)));
        form.show();
        form.vtarvo->setText(dir.path().wstring());
        form.AdvGlowButton1->click();
        SetFocus(list);
        pump();
    }
};

}  // namespace kimset::test::win32
