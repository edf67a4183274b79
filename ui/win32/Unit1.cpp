#include "ui/win32/Unit1.h"

#include <utility>

#include "maintenance/AccountMaintenance.h"
#include "platform/widgets/common/TextLines.h"
#include "platform/widgets/win32/Dialogs.h"
#include "platform/widgets/win32/TApplication.h"
#include "platform/widgets/win32/WideText.h"
#include "ui/Form1Layout.h"

namespace kimset::ui {

using namespace kimset::widgets::win32;

TForm1* Form1 = nullptr;

TForm1::TForm1() : q1ais(&vais), DataSource1(&q1ais) {
    createForm(L"KimSetForm1", wideText(form1::kCaption));
    // The program's icon, resource 1.
    setIcon(1);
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

    // Closing writes nothing: a pending change in the grid is dropped.
    OnClose = [this] { DBGrid1->discard(); };
    // Closing the window ends the program.
    OnDestroy = [] { PostQuitMessage(0); };
    // Another screen: the font and the layout follow it.
    OnDpiChanged = [this](UINT dpi) { layout(dpi); };

    // The font follows the window's screen.
    const UINT dpi = GetDpiForWindow(m_handle);
    layout(dpi ? dpi : static_cast<UINT>(form1::kStoredDpi));
    centreOnScreen();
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

    setClientSize(scaled(form1::kClientWidth), scaled(form1::kClientHeight), dpi);
}

void TForm1::show(int how) {
    ShowWindow(m_handle, how);
    UpdateWindow(m_handle);
    SetFocus(vtarvo->editHandle());
}

void TForm1::AdvGlowButton1Click(Control*) {
    maintenance::connectAndList(vais, q1ais, utf8Text(vtarvo->text()));
}

void TForm1::AdvGlowButton2Click(Control*) {
    maintenance::setClientModuleNumber(q1ais, utf8Text(Edit1->text()));
    Dialogs::instance().information(m_handle, TApplication::title(),
                                    wideText(maintenance::kRestartPrompt));
}

void TForm1::AdvGlowButton3Click(Control*) { close(); }

}  // namespace kimset::ui
