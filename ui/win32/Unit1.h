#pragma once
#include <memory>
#include <vector>

#include "platform/data/TADOConnection.h"
#include "platform/data/TADOQuery.h"
#include "platform/data/TDataSource.h"
#include "platform/widgets/win32/Control.h"
#include "platform/widgets/win32/Form.h"
#include "platform/widgets/win32/TAdvDirectoryEdit.h"
#include "platform/widgets/win32/TAdvGlowButton.h"
#include "platform/widgets/win32/TDBGrid.h"
#include "platform/widgets/win32/TStandardControls.h"

namespace kimset::ui {

// The main window on Windows: the host's data directory, the list of its
// accounts, the new client-module number and the three buttons; the same
// definition as the Qt window, made of Win32 controls.
class TForm1 : public widgets::win32::Form {
  public:
    TForm1();
    ~TForm1() override;

    // The window's components, in the order of its definition.
    data::TADOConnection vais;
    data::TADOQuery q1ais;
    widgets::win32::TLabel* Label1 = nullptr;
    widgets::win32::TAdvDirectoryEdit* vtarvo = nullptr;
    widgets::win32::TAdvGlowButton* AdvGlowButton1 = nullptr;
    widgets::win32::TDBGrid* DBGrid1 = nullptr;
    data::TDataSource DataSource1;
    widgets::win32::TLabel* Label2 = nullptr;
    widgets::win32::TEdit* Edit1 = nullptr;
    widgets::win32::TAdvGlowButton* AdvGlowButton2 = nullptr;
    widgets::win32::TAdvGlowButton* AdvGlowButton3 = nullptr;

    // "Verbinden": lists the accounts of the chosen directory.
    void AdvGlowButton1Click(widgets::win32::Control* Sender);
    // "Aktualisieren": writes the new number into every account.
    void AdvGlowButton2Click(widgets::win32::Control* Sender);
    // "Beenden": closes the window, which ends the program.
    void AdvGlowButton3Click(widgets::win32::Control* Sender);

    // Shows the window, centred on its screen, the focus in the directory field.
    void show(int how = SW_SHOWNORMAL);
    // The factor the stored layout was scaled by (text height over 13 pixels).
    double layoutScale() const { return m_scale; }

  private:
    template <class T>
    T* add(std::unique_ptr<T> control);
    // Font, positions and sizes for a screen of `dpi` pixels per inch.
    void layout(UINT dpi);

    std::vector<std::unique_ptr<widgets::win32::Control>> m_controls;
    HFONT m_font = nullptr;
    double m_scale = 1.0;
};

// The one instance.
extern TForm1* Form1;

}  // namespace kimset::ui
