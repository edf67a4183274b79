#include "platform/widgets/win32/TDBGrid.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "platform/data/TADOQuery.h"
#include "platform/data/TDataSource.h"
#include "platform/widgets/common/Looks.h"
#include "platform/widgets/win32/Dialogs.h"
#include "platform/widgets/win32/TApplication.h"
#include "platform/widgets/win32/WideText.h"

namespace kimset::widgets::win32 {

using data::DataSetEvent;
using data::TADOQuery;

namespace {

bool pressed(int key) { return GetKeyState(key) < 0; }

GridEditing::Key gridKey(WPARAM key) {
    using Key = GridEditing::Key;
    switch (key) {
        case VK_TAB:
            return Key::Tab;
        case VK_INSERT:
            return Key::Insert;
        case VK_DELETE:
            return Key::Delete;
        case VK_ESCAPE:
            return Key::Escape;
        case VK_UP:
            return Key::Up;
        case VK_DOWN:
            return Key::Down;
        case VK_LEFT:
            return Key::Left;
        case VK_RIGHT:
            return Key::Right;
        case VK_HOME:
            return Key::Home;
        case VK_END:
            return Key::End;
        default:
            return Key::Other;
    }
}

// Posted to the grid when its editor lost the focus: closed once the focus has moved.
constexpr UINT kEditorLeft = WM_APP + 1;

}  // namespace

TDBGrid::TDBGrid(HWND parent) {
    create(registerClass(L"KimSetGrid"), WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
           WS_EX_CONTROLPARENT, parent);
    m_list = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL, 0, 0, 0, 0,
        m_handle, nullptr, GetModuleHandleW(nullptr), nullptr);
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_DOUBLEBUFFER);
    SetWindowSubclass(m_list, listProc, 1, reinterpret_cast<DWORD_PTR>(this));
}

TDBGrid::~TDBGrid() { m_editing.setDataSource(nullptr); }

void TDBGrid::setDataSource(data::TDataSource* source) {
    m_editing.setDataSource(source,
                            [this](DataSetEvent event, int row) { dataSetChanged(event, row); });
    dataSetChanged(DataSetEvent::Opened, -1);
}

void TDBGrid::setFont(HFONT font) {
    m_font = font;
    SendMessageW(m_list, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (m_editor) SendMessageW(m_editor, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TDBGrid::setTitleFont(HFONT font) {
    SendMessageW(ListView_GetHeader(m_list), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TDBGrid::setBounds(int left, int top, int width, int height) {
    Control::setBounds(left, top, width, height);
    MoveWindow(m_list, 0, 0, width, height, TRUE);
}

void TDBGrid::setScale(double scale) {
    m_scale = scale;
    rebuildColumns();
}

bool TDBGrid::holdsFocus() const {
    const HWND focus = GetFocus();
    return focus && (focus == m_list || focus == m_editor);
}

void TDBGrid::discard() {
    closeEditor(false);
    m_editing.discard();
}

void TDBGrid::refresh() { InvalidateRect(m_list, nullptr, FALSE); }

void TDBGrid::dataSetChanged(DataSetEvent event, int) {
    switch (event) {
        case DataSetEvent::Opened:
        case DataSetEvent::Closed:
            // The editor's text belonged to the rows that are gone.
            closeEditor(false);
            rebuildColumns();
            break;
        case DataSetEvent::RowInserted:
        case DataSetEvent::RowRemoved:
            ListView_SetItemCountEx(m_list, m_editing.rowCount(), LVSICF_NOSCROLL);
            refresh();
            break;
        case DataSetEvent::CurrentChanged:
            if (const TADOQuery* q = m_editing.openDataSet(); q && q->current() >= 0)
                ListView_EnsureVisible(m_list, q->current(), FALSE);
            refresh();
            break;
        case DataSetEvent::RowChanged:
        case DataSetEvent::StateChanged:
            refresh();
            break;
        case DataSetEvent::RowAboutToBeInserted:
        case DataSetEvent::RowAboutToBeRemoved:
            break;
    }
}

void TDBGrid::rebuildColumns() {
    SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
    while (Header_GetItemCount(ListView_GetHeader(m_list)) > 0) ListView_DeleteColumn(m_list, 0);
    const int columns = m_editing.columnCount();
    // While the data set is closed the grid shows its title row and the
    // record indicator (GridEditing::indicator), without lines.
    ListView_SetExtendedListViewStyleEx(m_list, LVS_EX_GRIDLINES,
                                        columns > 0 ? LVS_EX_GRIDLINES : 0);
    {
        // The record indicator first, then one column per field, titled with its name.
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_FMT;
        column.fmt = LVCFMT_LEFT;
        column.cx = static_cast<int>(std::lround(looks::kGridIndicatorWidth * m_scale));
        column.pszText = const_cast<wchar_t*>(L"");
        ListView_InsertColumn(m_list, 0, &column);
        for (int c = 0; c < columns; ++c) {
            std::wstring title = wideText(m_editing.title(c));
            column.pszText = title.data();
            column.cx = 0;
            ListView_InsertColumn(m_list, c + 1, &column);
        }
    }
    ListView_SetItemCountEx(m_list, m_editing.rowCount(), 0);
    int averageChar = 6;
    if (HDC dc = GetDC(m_list)) {
        HGDIOBJ old = m_font ? SelectObject(dc, m_font) : nullptr;
        TEXTMETRICW metrics;
        if (GetTextMetricsW(dc, &metrics)) averageChar = metrics.tmAveCharWidth;
        if (old) SelectObject(dc, old);
        ReleaseDC(m_list, dc);
    }
    for (int c = 0; c < columns; ++c) {
        // As wide as the widest of the title and the texts, with a little room.
        ListView_SetColumnWidth(m_list, c + 1, LVSCW_AUTOSIZE);
        const std::wstring title = wideText(m_editing.title(c));
        const int titleWidth = ListView_GetStringWidth(m_list, title.c_str()) +
                               static_cast<int>(std::lround(12 * m_scale));
        const int width = std::max(ListView_GetColumnWidth(m_list, c + 1), titleWidth);
        ListView_SetColumnWidth(m_list, c + 1, looks::gridColumnWidth(width, averageChar));
    }
    m_column = m_editing.rowCount() > 0 ? 0 : -1;
    SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_list, nullptr, TRUE);
}

void TDBGrid::selectCell(int row, int column) {
    TADOQuery* q = m_editing.openDataSet();
    if (!q || q->recordCount() == 0 || m_editing.columnCount() == 0) return;
    m_column = std::clamp(column, 0, m_editing.columnCount() - 1);
    row = std::clamp(row, 0, q->recordCount() - 1);
    // A refused change keeps its row current.
    if (row != q->current()) TApplication::run([&] { m_editing.moveTo(row); });
    if (q->current() >= 0) ListView_EnsureVisible(m_list, q->current(), FALSE);
    refresh();
}

void TDBGrid::carryOut(const GridEditing::Step& step) {
    // Toolkit steps stay undone: the list view's own moves would select whole rows.
    m_editing.carryOut(step, {[this](int row, int column) { selectCell(row, column); },
                              [this] {
                                  return Dialogs::instance().confirm(
                                      GetAncestor(m_handle, GA_ROOT),
                                      wideText(GridEditing::kDeleteTitle),
                                      wideText(GridEditing::kDeleteQuestion));
                              },
                              TApplication::run});
}

bool TDBGrid::keyDown(WPARAM key) {
    const TADOQuery* q = m_editing.openDataSet();
    if (!q) return true;  // nothing to do while no list is shown
    switch (key) {
        case VK_PRIOR:
        case VK_NEXT: {
            const int page = std::max(1, ListView_GetCountPerPage(m_list));
            selectCell(q->current() + (key == VK_NEXT ? page : -page), std::max(m_column, 0));
            return true;
        }
        case VK_F2:
        case VK_RETURN:
            startEditing(nullptr);
            return true;
        default:
            carryOut(m_editing.stepFor(gridKey(key),
                                       {pressed(VK_SHIFT), pressed(VK_CONTROL), pressed(VK_MENU)},
                                       m_column));
            return true;
    }
}

void TDBGrid::startEditing(const std::wstring* typed) {
    const TADOQuery* q = m_editing.openDataSet();
    if (m_editor || !q || !m_editing.editable() || q->current() < 0 || m_column < 0) return;
    m_editorRow = q->current();
    m_editorColumn = m_column;
    ListView_EnsureVisible(m_list, m_editorRow, FALSE);
    RECT cell{};
    ListView_GetSubItemRect(m_list, m_editorRow, m_editorColumn + 1, LVIR_BOUNDS, &cell);
    const std::wstring text =
        typed ? *typed : wideText(m_editing.cellText(m_editorRow, m_editorColumn));
    m_editor = CreateWindowExW(0, WC_EDITW, text.c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                               cell.left + 1, cell.top, cell.right - cell.left - 1,
                               cell.bottom - cell.top - 1, m_list, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    SendMessageW(m_editor, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
    SetWindowSubclass(m_editor, editorProc, 1, reinterpret_cast<DWORD_PTR>(this));
    if (typed)
        SendMessageW(m_editor, EM_SETSEL, text.size(), text.size());
    else
        SendMessageW(m_editor, EM_SETSEL, 0, -1);
    SetFocus(m_editor);
    m_editing.setCellEditorOpen(true);
    refresh();
}

bool TDBGrid::closeEditor(bool write, bool focusList) {
    if (!m_editor || m_closingEditor) return true;
    m_closingEditor = true;
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(m_editor)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(m_editor, text.data(), static_cast<int>(text.size()))));
    const HWND editor = m_editor;
    m_editor = nullptr;
    m_editing.setCellEditorOpen(false);
    if (focusList && GetFocus() == editor) SetFocus(m_list);
    DestroyWindow(editor);
    m_closingEditor = false;
    bool written = true;
    if (write) {
        written = false;
        TApplication::run([&] {
            m_editing.setCellText(m_editorRow, m_editorColumn, utf8Text(text));
            written = true;
        });
    }
    refresh();
    return written;
}

void TDBGrid::focusLeft(HWND now) {
    refresh();
    if (now && (now == m_list || now == m_editor)) return;
    // Another window (a box, another program) taking the focus leaves the row alone.
    if (!now || GetAncestor(now, GA_ROOT) != GetAncestor(m_handle, GA_ROOT)) return;
    TApplication::run([&] { m_editing.leave(); });
}

LRESULT TDBGrid::customDraw(NMLVCUSTOMDRAW* draw) {
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        case CDDS_POSTPAINT: {
            // The indicator column goes down to the grid's bottom, rows or none,
            // as a grid's fixed column does.
            RECT column{};
            Header_GetItemRect(ListView_GetHeader(m_list), 0, &column);
            RECT client{};
            GetClientRect(m_list, &client);
            RECT below{column.left, column.bottom, column.right, client.bottom};
            if (const int rows = ListView_GetItemCount(m_list); rows > 0) {
                RECT last{};
                ListView_GetItemRect(m_list, rows - 1, &last, LVIR_BOUNDS);
                below.top = std::max(below.top, last.bottom);
            }
            if (below.top < below.bottom)
                FillRect(draw->nmcd.hdc, &below, GetSysColorBrush(COLOR_BTNFACE));
            return CDRF_DODEFAULT;
        }
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            break;
        default:
            return CDRF_DODEFAULT;
    }
    const int row = static_cast<int>(draw->nmcd.dwItemSpec);
    const TADOQuery* q = m_editing.openDataSet();
    if (draw->iSubItem == 0) {
        // The record indicator, drawn like a title.
        RECT bounds{};
        ListView_GetItemRect(m_list, row, &bounds, LVIR_BOUNDS);
        RECT cell{bounds.left, bounds.top, bounds.left + ListView_GetColumnWidth(m_list, 0),
                  bounds.bottom - 1};
        HDC dc = draw->nmcd.hdc;
        FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
        const std::string indicator = m_editing.indicator(row);
        if (indicator == "\u25B6") {
            // The current row's triangle, drawn: not every font has the character.
            const int h = std::max(2, static_cast<int>(std::lround(4 * m_scale)));
            const int cx = (cell.left + cell.right) / 2, cy = (cell.top + cell.bottom) / 2;
            const POINT triangle[] = {
                {cx - h / 2, cy - h}, {cx - h / 2, cy + h}, {cx + h / 2 + 1, cy}};
            HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
            HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
            Polygon(dc, triangle, 3);
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
        } else if (!indicator.empty()) {
            const std::wstring text = wideText(indicator);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        }
        return CDRF_SKIPDEFAULT;
    }
    // The current cell is highlighted only while the grid has the focus.
    const bool current = q && row == q->current() && draw->iSubItem - 1 == m_column && holdsFocus();
    draw->clrText = GetSysColor(current ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    draw->clrTextBk = GetSysColor(current ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    return CDRF_NEWFONT;
}

LRESULT TDBGrid::notify(NMHDR* header) {
    if (header->hwndFrom != m_list) return 0;
    switch (header->code) {
        case LVN_GETDISPINFOW: {
            LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
            if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
                m_cellText = item.iSubItem == 0
                                 ? std::wstring()
                                 : wideText(m_editing.cellText(item.iItem, item.iSubItem - 1));
                const std::size_t n =
                    std::min(m_cellText.size(), static_cast<std::size_t>(item.cchTextMax - 1));
                std::copy_n(m_cellText.begin(), n, item.pszText);
                item.pszText[n] = L'\0';
            }
            return 0;
        }
        case NM_CUSTOMDRAW:
            return customDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
        default:
            return 0;
    }
}

LRESULT TDBGrid::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NOTIFY:
            return notify(reinterpret_cast<NMHDR*>(lParam));
        case WM_SETFOCUS:
            SetFocus(m_list);
            return 0;
        case kEditorLeft:
            // The focus went elsewhere: what the editor holds is written.
            if (m_editor == reinterpret_cast<HWND>(lParam) && GetFocus() != m_editor) {
                closeEditor(true, false);
                focusLeft(GetFocus());
            }
            return 0;
        default:
            return Control::handleMessage(message, wParam, lParam);
    }
}

LRESULT CALLBACK TDBGrid::listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<TDBGrid*>(data);
    switch (message) {
        case WM_GETDLGCODE:
            // Tab, Enter and Esc belong to the grid: Tab never leaves it.
            return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            if (self->keyDown(wParam)) return 0;
            break;
        case WM_CHAR:
            // Typing a character starts editing the current cell with it.
            // AltGr is Ctrl+Alt: its characters count too, and Ctrl+letter
            // arrives below 0x20.
            if (wParam >= 0x20 && wParam != 0x7F) {
                const std::wstring typed(1, static_cast<wchar_t>(wParam));
                self->startEditing(&typed);
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            SetFocus(window);
            LVHITTESTINFO hit{};
            hit.pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (ListView_SubItemHitTest(window, &hit) >= 0 && hit.iItem >= 0 && hit.iSubItem >= 1) {
                self->selectCell(hit.iItem, hit.iSubItem - 1);
                const TADOQuery* q = self->m_editing.openDataSet();
                if (message == WM_LBUTTONDBLCLK && q && q->current() == hit.iItem)
                    self->startEditing(nullptr);
            }
            return 0;
        }
        case WM_SETFOCUS:
            self->refresh();
            break;
        case WM_KILLFOCUS:
            self->focusLeft(reinterpret_cast<HWND>(wParam));
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, listProc, 1);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK TDBGrid::editorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<TDBGrid*>(data);
    switch (message) {
        case WM_GETDLGCODE:
            return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_RETURN:
                    self->closeEditor(true);
                    return 0;
                case VK_ESCAPE:
                    self->closeEditor(false);
                    return 0;
                case VK_TAB:
                case VK_UP:
                case VK_DOWN:
                    // A refused value stays in its cell: no moving on.
                    if (self->closeEditor(true)) self->keyDown(wParam);
                    return 0;
                default:
                    break;
            }
            break;
        case WM_CHAR:
            if (wParam == L'\r' || wParam == L'\t' || wParam == 0x1B) return 0;
            break;
        case WM_KILLFOCUS:
            if (!self->m_closingEditor && self->m_editor == window)
                PostMessageW(self->m_handle, kEditorLeft, wParam, reinterpret_cast<LPARAM>(window));
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, editorProc, 1);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace kimset::widgets::win32
