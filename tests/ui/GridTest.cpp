// The grid on the listed accounts: editing, inserting, appending, deleting.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <functional>
#include <set>

#include "ScriptedDialogs.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "platform/provider/ConnectionString.h"
#include "platform/provider/SqlSession.h"
#include "platform/widgets/qt/DataSetModel.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"
#include "ui/Unit1.h"

using namespace kimset;
using kimset::test::DialogScript;
using kimset::ui::TForm1;

namespace {

std::vector<std::string> storedMails(const std::filesystem::path& dir) {
    dbf::Table t(dir / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    std::vector<std::string> out;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        const auto rec = t.readRecord(r);
        if (!dbf::Table::isDeleted(rec))
            out.push_back(std::get<std::string>(t.value(rec, *t.findField("ACC_MAIL"))));
    }
    return out;
}

std::vector<std::int64_t> storedCmids(const std::filesystem::path& dir) {
    dbf::Table t(dir / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    std::vector<std::int64_t> out;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
        out.push_back(std::get<std::int64_t>(t.value(t.readRecord(r), *t.findField("ACC_CMID"))));
    return out;
}

// A window listing a generated directory, the grid focused on the first cell.
struct ListedWindow {
    test::TempDir dir;
    TForm1 form;
    QAbstractItemModel* model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    explicit ListedWindow(int accounts) {
        demo::createKomAcc(dir.path(), demo::sampleAccounts(static_cast<std::size_t>(accounts)));
        model = form.DBGrid1->model();
        tester = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        form.show();
        QApplication::setActiveWindow(&form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        form.vtarvo->setText(QString::fromStdString(dir.path().string()));
        form.AdvGlowButton1->click();
        form.DBGrid1->setFocus();
        form.DBGrid1->setCurrentIndex(model->index(0, 0));
    }
};

}  // namespace

TEST(Grid, DeleteAsksFirstAndAbbrechenKeepsTheRow) {
    DialogScript dialogs;
    ListedWindow w(3);
    dialogs->confirmAnswers = {false, true};
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "confirm");
    EXPECT_EQ(dialogs->boxes[0].title, "Bestätigen");
    EXPECT_EQ(dialogs->boxes[0].text, "Datensatz löschen?");
    EXPECT_EQ(w.model->rowCount(), 3);
    EXPECT_EQ(storedMails(w.dir.path()).size(), 3u);
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(w.model->rowCount(), 2);
    EXPECT_EQ(storedMails(w.dir.path()),
              (std::vector<std::string>{"empfang@praxis-beispiel.kim.telematik",
                                        "dr.mueller@praxis-beispiel.kim.telematik"}));
}

TEST(Grid, InPlaceEditsAreWrittenAndRefusalsShown) {
    DialogScript dialogs;
    ListedWindow w(2);
    EXPECT_TRUE(w.model->setData(w.model->index(1, 0), QStringLiteral("neu@kim"), Qt::EditRole));
    EXPECT_EQ(storedMails(w.dir.path())[1], "neu@kim");
    // A text where a number belongs: the error box; the typed text stays until Esc.
    EXPECT_FALSE(w.model->setData(w.model->index(1, 1), QStringLiteral("zwei"), Qt::EditRole));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "error");
    EXPECT_EQ(w.model->index(1, 1).data().toString(), "zwei");
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Escape);
    EXPECT_EQ(w.model->index(1, 1).data().toString(), "2");
    // Typing into a cell edits it in place.
    w.form.DBGrid1->setCurrentIndex(w.model->index(0, 1));
    QTest::keyClick(w.form.DBGrid1, Qt::Key_4);  // opens the in-place editor with "4"
    QTest::keyClicks(QApplication::focusWidget(), "2");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits through a queued call
    EXPECT_EQ(w.model->index(0, 1).data().toString(), "42");
    EXPECT_EQ(dialogs->boxes.size(), 1u);
}

TEST(Grid, ARefusedEditKeepsItsRowAndTheTypedValue) {
    DialogScript dialogs;
    ListedWindow w(2);
    dbf::File host(w.dir / "kom_acc.dbf", dbf::File::Mode::ReadWrite);
    ASSERT_TRUE(host.tryLock(0x7FFFFFFE - 2, 1));  // the host holds the second record
    const auto before = test::readFile(w.dir / "kom_acc.dbf");
    QTableView* grid = w.form.DBGrid1;
    const auto typeIntoCell = [&](Qt::Key digit) {
        grid->setCurrentIndex(w.model->index(1, 1));
        QTest::keyClick(grid, digit);
        QTest::keyClick(QApplication::focusWidget(),
                        Qt::Key_Tab);  // would move on to the next cell
        QCoreApplication::processEvents();
    };
    const auto expectKept = [&](const char* value, std::size_t boxes) {
        ASSERT_EQ(dialogs->boxes.size(), boxes);
        EXPECT_EQ(dialogs->boxes.back().kind, "error");
        EXPECT_NE(dialogs->boxes.back().text.indexOf("gesperrt"), -1)
            << dialogs->boxes.back().text.toStdString();
        EXPECT_EQ(grid->currentIndex(), w.model->index(1, 1));
        EXPECT_EQ(w.model->index(1, 1).data().toString(), value);
        EXPECT_EQ(w.model->headerData(1, Qt::Vertical).toString(), "I");
        EXPECT_EQ(QApplication::focusWidget(), grid);
        EXPECT_EQ(test::readFile(w.dir / "kom_acc.dbf"), before);
    };
    typeIntoCell(Qt::Key_7);
    expectKept("7", 1);
    QTest::keyClick(grid, Qt::Key_Up);  // leaving the row tries again
    expectKept("7", 2);
    QTest::keyClick(grid, Qt::Key_Escape);  // gives up
    EXPECT_EQ(w.model->index(1, 1).data().toString(), "2");
    EXPECT_EQ(storedCmids(w.dir.path()), (std::vector<std::int64_t>{1, 2}));

    typeIntoCell(Qt::Key_8);
    expectKept("8", 3);
    host.unlock(0x7FFFFFFE - 2, 1);
    QTest::keyClick(grid, Qt::Key_Up);  // the host let go: the retry is written
    EXPECT_EQ(dialogs->boxes.size(), 3u);
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(storedCmids(w.dir.path()), (std::vector<std::int64_t>{1, 8}));
}

TEST(Grid, ARetryWritesOnlyWhatWasTyped) {
    DialogScript dialogs;
    ListedWindow w(2);
    QTableView* grid = w.form.DBGrid1;
    // Another program changes the mail address of the second account.
    {
        provider::SqlSession other("Provider=VFPOLEDB.1;Data Source=" +
                                   provider::ConnectionString::quoteValue(w.dir.path().string()));
        other.execute("update kom_acc set acc_mail = 'anders@kim' where acc_cmid = 2", {});
    }
    grid->setCurrentIndex(w.model->index(1, 1));
    QTest::keyClick(grid, Qt::Key_7);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs->boxes.size(), 1u);  // changed since it was read: refused
    EXPECT_EQ(w.model->index(1, 0).data().toString(), "anders@kim");
    EXPECT_EQ(w.model->index(1, 1).data().toString(), "7");
    QTest::keyClick(grid, Qt::Key_Up);  // the retry writes the typed number only
    EXPECT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(storedMails(w.dir.path())[1], "anders@kim");
    EXPECT_EQ(storedCmids(w.dir.path()), (std::vector<std::int64_t>{1, 7}));
}

TEST(Grid, InsertedRowsAreDroppedWhenLeftUnchangedAndKeptWhenFilled) {
    DialogScript dialogs;
    ListedWindow w(2);
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Insert);
    EXPECT_EQ(w.model->rowCount(), 3);
    EXPECT_EQ(w.model->headerData(0, Qt::Vertical).toString(), "*");
    w.form.Edit1->setFocus();  // leaving the grid drops the untouched row
    EXPECT_EQ(w.model->rowCount(), 2);
    EXPECT_EQ(storedMails(w.dir.path()).size(), 2u);

    w.form.DBGrid1->setFocus();
    w.form.DBGrid1->setCurrentIndex(w.model->index(1, 1));
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Down);  // past the last row: a new row
    EXPECT_EQ(w.model->rowCount(), 3);
    EXPECT_EQ(w.form.DBGrid1->currentIndex().row(), 2);
    EXPECT_TRUE(
        w.model->setData(w.model->index(2, 0), QStringLiteral("dritter@kim"), Qt::EditRole));
    EXPECT_TRUE(w.model->setData(w.model->index(2, 1), QStringLiteral("9"), Qt::EditRole));
    w.form.Edit1->setFocus();  // leaving the grid writes the filled row
    EXPECT_EQ(storedMails(w.dir.path()).back(), "dritter@kim");
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST(Grid, TabStaysInsideAndAppendsAfterTheLastCell) {
    DialogScript dialogs;
    ListedWindow w(1);
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Tab);
    EXPECT_EQ(w.form.DBGrid1->currentIndex(), w.model->index(0, 1));
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(w.form.DBGrid1->currentIndex(), w.model->index(0, 0));
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Backtab,
                    Qt::ShiftModifier);  // first cell: nowhere to go
    EXPECT_EQ(QApplication::focusWidget(), w.form.DBGrid1);
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Tab);
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Tab);  // past the last cell of the last row
    EXPECT_EQ(w.model->rowCount(), 2);
    EXPECT_EQ(w.form.DBGrid1->currentIndex(), w.model->index(1, 0));
    EXPECT_EQ(QApplication::focusWidget(), w.form.DBGrid1);
}

TEST(Grid, ChangesKeepTheIndexOfTheTableRight) {
    DialogScript dialogs;
    ListedWindow w(4);  // kom_acc with tags on acc_id and UPPER(acc_mail)
    EXPECT_TRUE(
        w.model->setData(w.model->index(0, 0), QStringLiteral("zuletzt@kim"), Qt::EditRole));
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Insert);
    EXPECT_TRUE(w.model->setData(w.model->index(0, 0), QStringLiteral("neu@kim"), Qt::EditRole));
    w.form.Edit1->setFocus();
    w.form.DBGrid1->setFocus();
    w.form.DBGrid1->setCurrentIndex(w.model->index(2, 0));
    dialogs->confirmAnswers = {true};
    QTest::keyClick(w.form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(storedMails(w.dir.path()).size(), 4u);
    for (const auto& box : dialogs->boxes) EXPECT_EQ(box.kind, "confirm") << box.text.toStdString();
    dbf::Table t(w.dir / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    const auto problem = dbf::verifyStructuralIndex(t);
    EXPECT_FALSE(problem) << *problem;
}

TEST(Grid, TheCurrentCellIsHighlightedOnlyWhileTheGridHasTheFocus) {
    DialogScript dialogs;
    ListedWindow w(2);
    QTableView* grid = w.form.DBGrid1;
    const auto currentCellColour = [&] {
        const QRect cell = grid->visualRect(grid->currentIndex());
        return grid->viewport()
            ->grab()
            .toImage()
            .pixelColor(cell.right() - 2, cell.center().y())
            .rgb();
    };
    const QRgb plain = grid->palette().color(QPalette::Base).rgb();
    EXPECT_NE(currentCellColour(), plain);
    w.form.Edit1->setFocus();
    EXPECT_EQ(currentCellColour(), plain);
    grid->setFocus();
    EXPECT_NE(currentCellColour(), plain);
}

TEST(Grid, KeysDoNothingWhileNoListIsShown) {
    DialogScript dialogs;
    TForm1 form;
    form.show();
    form.DBGrid1->setFocus();
    for (auto key : {Qt::Key_Insert, Qt::Key_Down, Qt::Key_Tab}) QTest::keyClick(form.DBGrid1, key);
    QTest::keyClick(form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(form.DBGrid1->model()->rowCount(), 0);
    EXPECT_TRUE(dialogs->boxes.empty());
}

// The record indicator, the one rule of both grids: the triangle on the
// current row while browsing, "I" while a cell is edited (from the moment its
// editor opens), "*" on a new row; the column is there while no list is shown.
TEST(Grid, TheIndicatorMarksBrowsingEditingAndNewRows) {
    DialogScript dialogs;
    {
        TForm1 form;
        form.show();
        EXPECT_TRUE(form.DBGrid1->verticalHeader()->isVisible());
        EXPECT_EQ(form.DBGrid1->verticalHeader()->width(), 12);
    }
    ListedWindow w(2);
    QTableView* grid = w.form.DBGrid1;
    const auto marks = [&] {
        return std::vector<QString>{w.model->headerData(0, Qt::Vertical).toString(),
                                    w.model->headerData(1, Qt::Vertical).toString()};
    };
    EXPECT_EQ(marks(), (std::vector<QString>{"\u25B6", ""}));
    QTest::keyClick(grid, Qt::Key_F2);             // the editor opens, nothing typed yet
    ASSERT_NE(QApplication::focusWidget(), grid);  // the editor has the focus
    EXPECT_EQ(marks(), (std::vector<QString>{"I", ""}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(marks(), (std::vector<QString>{"\u25B6", ""}));
    grid->setCurrentIndex(w.model->index(1, 0));
    QTest::keyClick(grid, Qt::Key_Insert);
    EXPECT_EQ(w.model->headerData(1, Qt::Vertical).toString(), "*");
    EXPECT_TRUE(dialogs->boxes.empty());
}

// Views hear of the indicators that changed, row by row, not of the whole column.
TEST(Grid, OnlyTheRowsWhoseIndicatorChangedAreAnnounced) {
    DialogScript dialogs;
    ListedWindow w(5);
    QTableView* grid = w.form.DBGrid1;
    const auto marks = [&] {
        std::vector<QString> out;
        for (int r = 0; r < w.model->rowCount(); ++r)
            out.push_back(w.model->headerData(r, Qt::Vertical).toString());
        return out;
    };
    std::set<int> announced;
    QObject::connect(w.model, &QAbstractItemModel::headerDataChanged,
                     [&](Qt::Orientation orientation, int first, int last) {
                         ASSERT_EQ(orientation, Qt::Vertical);
                         for (int r = first; r <= last; ++r) announced.insert(r);
                     });
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"down", [&] { QTest::keyClick(grid, Qt::Key_Down); }},
        {"the editor opens", [&] { QTest::keyClick(grid, Qt::Key_F2); }},
        {"the editor closes",
         [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"to the last row", [&] { QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier); }},
        {"up", [&] { QTest::keyClick(grid, Qt::Key_Up); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        const std::vector<QString> before = marks();
        announced.clear();
        step();
        const std::vector<QString> after = marks();
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t r = 0; r < after.size(); ++r) {
            if (before[r] != after[r]) {
                EXPECT_EQ(announced.count(static_cast<int>(r)), 1u) << r;
            }
        }
        EXPECT_LE(announced.size(), 2u);
    }
    // A new row: the row it pushes down no longer shows the indicator.
    announced.clear();
    QTest::keyClick(grid, Qt::Key_Insert);
    EXPECT_EQ(marks(), (std::vector<QString>{"", "", "", "*", "", ""}));
    EXPECT_LE(announced.size(), 2u);
    EXPECT_TRUE(dialogs->boxes.empty());
}
