#include "ui/win32/Unit1.h"

#include <utility>

#include "maintenance/AccountMaintenance.h"
#include "ui/Form1Layout.h"
#include "widgets/common/TextLines.h"
#include "widgets/win32/Dialogs.h"
#include "widgets/win32/Edges.h"
#include "widgets/win32/TApplication.h"
#include "widgets/win32/WideText.h"

namespace kimset::ui {

using namespace kimset::widgets::win32;

TForm1* Form1 = nullptr;

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

const wchar_t* formClass() {
    return Control::registerClass(L"KimSetForm1", static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

}  // namespace

TForm1::TForm1() : q1ais(&vais), DataSource1(&q1ais) {
    create(formClass(), kStyle, WS_EX_CONTROLPARENT, nullptr, wideText(form1::kCaption).c_str());
    // The program's icon, resource 1, in the title bar and the task bar.
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1))) {
        SendMessageW(m_handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(m_handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    // Created in the order of the definition, which is the tab order too.
    Label1 = add(std::make_unique<TLabel>(m_handle));
    vtarvo = add(std::make_unique<TAdvDirectoryEdit>(m_handle));
    AdvGlowButton1 = add(std::make_unique<TAdvGlowButton>(m_handle));
    DBGrid1 = add(std::make_unique<TDBGrid>(m_handle));
    Label2 = add(std::make_unique<TLabel>(m_handle));
    Edit1 = add(std::make_unique<TEdit>(m_handle));
    AdvGlowButton2 = add(std::make_unique<TAdvGlowButton>(m_handle));
    AdvGlowButton3 = add(std::make_unique<TAdvGlowButton>(m_handle));

    // Data components.
    vais.setConnectionString(maintenance::kDefaultConnectionString);
    vais.setKeepConnection(false);
    DataSource1.setEnabled(true);
    DataSource1.setAutoEdit(true);
    DBGrid1->setDataSource(&DataSource1);

    AdvGlowButton1->setText(wideText(form1::kButton1Text));
    AdvGlowButton2->setText(wideText(form1::kButton2Text));
    AdvGlowButton3->setText(wideText(form1::kButton3Text));
    Edit1->setText(wideText(form1::kEdit1Text));

    AdvGlowButton1->OnClick = [this] {
        TApplication::run([this] { AdvGlowButton1Click(AdvGlowButton1); });
    };
    AdvGlowButton2->OnClick = [this] {
        TApplication::run([this] { AdvGlowButton2Click(AdvGlowButton2); });
    };
    AdvGlowButton3->OnClick = [this] {
        TApplication::run([this] { AdvGlowButton3Click(AdvGlowButton3); });
    };

    // The font follows the window's screen.
    const UINT dpi = GetDpiForWindow(m_handle);
    layout(dpi ? dpi : static_cast<UINT>(form1::kStoredDpi));
    centre();
}

TForm1::~TForm1() {
    // The grid lets go of the data source while its window still stands.
    DBGrid1->setDataSource(nullptr);
    if (m_handle) DestroyWindow(m_handle);
    if (m_font) DeleteObject(m_font);
}

template <class T>
T* TForm1::add(std::unique_ptr<T> control) {
    T* raw = control.get();
    m_controls.push_back(std::move(control));
    return raw;
}

void TForm1::layout(UINT dpi) {
    HFONT font =
        CreateFontW(-form1::fontPixels(dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH | FF_DONTCARE, wideText(form1::kFontFamily).c_str());
    // The text's height, measured before anything moves.
    int textHeight = form1::kStoredTextHeight;
    HDC dc = GetDC(m_handle);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics;
    if (GetTextMetricsW(dc, &metrics)) textHeight = metrics.tmHeight;
    // When the font's text is not 13 pixels tall, the whole layout follows the text.
    m_scale = form1::layoutScale(textHeight);
    const auto scaled = [this](int v) { return form1::scaled(v, m_scale); };
    const auto place = [&](Control* control, const form1::Placement& p) {
        control->setFont(font);
        control->setBounds(scaled(p.left), scaled(p.top), scaled(p.width), scaled(p.height));
    };
    // Captions size themselves to their text in the room they have, beneath
    // the fields (TextLines.h).
    const auto widthOf = [dc](std::string_view piece) {
        const std::wstring wide = wideText(piece);
        SIZE size{};
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        return static_cast<int>(size.cx);
    };
    const auto placeLabel = [&](TLabel* label, const form1::Placement& p, const char* text) {
        const auto caption =
            widgets::texts::captionIn(text, scaled(form1::captionRoom(p)), widthOf);
        label->setFont(font);
        label->setText(wideText(caption.text));
        label->setBounds(scaled(p.left), scaled(p.top), caption.width,
                         scaled(p.height) * caption.lines);
    };
    for (TAdvGlowButton* button : {AdvGlowButton1, AdvGlowButton2, AdvGlowButton3})
        button->setScale(m_scale);
    vtarvo->setScale(m_scale);
    DBGrid1->setScale(m_scale);
    placeLabel(Label1, form1::kLabel1, form1::kLabel1Text);
    place(vtarvo, form1::kVtarvo);
    place(AdvGlowButton1, form1::kAdvGlowButton1);
    place(DBGrid1, form1::kDBGrid1);
    DBGrid1->setTitleFont(font);
    placeLabel(Label2, form1::kLabel2, form1::kLabel2Text);
    place(Edit1, form1::kEdit1);
    place(AdvGlowButton2, form1::kAdvGlowButton2);
    place(AdvGlowButton3, form1::kAdvGlowButton3);
    SelectObject(dc, old);
    ReleaseDC(m_handle, dc);
    if (m_font) DeleteObject(m_font);
    m_font = font;

    // The client area; the frame around it is the system's.
    RECT frame{0, 0, scaled(form1::kClientWidth), scaled(form1::kClientHeight)};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, WS_EX_CONTROLPARENT, dpi);
    SetWindowPos(m_handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::centre() {
    // The whole window, its frame included, centred on its screen.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(m_handle, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame;
    GetWindowRect(m_handle, &frame);
    const widgets::placement::Point at =
        widgets::placement::centred({frame.right - frame.left, frame.bottom - frame.top},
                                    edges(monitor.rcMonitor), edges(monitor.rcWork));
    SetWindowPos(m_handle, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::show(int how) {
    ShowWindow(m_handle, how);
    UpdateWindow(m_handle);
    SetFocus(vtarvo->editHandle());
}

LRESULT TForm1::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CTLCOLORSTATIC: {
            // Captions on the window's white.
            auto* dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        case WM_ACTIVATE:
            // The focus comes back to where it was when the window is active again.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus && IsChild(m_handle, focus)) m_lastFocus = focus;
            } else if (m_lastFocus && IsWindow(m_lastFocus)) {
                SetFocus(m_lastFocus);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            // Another screen: the font and the layout follow it.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            layout(HIWORD(wParam));
            SetWindowPos(m_handle, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            // Closing writes nothing: a pending change in the grid is dropped.
            DBGrid1->discard();
            DestroyWindow(m_handle);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return Control::handleMessage(message, wParam, lParam);
}

void TForm1::AdvGlowButton1Click(Control*) {
    maintenance::connectAndList(vais, q1ais, utf8Text(vtarvo->text()));
}

void TForm1::AdvGlowButton2Click(Control*) {
    maintenance::setClientModuleNumber(q1ais, utf8Text(Edit1->text()));
    Dialogs::instance().information(m_handle, TApplication::title(),
                                    wideText(maintenance::kRestartPrompt));
}

void TForm1::AdvGlowButton3Click(Control*) { SendMessageW(m_handle, WM_CLOSE, 0, 0); }

}  // namespace kimset::ui
