#pragma once
#include <QWidget>

#include "platform/data/TADOConnection.h"
#include "platform/data/TADOQuery.h"
#include "platform/data/TDataSource.h"
#include "platform/widgets/qt/TAdvDirectoryEdit.h"
#include "platform/widgets/qt/TAdvGlowButton.h"
#include "platform/widgets/qt/TDBGrid.h"
#include "platform/widgets/qt/TStandardControls.h"

namespace kimset::ui {

// The main window: the host's data directory, the list of its accounts, the
// new client-module number and the three buttons.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's components, in the order of its definition.
    data::TADOConnection vais;
    data::TADOQuery q1ais;
    widgets::qt::TLabel* Label1;
    widgets::qt::TAdvDirectoryEdit* vtarvo;
    widgets::qt::TAdvGlowButton* AdvGlowButton1;
    widgets::qt::TDBGrid* DBGrid1;
    data::TDataSource DataSource1;
    widgets::qt::TLabel* Label2;
    widgets::qt::TEdit* Edit1;
    widgets::qt::TAdvGlowButton* AdvGlowButton2;
    widgets::qt::TAdvGlowButton* AdvGlowButton3;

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
