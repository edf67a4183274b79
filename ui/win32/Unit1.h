#pragma once
#include <memory>
#include <vector>

#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "data/TDataSource.h"
#include "widgets/win32/Control.h"
#include "widgets/win32/Form.h"
#include "widgets/win32/TAdvDirectoryEdit.h"
#include "widgets/win32/TAdvGlowButton.h"
#include "widgets/win32/TDBGrid.h"
#include "widgets/win32/TStandardControls.h"

namespace kimset::ui {

// The window's component types, by the names its definition gives them.
using data::TADOConnection;
using data::TADOQuery;
using data::TDataSource;
using widgets::win32::Control;
using widgets::win32::TAdvDirectoryEdit;
using widgets::win32::TAdvGlowButton;
using widgets::win32::TDBGrid;
using widgets::win32::TEdit;
using widgets::win32::TLabel;

// The main window on Windows: the host's data directory, the list of its
// accounts, the new client-module number and the three buttons; the same
// definition as the Qt window, made of Win32 controls.
class TForm1 : public widgets::win32::Form {
  public:
    TForm1();
    ~TForm1() override;

    // The window's components, in the order of its definition.
    TADOConnection vais;
    TADOQuery q1ais;
    TLabel* Label1 = nullptr;
    TAdvDirectoryEdit* vtarvo = nullptr;
    TAdvGlowButton* AdvGlowButton1 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    TDataSource DataSource1;
    TLabel* Label2 = nullptr;
    TEdit* Edit1 = nullptr;
    TAdvGlowButton* AdvGlowButton2 = nullptr;
    TAdvGlowButton* AdvGlowButton3 = nullptr;

    // "Verbinden": lists the accounts of the chosen directory.
    void AdvGlowButton1Click(Control* Sender);
    // "Aktualisieren": writes the new number into every account.
    void AdvGlowButton2Click(Control* Sender);
    // "Beenden": closes the window, which ends the program.
    void AdvGlowButton3Click(Control* Sender);

    // Shows the window, centred on its screen, the focus in the directory field.
    void show(int how = SW_SHOWNORMAL);
    // The factor the stored layout was scaled by (text height over 13 pixels).
    double layoutScale() const { return m_scale; }

  private:
    template <class T>
    T* add(std::unique_ptr<T> control);
    // Font, positions and sizes for a screen of `dpi` pixels per inch.
    void layout(UINT dpi);

    std::vector<std::unique_ptr<Control>> m_controls;
    HFONT m_font = nullptr;
    double m_scale = 1.0;
};

// The one instance.
extern TForm1* Form1;

}  // namespace kimset::ui
