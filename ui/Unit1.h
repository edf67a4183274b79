#pragma once
#include <QWidget>

#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "data/TDataSource.h"
#include "widgets/qt/TAdvDirectoryEdit.h"
#include "widgets/qt/TAdvGlowButton.h"
#include "widgets/qt/TDBGrid.h"
#include "widgets/qt/TStandardControls.h"

namespace kimset::ui {

// The window's component types, by the names its definition gives them.
using data::TADOConnection;
using data::TADOQuery;
using data::TDataSource;
using widgets::qt::TAdvDirectoryEdit;
using widgets::qt::TAdvGlowButton;
using widgets::qt::TDBGrid;
using widgets::qt::TEdit;
using widgets::qt::TLabel;

// The main window: the host's data directory, the list of its accounts, the
// new client-module number and the three buttons.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's components, in the order of its definition.
    TADOConnection vais;
    TADOQuery q1ais;
    TLabel* Label1;
    TAdvDirectoryEdit* vtarvo;
    TAdvGlowButton* AdvGlowButton1;
    TDBGrid* DBGrid1;
    TDataSource DataSource1;
    TLabel* Label2;
    TEdit* Edit1;
    TAdvGlowButton* AdvGlowButton2;
    TAdvGlowButton* AdvGlowButton3;

    // "Verbinden": lists the accounts of the chosen directory.
    void AdvGlowButton1Click(QObject* Sender);
    // "Aktualisieren": writes the new number into every account.
    void AdvGlowButton2Click(QObject* Sender);
    // "Beenden": closes the window, which ends the program.
    void AdvGlowButton3Click(QObject* Sender);

    // The factor the stored layout was scaled by (text height over 13 pixels).
    double layoutScale() const { return m_scale; }

  private:
    double m_scale = 1.0;
};

// The one instance.
extern TForm1* Form1;

}  // namespace kimset::ui
