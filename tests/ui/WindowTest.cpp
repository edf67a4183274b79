// The main window: layout, focus, the two actions and their failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "ScriptedDialogs.h"
#include "platform/dbf/table/Table.h"
#include "platform/widgets/qt/Dialogs.h"
#include "platform/widgets/qt/TApplication.h"
#include "platform/widgets/qt/TextHeight.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"
#include "ui/Unit1.h"

using namespace kimset;
using kimset::test::DialogScript;
using kimset::ui::TForm1;
using kimset::widgets::qt::TAdvGlowButton;
using kimset::widgets::qt::TApplication;

namespace {

QString appTitle() { return static_cast<TApplication*>(QCoreApplication::instance())->title(); }

void showActive(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

std::vector<std::int64_t> storedCmids(const std::filesystem::path& dir) {
    dbf::Table t(dir / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    std::vector<std::int64_t> out;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
        out.push_back(std::get<std::int64_t>(t.value(t.readRecord(r), *t.findField("ACC_CMID"))));
    return out;
}

// Runs `inspect` on the modal window that `open` shows, which `inspect` must close.
void withModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect) {
    QTimer poll;
    QWidget* seen = nullptr;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == seen || !modal->isVisible()) return;
        seen = modal;
        inspect(modal);
    });
    poll.start(10);
    open();
    ASSERT_NE(seen, nullptr);
}

}  // namespace

TEST(Window, StartsWithTheStoredLayoutAndTouchesNoData) {
    TForm1 form;
    const double s = form.layoutScale();
    const auto scaled = [s](int v) { return static_cast<int>(std::lround(v * s)); };
    struct Placement {
        QWidget* widget;
        const char* name;
        int left, top, width, height;
    };
    const std::vector<Placement> layout = {
        {form.Label1, "Label1", 16, 24, 163, 13},
        {form.vtarvo, "vtarvo", 190, 21, 323, 21},
        {form.AdvGlowButton1, "AdvGlowButton1", 528, 8, 100, 41},
        {form.DBGrid1, "DBGrid1", 16, 64, 497, 65},
        {form.Label2, "Label2", 16, 143, 168, 13},
        {form.Edit1, "Edit1", 190, 140, 121, 21},
        {form.AdvGlowButton2, "AdvGlowButton2", 325, 135, 100, 33},
        {form.AdvGlowButton3, "AdvGlowButton3", 528, 184, 100, 41},
    };
    for (const auto& p : layout) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.widget->objectName(), QString::fromLatin1(p.name));
        if (auto* label = qobject_cast<QLabel*>(p.widget)) {
            // Labels size themselves to their text, in lines that end before
            // the field beside them (174 pixels at 96 dpi).
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
            EXPECT_EQ(label->geometry(), QRect(scaled(p.left), scaled(p.top), widest,
                                               scaled(p.height) * static_cast<int>(lines.size())));
            EXPECT_LE(label->geometry().right(), scaled(190) - 1);
            // Beneath the fields: anything that meets it is drawn over it.
            EXPECT_EQ(form.children().indexOf(label) < form.children().indexOf(form.Edit1), true);
        } else {
            EXPECT_EQ(p.widget->geometry(),
                      QRect(scaled(p.left), scaled(p.top), scaled(p.width), scaled(p.height)));
        }
    }
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(form.size(), QSize(scaled(642), scaled(235)));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    // Whatever lines a caption was broken into, its words are the stored ones.
    EXPECT_EQ(form.Label1->text().replace('\n', ' '), "Verzeichnis tarvo\\connect wählen:");
    EXPECT_EQ(form.Label2->text().replace('\n', ' '), "Neue Nummer für KIM-Clientmodul:");
    EXPECT_EQ(form.AdvGlowButton1->text(), "Verbinden");
    EXPECT_EQ(form.AdvGlowButton2->text(), "Aktualisieren");
    EXPECT_EQ(form.AdvGlowButton3->text(), "Beenden");
    EXPECT_EQ(form.Edit1->text(), "1");
    EXPECT_TRUE(form.vtarvo->text().isEmpty());
    EXPECT_EQ(form.DBGrid1->model()->rowCount(), 0);
    EXPECT_EQ(form.DBGrid1->model()->columnCount(), 0);
    EXPECT_FALSE(form.vais.connected());
    EXPECT_FALSE(form.q1ais.active());
    EXPECT_EQ(form.vais.connectionString(),
              "Provider=VFPOLEDB.1;Data Source=Y:\\Tarvo114\\Data;Mode=ReadWrite;Collating "
              "Sequence=MACHINE;");
    EXPECT_EQ(form.font().pixelSize(), 11);  // 96 dpi on the offscreen screen
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        EXPECT_EQ(QFontInfo(form.font()).family(), "Tahoma");
        EXPECT_EQ(s, 1.0);  // Tahoma at 11 pixels is 13 pixels tall: the stored layout as it is
    }
    // The text height of the font decides the scale.
    const int height = kimset::widgets::qt::textHeight(form.font());
    EXPECT_DOUBLE_EQ(s, height == 13 ? 1.0 : height / 13.0);
    for (auto* b : {form.AdvGlowButton1, form.AdvGlowButton2, form.AdvGlowButton3})
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    // The whole window, its frame included, centred on the screen.
    showActive(form);
    const QRect screen = form.screen()->geometry(), desktop = form.screen()->availableGeometry();
    const QRect frame = form.frameGeometry();
    EXPECT_GT(frame.height(), form.height());  // the offscreen screen frames its windows too
    EXPECT_EQ(frame.topLeft(),
              QPoint(std::max((screen.width() - frame.width()) / 2, desktop.left()),
                     std::max((screen.height() - frame.height()) / 2, desktop.top())));
}

// Run by CTest at 96, 120 and 144 pixels per inch. Tahoma at 11, 14 and 17
// pixels is 13, 17 and 21 pixels tall: the layout grows by that over 13.
TEST(Window, ScalesByTheHeightOfItsText) {
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        << "fonts-wine is not installed";
    struct Density {
        int dpi, fontPixels, textHeight;
        QSize client;
        QRect directoryField;
    };
    const std::vector<Density> densities = {
        {96, 11, 13, {642, 235}, {190, 21, 323, 21}},
        {120, 14, 17, {840, 307}, {248, 27, 422, 27}},
        {144, 17, 21, {1037, 380}, {307, 34, 522, 34}},
    };
    const int dpi =
        static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
    const auto density = std::find_if(densities.begin(), densities.end(),
                                      [&](const Density& d) { return d.dpi == dpi; });
    ASSERT_NE(density, densities.end()) << dpi << " dpi";
    TForm1 form;
    EXPECT_EQ(form.font().pixelSize(), density->fontPixels);
    EXPECT_EQ(kimset::widgets::qt::textHeight(form.font()), density->textHeight);
    EXPECT_EQ(form.size(), density->client);
    EXPECT_EQ(form.vtarvo->geometry(), density->directoryField);
    showActive(form);
    EXPECT_EQ(form.size(), density->client);
    EXPECT_EQ(form.devicePixelRatio(), 1.0);  // no scaling by Qt on top
}

TEST(Window, TabOrderAndFocusStayingPutOnClicks) {
    DialogScript dialogs;
    TForm1 form;
    showActive(form);
    form.vtarvo->setFocus();
    QTest::keyClick(form.vtarvo, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
    QTest::keyClick(form.DBGrid1, Qt::Key_Tab);  // no list: Tab stays in the grid
    EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
    QTest::keyClick(form.DBGrid1, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
    form.vtarvo->setFocus();
    QTest::keyClick(form.vtarvo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
    QTest::keyClick(form.Edit1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.vtarvo);

    form.Edit1->setFocus();
    form.Edit1->setText("kein Wert");
    QTest::mouseClick(form.AdvGlowButton2, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "error");
}

TEST(Window, ConnectListUpdateAndRestartPrompt) {
    DialogScript dialogs;
    test::TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(6));
    TForm1 form;
    showActive(form);
    form.vtarvo->setText(QString::fromStdString(dir.path().string()));
    QTest::mouseClick(form.AdvGlowButton1, Qt::LeftButton);
    ASSERT_TRUE(dialogs->boxes.empty()) << dialogs->boxes[0].text.toStdString();
    QAbstractItemModel* model = form.DBGrid1->model();
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "acc_mail");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "acc_cmid");
    EXPECT_EQ(model->index(2, 0).data().toString(), "dr.mueller@praxis-beispiel.kim.telematik");

    form.Edit1->setText("$1A");
    QTest::mouseClick(form.AdvGlowButton2, Qt::LeftButton);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "information");
    EXPECT_EQ(dialogs->boxes[0].title, appTitle());
    EXPECT_EQ(dialogs->boxes[0].text, "Bitte Tarvo neu starten.");
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(form.vais.connected());
    EXPECT_EQ(storedCmids(dir.path()), std::vector<std::int64_t>(6, 26));
}

TEST(Window, FailuresShowInTheErrorBox) {
    DialogScript dialogs;
    test::TempDir dir;
    TForm1 form;
    showActive(form);
    const QString missing = QString::fromStdString((dir / "fehlt").string());
    form.vtarvo->setText(missing);
    form.AdvGlowButton1->click();
    form.Edit1->setText("12a");
    form.AdvGlowButton2->click();
    ASSERT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(dialogs->boxes[0].kind, "error");
    EXPECT_EQ(dialogs->boxes[0].title, appTitle());
    EXPECT_EQ(dialogs->boxes[0].text,
              "Das Datenverzeichnis „" + missing + "“ wurde nicht gefunden.");
    EXPECT_EQ(dialogs->boxes[1].text, "''12a'' ist kein gültiger Integer-Wert.");
    EXPECT_TRUE(form.isVisible());  // the window stays
    EXPECT_EQ(form.q1ais.sqlText(), "update kom_acc set acc_cmid = :cid\r\n");
}

TEST(Window, F4OpensTheFolderChooser) {
    DialogScript dialogs;
    TForm1 form;
    showActive(form);
    form.vtarvo->setFocus();
    dialogs->directoryAnswers = {QStringLiteral("/srv/tarvo/daten"), std::nullopt};
    QTest::keyClick(form.vtarvo, Qt::Key_F4);
    EXPECT_EQ(dialogs->chooserPrompt, "Select Directory");
    EXPECT_EQ(dialogs->chooserStart, QDir::currentPath());  // empty field: the current directory
    EXPECT_EQ(dialogs->chooserTopLeft, form.vtarvo->mapToGlobal(QPoint(0, form.vtarvo->height())));
    EXPECT_EQ(form.vtarvo->text(), "/srv/tarvo/daten");
    // Cancelling keeps the text; the browse button opens the same chooser at the field's folder.
    form.vtarvo->browseButton()->click();
    EXPECT_EQ(dialogs->chooserStart, "/srv/tarvo/daten");
    EXPECT_EQ(form.vtarvo->text(), "/srv/tarvo/daten");
    EXPECT_EQ(form.vtarvo->browseButton()->width(),
              kimset::widgets::qt::TAdvDirectoryEdit::kButtonWidth);
    EXPECT_EQ(form.vtarvo->completer(), nullptr);
}

TEST(Window, BeendenClosesTheWindowEvenWithAList) {
    DialogScript dialogs;
    test::TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto before = test::readFile(dir / "kom_acc.dbf");
    TForm1 form;
    showActive(form);
    form.vtarvo->setText(QString::fromStdString(dir.path().string()));
    form.AdvGlowButton1->click();
    // The program's message loop ends when the click closes the window.
    bool timedOut = false;
    QTimer::singleShot(0, form.AdvGlowButton3, [&] { form.AdvGlowButton3->click(); });
    QTimer::singleShot(10000, qApp, [&] {
        timedOut = true;
        qApp->exit(1);
    });
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs->boxes.empty());
    EXPECT_EQ(test::readFile(dir / "kom_acc.dbf"), before);
}

TEST(Window, ClosingWritesNoPendingEdit) {
    DialogScript dialogs;
    test::TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto before = test::readFile(dir / "kom_acc.dbf");
    // "Beenden" with the cell editor open; the close box with a filled-in new row.
    for (const bool byBeenden : {true, false}) {
        SCOPED_TRACE(byBeenden ? "Beenden" : "close box");
        TForm1 form;
        showActive(form);
        form.vtarvo->setText(QString::fromStdString(dir.path().string()));
        form.AdvGlowButton1->click();
        form.DBGrid1->setFocus();
        form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(0, 1));
        if (byBeenden) {
            QTest::keyClick(form.DBGrid1, Qt::Key_9);
            ASSERT_NE(QApplication::focusWidget(), form.DBGrid1);  // the editor
            form.AdvGlowButton3->click();
        } else {
            QTest::keyClick(form.DBGrid1, Qt::Key_Insert);
            form.DBGrid1->model()->setData(form.DBGrid1->model()->index(0, 0),
                                           QStringLiteral("neu@kim"), Qt::EditRole);
            QCloseEvent closeBox;
            QCoreApplication::sendEvent(form.windowHandle(), &closeBox);
        }
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(test::readFile(dir / "kom_acc.dbf"), before);
    }
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST(Window, ButtonsLeaveTheFocusInTheGridWhenTheyCloseItsEditor) {
    DialogScript dialogs;
    test::TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    TForm1 form;
    showActive(form);
    form.vtarvo->setText(QString::fromStdString(dir.path().string()));
    for (TAdvGlowButton* button : {form.AdvGlowButton1, form.AdvGlowButton2}) {
        SCOPED_TRACE(button->text().toStdString());
        form.AdvGlowButton1->click();
        form.DBGrid1->setFocus();
        form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(0, 1));
        QTest::keyClick(form.DBGrid1, Qt::Key_5);
        ASSERT_NE(QApplication::focusWidget(), form.DBGrid1);  // the editor
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
        EXPECT_EQ(storedCmids(dir.path()),
                  (std::vector<std::int64_t>{1, button == form.AdvGlowButton1 ? 2 : 1}));
    }
    EXPECT_EQ(dialogs->boxes.size(), 1u);  // the restart prompt
}

TEST(Window, TheFolderChooserSpeaksGermanAndLeavesNothingBehind) {
    const QDir configHome(qEnvironmentVariable("XDG_CONFIG_HOME"));
    ASSERT_TRUE(configHome.exists()) << "the test program sets XDG_CONFIG_HOME to an empty folder";
    test::TempDir dir;
    auto& chooser = kimset::widgets::qt::Dialogs::instance();  // the real one
    QStringList texts;
    withModal(
        [&] {
            EXPECT_FALSE(chooser.chooseDirectory(nullptr, "Select Directory",
                                                 QString::fromStdString(dir.path().string()),
                                                 QPoint(0, 0)));
        },
        [&](QWidget* modal) {
            EXPECT_EQ(modal->windowTitle(), "Select Directory");
            for (const char* name : {"lookInLabel", "fileTypeLabel"})
                if (auto* label = modal->findChild<QLabel*>(QString::fromLatin1(name)))
                    texts << label->text();
            for (auto* button : modal->findChildren<QPushButton*>()) texts << button->text();
            qobject_cast<QDialog*>(modal)->reject();
        });
    for (const char* german : {"Suchen in:", "&Auswählen", "Abbrechen"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(german))) << texts.join(" | ").toStdString();
    // The text fields' context menu too.
    QLineEdit field;
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList entries;
    for (auto* action : menu->actions()) entries << action->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_TRUE(entries.contains(QString::fromUtf8("&Rückgängig")))
        << entries.join(" | ").toStdString();
    EXPECT_TRUE(entries.contains(QString::fromUtf8("Alles auswählen")))
        << entries.join(" | ").toStdString();
    EXPECT_TRUE(
        configHome.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << configHome.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
               .join(" ")
               .toStdString();
}

// The standard buttons of a desktop theme carry icons.
class ButtonIconsStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

TEST(Window, BoxesAreCentredAndTheirButtonsPlain) {
    const QString styleName = QApplication::style()->name();
    QApplication::setStyle(new ButtonIconsStyle(QStyleFactory::create(styleName)));
    struct RestoreStyle {
        QString name;
        ~RestoreStyle() { QApplication::setStyle(name); }
    } restore{styleName};
    auto& boxes = kimset::widgets::qt::Dialogs::instance();  // the real ones
    QString longPath = QStringLiteral("Das Datenverzeichnis „\\\\server\\tarvo");
    while (longPath.size() < 400) longPath += QStringLiteral("\\Verzeichnis der Praxis Müller");
    longPath += QStringLiteral("“ wurde nicht gefunden.");
    const QString twoLines =
        QStringLiteral("Die Tabelle „kom_acc“ ist gesperrt.\nBitte später noch einmal versuchen.");
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"information", [&] { boxes.information(nullptr, "Kimset", "Bitte Tarvo neu starten."); }},
        {"error of two lines", [&] { boxes.error(nullptr, "Kimset", twoLines); }},
        {"confirmation",
         [&] { EXPECT_FALSE(boxes.confirm(nullptr, "Bestätigen", "Datensatz löschen?")); }},
        {"error quoting markup",
         [&] { boxes.error(nullptr, "Kimset", "''<b>7'' ist kein gültiger Integer-Wert."); }},
        {"error naming a long path", [&] { boxes.error(nullptr, "Kimset", longPath); }},
    };
    for (const auto& [name, open] : cases) {
        SCOPED_TRACE(name);
        withModal(open, [](QWidget* box) {
            // The text as it stands, never read as markup.
            EXPECT_EQ(qobject_cast<QMessageBox*>(box)->textFormat(), Qt::PlainText);
            const QRect area = box->screen()->availableGeometry();
            EXPECT_LE((box->frameGeometry().center() - area.center()).manhattanLength(), 1)
                << box->frameGeometry().x() << "," << box->frameGeometry().y();
            // Never past the work area, whatever the text.
            EXPECT_TRUE(area.contains(box->frameGeometry())) << box->frameGeometry().width();
            QStringList captions;
            for (auto* button : box->findChildren<QPushButton*>()) {
                captions << button->text();
                EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
            }
            EXPECT_TRUE(captions == QStringList{"OK"} ||
                        captions == (QStringList{"OK", "Abbrechen"}))
                << captions.join(" | ").toStdString();
            // Escape: the one button of a box, Abbrechen of the confirmation.
            QTest::keyClick(box, Qt::Key_Escape);
        });
    }
}

TEST(Window, ApplicationTitleAndErrorBoxText) {
    EXPECT_EQ(TApplication::titleFor("C:\\Programme\\KimSet.exe"), "Kimset");
    EXPECT_EQ(TApplication::titleFor("/usr/bin/KimSet"), "Kimset");
    EXPECT_EQ(TApplication::titleFor("/opt/KIMSET.backup.exe"), "Kimset");
    // Letters beyond ASCII in the name: the Windows window shares this rule.
    EXPECT_EQ(TApplication::titleFor("D:\\Praxis\\ÄRZTE-ÜBERSICHT.exe"), "Ärzte-übersicht");
    // Beyond Latin-1 too; the first character stays as it is, whatever its length.
    EXPECT_EQ(TApplication::titleFor("C:\\KIMŠET.exe"), "Kimšet");
    EXPECT_EQ(TApplication::titleFor("/opt/ŁÓDŹ.exe"), "Łódź");
    EXPECT_EQ(TApplication::titleFor("ΣΩΜΑ"), "Σωμα");
    EXPECT_EQ(TApplication::titleFor("ŁX"), "Łx");
    const std::vector<std::pair<QString, QString>> cases = {
        {"Fehler", "Fehler."},
        {"Fehler.", "Fehler."},
        {"Fehler!", "Fehler!"},
        {"(Fehler)", "(Fehler)"},
        {"„x“", "„x“."},
        {"12", "12."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(TApplication::errorBoxText(message), shown);
}
