// SQL on a data directory through the provider.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "SessionRows.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "platform/provider/ConnectionString.h"
#include "platform/provider/ProviderError.h"
#include "platform/provider/SqlSession.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using namespace kimset;
using namespace kimset::provider;
using kimset::test::errorOf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

std::string connection(const std::filesystem::path& dir, const std::string& extra = "") {
    return "Provider=VFPOLEDB.1;Data Source=" + ConnectionString::quoteValue(dir.string()) +
           ";Mode=ReadWrite;Collating Sequence=MACHINE" + extra;
}

// Whether every row of `sql` names its record, as the data components ask.
bool namesRecords(SqlSession& session, const std::string& sql) {
    auto rows = session.stream(sql, {}, true);
    bool each = true;
    while (rows.next()) each = each && rows.record() > 0;
    return rows.updatable() && each;
}

std::vector<std::int64_t> cmids(SqlSession& session) {
    std::vector<std::int64_t> out;
    for (const auto& row : kimset::test::rowsOf(session, "select acc_cmid from kom_acc", {}))
        out.push_back(std::get<std::int64_t>(row[0]));
    return out;
}

}  // namespace

TEST(SqlSession, StatementsFailClearly) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    std::filesystem::create_directory(dir / "sub");
    demo::createKomAcc(dir / "sub", demo::sampleAccounts(1));
    SqlSession session(connection(dir.path()));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"select * from konten", "Tabelle „konten“ gibt es im Datenverzeichnis"},
        {"select * from \"sub/kom_acc\"", "Tabelle „sub/kom_acc“ gibt es"},
        {"select * from \"../kom_acc\"", "Tabelle „../kom_acc“ gibt es"},
        {"select acc_nummer from kom_acc",
         "Die Spalte „acc_nummer“ gibt es in der Tabelle „kom_acc“ nicht."},
        {"selec * from kom_acc", "Die SQL-Anweisung ist fehlerhaft bei „selec“."},
        {"select acc_mail from kom_acc where", "Die SQL-Anweisung ist unvollständig."},
        {"select gibtsnicht(acc_mail) from kom_acc",
         "Die Funktion „gibtsnicht“ gibt es nicht (Anweisung auf die Tabelle „kom_acc“)."},
        {"insert into kom_acc (acc_mail) values (1, 2)", "2 Werte für 1 Spalten"},
        {"select 1; delete from kom_acc", "nur eine SQL-Anweisung"},
        {"update kom_acc set acc_cmid = 'viel'", "Zahl"},
        {"update kom_acc set acc_id = 5", "automatisch hochgezählt"},
        {"update kom_acc set acc_mail = ?", "Parameter"},
        {"select kom_acc.nosuch from kom_acc",
         "Die Spalte „kom_acc.nosuch“ gibt es in der Tabelle „kom_acc“ nicht."},
        {"insert into kom_acc values (1)",
         "Die Tabelle „kom_acc“ hat 4 Spalten, angegeben sind 1 Werte."},
        {"select acc_mail from kom_acc limit 'a'", "Ein Wert hat nicht den erwarteten Datentyp."},
        {"delete from kom_acc returning acc_id",
         "DELETE mit RETURNING ist auf die Tabelle „kom_acc“ nicht möglich."},
        {"insert into kom_acc (acc_mail) values ('a') on conflict do nothing",
         "INSERT mit ON CONFLICT ist auf die Tabelle „kom_acc“ nicht möglich."},
        {"select 1 from kom_acc a, kom_acc b where acc_id = 1",
         "Der Spaltenname „acc_id“ ist mehrdeutig."},
        {"select \"offen from kom_acc", "das unbekannte Zeichen „\"offen from kom_acc“"},
        {"select max(acc_id) from kom_acc where max(acc_id) > 1",
         "Die Aggregatfunktion „max“ ist an dieser Stelle nicht erlaubt."},
        {"select acc_mail from kom_acc order by 3",
         "Der 1. Ausdruck von ORDER BY muss zwischen 1 und 1 liegen."},
        // Longer than any value a FoxPro table holds: refused at once.
        {"select zeroblob(20000000)", "Ein Text oder Binärwert ist zu lang."},
        {"select length(replace(hex(zeroblob(1000000)), '0', '0123456789'))",
         "Ein Text oder Binärwert ist zu lang."},
        {"select printf('%.*c', 2000000000, 'x')", "Ein Text oder Binärwert ist zu lang."},
        {"select format('%.2000000000c', 'x')", "Ein Text oder Binärwert ist zu lang."},
        {"select printf('%-*d', -2000000000, 1)", "Ein Text oder Binärwert ist zu lang."},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(sql);
        const std::string message = errorOf([&] { session.execute(sql, {}); });
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
    EXPECT_EQ(cmids(session), (std::vector<std::int64_t>{1, 2}));
    // Within those bounds printf and format are SQLite's own.
    EXPECT_EQ(kimset::test::rowsOf(
                  session,
                  "select printf('%05d|%.3s|%.2000000000s|%.3c', 42, 'abcdef', 'x', 'y'), "
                  "format('%s-%d', acc_mail, acc_cmid) from kom_acc where acc_cmid = 1",
                  {}),
              (std::vector<std::vector<dbf::Value>>{
                  {std::string("00042|abc|x|yyy"),
                   std::string("praxis@praxis-beispiel.kim.telematik-1")}}));
    // Comments after the one statement are no second statement.
    EXPECT_EQ(session.execute("update kom_acc set acc_cmid = 3; -- alle\r\n/* Ende */ ;", {})
                  .rowsAffected,
              2);
}

TEST(SqlSession, SelectUpdateInsertDelete) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(3));
    SqlSession session(connection(dir.path()));
    EXPECT_EQ(session
                  .execute("update KOM_ACC set acc_cmid = ? where acc_id > ?",
                           {std::int64_t{-7}, std::int64_t{1}})
                  .rowsAffected,
              2);
    EXPECT_EQ(cmids(session), (std::vector<std::int64_t>{1, -7, -7}));
    const auto inserted = session.execute("insert into kom_acc (acc_mail, acc_cmid) values (?, 9)",
                                          {std::string("neu@x")});
    EXPECT_EQ(inserted.lastRecord, 4);
    EXPECT_EQ(session.execute("delete from kom_acc where acc_cmid = -7", {}).rowsAffected, 2);
    const auto rows =
        kimset::test::rowsOf(session, "select acc_id, acc_mail, acc_cmid from kom_acc", {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1],
              (std::vector<dbf::Value>{std::int64_t{4}, std::string("neu@x"), std::int64_t{9}}));
    // Deleted rows are only marked: with Deleted=false they are visible and were not updated.
    SqlSession all(connection(dir.path(), ";Deleted=false"));
    EXPECT_EQ(cmids(all), (std::vector<std::int64_t>{1, -7, -7, 9}));
    EXPECT_EQ(session.execute("update kom_acc set acc_cmid = 5", {}).rowsAffected, 2);
    EXPECT_EQ(cmids(all), (std::vector<std::int64_t>{5, -7, -7, 5}));
    // The tables are the main schema's, as users name them.
    EXPECT_EQ(kimset::test::rowsOf(session, "select count(*) from main.kom_acc", {}).at(0).at(0),
              dbf::Value(std::int64_t{2}));
    EXPECT_EQ(
        session.execute("update main.kom_acc set acc_cmid = 6 where acc_id = 1", {}).rowsAffected,
        1);
}

TEST(SqlSession, OnlyReadingAndChangingRowsIsCarriedOut) {
    TempDir dir;
    const auto data = dir / "daten";
    demo::createKomAcc(data, demo::sampleAccounts(2));
    const auto outside = dir / "aussen";
    std::filesystem::create_directory(outside);
    const auto before = readFile(data / "kom_acc.dbf");
    SqlSession session(connection(data));
    EXPECT_EQ(cmids(session).size(), 2u);
    const std::string elsewhere = (outside / "x.db").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"attach database '" + elsewhere + "' as a", "ATTACH"},
        {"detach database main", "DETACH"},
        {"vacuum", "VACUUM"},
        {"vacuum into '" + elsewhere + "'", "VACUUM"},
        {"; ;vacuum into '" + elsewhere + "'", "VACUUM"},
        {"create table t(x)", "CREATE"},
        {"create temp table t(x)", "CREATE"},
        {"create view v as select * from kom_acc", "CREATE"},
        {"create trigger tr after insert on kom_acc begin select 1; end", "CREATE"},
        {"create index i on kom_acc(acc_cmid)", "CREATE"},
        {"create virtual table temp.x using foxpro('../aussen/x.dbf')", "CREATE"},
        {"drop table kom_acc", "DROP"},
        {"alter table kom_acc rename to konten", "ALTER"},
        {"alter table kom_acc add column y", "ALTER"},
        {"begin", "BEGIN"},
        {"commit", "COMMIT"},
        {"savepoint s", "SAVEPOINT"},
        {"analyze", "ANALYZE"},
        {"pragma user_version = 3", "PRAGMA user_version"},
        {"pragma temp_store_directory = '" + outside.string() + "'", "PRAGMA temp_store_directory"},
        {"pragma journal_mode = wal", "PRAGMA journal_mode"},
#ifndef _WIN32  // Windows' SQLite is built without FTS: see below
        {"select fts3_tokenizer('simple')", "fts3_tokenizer"},
#endif
        {"with x as (select 1) insert into sqlite_master select * from sqlite_master",
         "sqlite_master"},
        {"select * from json_each('[1]')", "json_each"},
    };
    for (const auto& [sql, what] : cases) {
        SCOPED_TRACE(sql);
        const std::string message = errorOf([&] { session.execute(sql, {}); });
        EXPECT_NE(message.find("nicht erlaubt"), std::string::npos) << message;
        EXPECT_NE(message.find(what), std::string::npos) << message;
    }
#ifdef _WIN32
    // SQLite for Windows is built without FTS, so fts3_tokenizer is not there at all.
    const std::string tokenizer =
        errorOf([&] { session.execute("select fts3_tokenizer('simple')", {}); });
    EXPECT_NE(tokenizer.find("„fts3_tokenizer“ gibt es nicht"), std::string::npos) << tokenizer;
#endif
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"kom_acc.cdx", "kom_acc.dbf"}));
    EXPECT_EQ(readFile(data / "kom_acc.dbf"), before);
    // Describing pragmas and the four statements still run.
    EXPECT_FALSE(kimset::test::rowsOf(session, "pragma table_info(kom_acc)", {}).empty());
    EXPECT_EQ(session.execute("update kom_acc set acc_cmid = 4", {}).rowsAffected, 2);
}

// The program takes the desktop's language for the C library, whose number
// functions the table engine uses (the window's toolkit does so at start).
// CTest also runs this under a German locale, where a decimal comma must not
// make "1.50" unreadable.
TEST(SqlSession, NumbersReadAlikeInEveryLanguage) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "");
    const char* language = std::getenv("LC_ALL");
    if (language && std::string_view(language) == "de_DE.UTF-8") {
        ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8")
            << "the German locale was not generated";
    }
    TempDir dir;
    const auto file = dir / "preise.dbf";
    dbf::createTable(file, {{"BETRAG", dbf::FieldType::Numeric, 10, 2}});
    {
        dbf::Table table(file, dbf::Table::Access::ReadWrite);
        dbf::TableChange change(table);
        change.setValue(change.appendBlank(), *table.findField("BETRAG"), 1.5);
        change.commit();
    }
    SqlSession session(connection(dir.path()));
    const auto rows = kimset::test::rowsOf(session, "select betrag from preise", {});
    // Reals shown as text keep their point too.
    const std::string shown = dbf::toDisplayText(dbf::Value(1.5));
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], dbf::Value(1.5));
    EXPECT_EQ(shown, "1.5");
}

TEST(SqlSession, TextValuesBecomeNumbersOnlyInNumericColumns) {
    TempDir dir;
    demo::createKomAcc(dir.path(), {{"a@x", 1067}, {"b@x", 2}});
    SqlSession session(connection(dir.path()));
    const auto found = kimset::test::rowsOf(
        session, "select acc_mail from kom_acc where acc_cmid = ?", {std::string("1067")});
    ASSERT_EQ(found.size(), 1u);
    session.execute("update kom_acc set acc_mail = ?, acc_cmid = ? where acc_cmid = ?",
                    {std::string("01067"), std::string(" 0815 "), std::string("1067")});
    const auto rows = kimset::test::rowsOf(session, "select acc_mail, acc_cmid from kom_acc", {});
    EXPECT_EQ(rows[0], (std::vector<dbf::Value>{std::string("01067"), std::int64_t{815}}));
    const std::string message =
        errorOf([&] { session.execute("update kom_acc set acc_cmid = ?", {std::string("0x1A")}); });
    EXPECT_NE(message.find("Zahl"), std::string::npos) << message;
    // A record number given as text or as a whole real finds its record, as
    // SQLite finds a rowid; anything else finds none.
    const std::vector<std::pair<dbf::Value, std::size_t>> recordNumbers = {{std::string("2"), 1},
                                                                           {std::string(" 2 "), 1},
                                                                           {2.0, 1},
                                                                           {std::string("2.0"), 1},
                                                                           {2.5, 0},
                                                                           {std::string("2x"), 0},
                                                                           {-2.0, 0},
                                                                           {1e30, 0}};
    for (const auto& [wanted, matches] : recordNumbers)
        EXPECT_EQ(
            kimset::test::rowsOf(session, "select acc_mail from kom_acc where rowid = ?", {wanted})
                .size(),
            matches)
            << dbf::toDisplayText(wanted);
    EXPECT_EQ(session.execute("update kom_acc set acc_cmid = 3 where rowid = ?", {std::string("2")})
                  .rowsAffected,
              1);
}

// Whether this process holds `file` open for writing, as /proc tells.
bool openForWriting(const std::filesystem::path& file) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) != file) continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key, flags;
        while (info >> key >> flags)
            if (key == "flags:") return (std::stoi(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// Linux only: it reads /proc and runs its reader as another user.
#if KIMSET_TESTS_USE_POSIX
TEST(SqlSession, ListingNeedsOnlyTheRightToRead) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto table = dir / "kom_acc.dbf";
    {
        SqlSession session(connection(dir.path()));
        EXPECT_EQ(cmids(session).size(), 2u);
        EXPECT_FALSE(openForWriting(table));
        // A row-by-row write opens the table for writing for its change alone.
        session.execute("update kom_acc set acc_cmid = 9 where acc_id > 0", {});
        EXPECT_FALSE(openForWriting(table));
    }
    // A user without the right to write lists, and a write names the file.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
    std::filesystem::permissions(
        table, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    const auto report = kimset::test::reportAsNobody([&] {
        std::string text;
        try {
            SqlSession session(connection(dir.path()));
            text = std::to_string(cmids(session).size()) + "|";
            text += errorOf([&] { session.execute("update kom_acc set acc_cmid = 1", {}); });
        } catch (const std::exception& e) {
            text = e.what();
        }
        return text;
    });
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "2|Die Datei „" + table.string() +
                           "“ kann nicht zum Schreiben geöffnet werden: keine Berechtigung.");
}
#endif

TEST(SqlSession, ReadModeRefusesEveryWrite) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto before = readFile(dir / "kom_acc.dbf");
    SqlSession session(connection(dir.path(), ";Mode=Read"));
    EXPECT_EQ(cmids(session).size(), 2u);
    for (const char* sql : {"update kom_acc set acc_cmid = 1", "delete from kom_acc",
                            "insert into kom_acc (acc_cmid) values (1)"}) {
        const std::string message = errorOf([&] { session.execute(sql, {}); });
        EXPECT_NE(message.find("schreibgeschützt"), std::string::npos) << message;
    }
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);
}

TEST(SqlSession, AStatementFailingMidwayChangesNothing) {
    TempDir dir;
    const auto path = dir / "codes.dbf";
    dbf::createTable(path, {{"CODE", dbf::FieldType::Character, 3}});
    {
        dbf::Table t(path, dbf::Table::Access::ReadWrite);
        dbf::TableChange c(t);
        for (const char* code : {"a", "bb", "ccc", "d"})
            c.setValue(c.appendBlank(), t.fields()[0], std::string(code));
        c.commit();
    }
    const auto before = readFile(path);
    SqlSession session(connection(dir.path()));
    // The third row would become four characters long.
    const std::string message =
        errorOf([&] { session.execute("update codes set code = code || 'x'", {}); });
    EXPECT_NE(message.find("passt nicht"), std::string::npos) << message;
    EXPECT_EQ(readFile(path), before);
}

TEST(SqlSession, LockedRowsAndIndexKeysAreRefused) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(3));
    const auto before = readFile(dir / "kom_acc.dbf");
    SqlSession session(connection(dir.path()));
    std::string message;
    {
        // Record 2 locked by another process, as Visual FoxPro's RLOCK() takes it.
        const kimset::test::LockHolder record2(dir / "kom_acc.dbf", 0x7FFFFFFE - 2, 1);
        message = errorOf([&] { session.execute("update kom_acc set acc_cmid = 4", {}); });
    }
    EXPECT_NE(message.find("Tabelle „kom_acc“"), std::string::npos) << message;
    EXPECT_NE(message.find("gesperrt"), std::string::npos) << message;
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);

    KIMSET_REQUIRE_SAMPLES();
    kimset::test::copySample("infused-dbf/foxprodb/types.dbf", dir.path());
    kimset::test::copySample("infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", dir.path());
    const std::string keyed =
        errorOf([&] { session.execute("update types set contact_type_id = 3", {}); });
    EXPECT_NE(keyed.find("TYPE_ID"), std::string::npos) << keyed;
}

TEST(SqlSession, ATableWithTwoFieldsOfOneNameIsRefusedInGerman) {
    KIMSET_REQUIRE_SAMPLES();
    SqlSession session(connection(kimset::test::samplesDir() / "infused-dbf/contrast"));
    const std::string message =
        errorOf([&] { kimset::test::rowsOf(session, "select * from dbase_03", {}); });
    EXPECT_EQ(message,
              "Die Spalte „point_id“ kommt in der Tabelle „dbase_03“ mehrfach vor; die Tabelle "
              "kann nicht geöffnet werden.");
}

TEST(SqlSession, DatabaseContainerGivesLongNames) {
    KIMSET_REQUIRE_SAMPLES();
    SqlSession session(
        connection(kimset::test::samplesDir() / "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC"));
    EXPECT_EQ(session.stream("select contact_type_id from types", {}).columns(),
              std::vector<std::string>{"contact_type_id"});
    EXPECT_EQ(kimset::test::rowsOf(session, "select contact_type_id from types", {}).size(), 2u);
    SqlSession plain(connection(kimset::test::samplesDir() / "go-dbase/database"));
    EXPECT_EQ(kimset::test::rowsOf(plain, "select * from \"expense categories\"", {}).size(), 5u);
}

TEST(SqlSession, OnlySingleTableSelectsCanBeChanged) {
    TempDir dir;
    demo::createKomAcc(dir.path(), {{"a@x", 1}, {"a@x", 1}, {"b@x", 2}});
    SqlSession session(connection(dir.path()));
    auto list = session.stream("select acc_mail, acc_cmid from kom_acc", {}, true);
    std::vector<std::int64_t> records;
    while (list.next()) records.push_back(list.record());
    ASSERT_TRUE(list.updatable());
    EXPECT_EQ(list.table(), "kom_acc");
    EXPECT_EQ(list.sourceColumns(), (std::vector<std::string>{"acc_mail", "acc_cmid"}));
    EXPECT_EQ(records, (std::vector<std::int64_t>{1, 2, 3}));  // equal rows keep their own records
    const std::vector<std::pair<const char*, bool>> cases = {
        {"select acc_mail from kom_acc where acc_cmid = 1", true},
        {"SELECT k.acc_mail FROM kom_acc AS k WHERE k.acc_cmid > 0;\r\n", true},
        {"select * from kom_acc -- alle", true},
        {"select acc_mail from kom_acc order by acc_cmid desc", false},
        {"select acc_mail from kom_acc where acc_cmid > 0 limit 2", true},
        {"select distinct acc_mail from kom_acc", false},
        {"select count(*) from kom_acc", false},
        {"select acc_cmid + 1 from kom_acc", false},
        {"select a.acc_mail from kom_acc a, kom_acc b", false},
        {"select a.acc_mail from kom_acc a join kom_acc b on a.acc_id = b.acc_id", false},
        {"select acc_mail from kom_acc union select acc_mail from kom_acc", false},
        {"select acc_mail from (select * from kom_acc)", false},
        {"with k as (select * from kom_acc) select acc_mail from k", false},
    };
    for (const auto& [sql, updatable] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(namesRecords(session, sql), updatable);
    }
    // A condition that reads a table again is a second SELECT: SQLite no
    // longer says that each row is the one scan's record.
    EXPECT_FALSE(namesRecords(session,
                              "select acc_cmid from kom_acc where acc_cmid in (select "
                              "max(acc_cmid) from kom_acc)"));
}

TEST(SqlSession, DatabaseContainersReadAsTables) {
    KIMSET_REQUIRE_SAMPLES();
    struct Case {
        const char* directory;
        const char* container;
        std::size_t liveRows;
        const char* table;  // one of the tables it catalogues
    };
    const std::vector<Case> cases = {
        {"FoxProDatabaseExtractor", "data1", 24, "table1"},
        {"go-dbase/database", "expenses", 57, "expense_categories"},
        {"infused-dbf/foxprodb", "\"FOXPRO-DB-TEST\"", 56, "calls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        SqlSession session(connection(kimset::test::samplesDir() / c.directory));
        const auto all = kimset::test::rowsOf(
            session, std::string("select objecttype, objectname from ") + c.container, {});
        EXPECT_EQ(all.size(), c.liveRows);
        // Its memos come from the .dct beside it.
        EXPECT_EQ(kimset::test::rowsOf(
                      session, std::string("select property, code, user from ") + c.container, {})
                      .size(),
                  c.liveRows);
        const auto tables = kimset::test::rowsOf(
            session,
            std::string("select objectid from ") + c.container +
                " where trim(objecttype) = 'Table' and lower(trim(objectname)) = ?",
            {std::string(c.table)});
        EXPECT_EQ(tables.size(), 1u);
    }
    // The container is only read.
    TempDir dir;
    kimset::test::copySample("FoxProDatabaseExtractor/data1.dbc", dir.path());
    const auto before = readFile(dir / "data1.dbc");
    SqlSession session(connection(dir.path()));
    const std::string message =
        errorOf([&] { session.execute("update data1 set riinfo = 'x'", {}); });
    EXPECT_NE(message.find("nur zum Lesen"), std::string::npos) << message;
    EXPECT_EQ(readFile(dir / "data1.dbc"), before);
}

TEST(SqlSession, MemosCanBeSetBySql) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    kimset::test::copySample("infused-dbf/foxprodb/calls.dbf", dir.path());
    SqlSession session(connection(dir.path()));
    const std::string text(300, 'm');
    EXPECT_EQ(session.execute("update calls set notes = ? where call_id = 2", {text}).rowsAffected,
              1);
    const auto rows =
        kimset::test::rowsOf(session, "select notes from calls where call_id = 2", {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], dbf::Value(text));
    // The whole column too: every record gets a memo of its own.
    const auto count = kimset::test::rowsOf(session, "select count(*) from calls", {}).at(0).at(0);
    EXPECT_EQ(dbf::Value(session.execute("update calls set notes = 'alle'", {}).rowsAffected),
              count);
    for (const auto& row : kimset::test::rowsOf(session, "select notes from calls", {}))
        EXPECT_EQ(row.at(0), dbf::Value(std::string("alle")));
}

// An empty binary value is a value: a Q field that may not be NULL, and
// G, W and M fields without a memo, read as empty, and an empty value binds
// as one.
TEST(SqlSession, EmptyBinaryValuesAreEmptyNotNull) {
    TempDir dir;
    dbf::createTable(dir / "bin.dbf", {{"Q", dbf::FieldType::Varbinary, 10},
                                       {"QN", dbf::FieldType::Varbinary, 10, 0, true},
                                       {"G", dbf::FieldType::General},
                                       {"W", dbf::FieldType::Blob},
                                       {"M", dbf::FieldType::Memo}});
    {
        dbf::Table t(dir / "bin.dbf", dbf::Table::Access::ReadWrite);
        dbf::TableChange c(t);
        c.appendBlank();
        c.commit();
    }
    SqlSession source(connection(dir.path()));
    const std::vector<dbf::Value> blank = {dbf::Bytes{}, dbf::Null{}, dbf::Bytes{}, dbf::Bytes{},
                                           std::string()};
    EXPECT_EQ(kimset::test::rowsOf(source, "select q, qn, g, w, m from bin", {}).at(0), blank);
    EXPECT_EQ(
        kimset::test::rowsOf(source, "select typeof(q), typeof(g), typeof(w) from bin", {}).at(0),
        (std::vector<dbf::Value>{std::string("blob"), std::string("blob"), std::string("blob")}));
    EXPECT_EQ(source.execute("update bin set q = ?", {dbf::Bytes{1, 2}}).rowsAffected, 1);
    EXPECT_EQ(source.execute("update bin set q = ?", {dbf::Bytes{}}).rowsAffected, 1);
    EXPECT_EQ(kimset::test::rowsOf(source, "select q, qn, g, w, m from bin", {}).at(0), blank);
}

namespace {

// Every tag's entries, in tree order, after the index check passed.
std::vector<std::pair<dbf::Bytes, std::uint32_t>> indexEntries(const std::filesystem::path& table) {
    const dbf::Table t(table, dbf::Table::Access::ReadOnly);
    const auto problem = dbf::verifyStructuralIndex(t);
    EXPECT_FALSE(problem) << *problem;
    std::vector<std::pair<dbf::Bytes, std::uint32_t>> entries;
    for (const auto& tag : t.structuralIndex()->tags())
        t.structuralIndex()->forEachKey(tag.headerOffset, tag.keyLength,
                                        [&](const dbf::Bytes& key, std::uint32_t record) {
                                            entries.emplace_back(key, record);
                                        });
    return entries;
}

}  // namespace

TEST(SqlSession, AColumnSetWithoutWhereWritesWhatRowByRowWrites) {
    // The whole-column path and the row-by-row path (forced by a WHERE that
    // holds everywhere) leave the same bytes and count the same rows.
    const std::vector<std::pair<std::string, std::vector<dbf::Value>>> cases = {
        {"update kom_acc set acc_cmid = ?", {std::int64_t{7}}},
        {"update kom_acc set acc_cmid = :cid", {std::string("8")}},
        {"update kom_acc set acc_cmid = null", {}},
        {"update kom_acc set acc_cmid = -3;", {}},
        {"UPDATE kom_acc SET acc_mail = 'neu@praxis'", {}},
    };
    for (const auto& [sql, parameters] : cases) {
        TempDir dir;
        for (const char* copy : {"fill", "rows"}) {
            demo::createKomAcc(dir / copy, demo::sampleAccounts(5),
                               demo::ClientModuleColumn::NullableInteger, true);
            SqlSession session(connection(dir / copy));
            session.execute("delete from kom_acc where acc_id = 2", {});
        }
        SqlSession fill(connection(dir / "fill")), rows(connection(dir / "rows"));
        const auto filled = fill.execute(sql, parameters);
        EXPECT_EQ(filled.rowsAffected, 4) << sql;
        EXPECT_TRUE(filled.wholeColumn) << sql;
        std::string filtered = sql;
        if (filtered.back() == ';') filtered.pop_back();
        EXPECT_EQ(rows.execute(filtered + " where acc_id > 0", parameters).rowsAffected, 4) << sql;
        auto a = readFile(dir / "fill" / "kom_acc.dbf"), b = readFile(dir / "rows" / "kom_acc.dbf");
        std::fill_n(a.begin() + 1, 3, 0);
        std::fill_n(b.begin() + 1, 3, 0);
        EXPECT_EQ(a, b) << sql;
        // The index: the same entries (row by row the trees are edited in
        // place, the fill rebuilds them, so their pages differ).
        EXPECT_EQ(indexEntries(dir / "fill" / "kom_acc.dbf"),
                  indexEntries(dir / "rows" / "kom_acc.dbf"))
            << sql;
    }
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto before = readFile(dir / "kom_acc.dbf");
    SqlSession session(connection(dir.path()));
    for (const char* sql :
         {"update kom_acc set acc_cmid = null", "update kom_acc set acc_cmid = 'x'"}) {
        const std::string message = errorOf([&] { session.execute(sql, {}); });
        EXPECT_NE(dbf::toLower(message).find("acc_cmid"), std::string::npos) << message;
    }
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);
}

TEST(SqlSession, AColumnSetOnEveryRowTakesTheOnePassFill) {
    // The fill is taken where SQLite says the statement sets one column to
    // one value on every row: a value and a condition that read no row, the
    // condition true. Every other statement runs row by row or is refused, as
    // SQLite decides; either way the rows end as SQLite says.
    enum Route { Fill, Rows, Refused };
    struct Case {
        const char* sql;
        std::vector<dbf::Value> parameters;
        Route route;
        std::int64_t rows;  // rows written
        const char* holds;  // on that many rows afterwards
    };
    const std::int64_t seven = 7, zero = 0;
    const std::vector<Case> cases = {
        {"update t set n = ?", {seven}, Fill, 3, "n = 7"},
        {"UPDATE T SET N = ?1;", {seven}, Fill, 3, "n = 7"},
        {"update t set n = :n", {seven}, Fill, 3, "n = 7"},
        {"update t set n = @n", {seven}, Fill, 3, "n = 7"},
        {"update t set n = $n", {seven}, Fill, 3, "n = 7"},
        {"update t set n = -7", {}, Fill, 3, "n = -7"},
        {"update t set n = +7.0", {}, Fill, 3, "n = 7"},
        {"update t set n = - 7", {}, Fill, 3, "n = -7"},
        {"update t set n = 3 + 4", {}, Fill, 3, "n = 7"},
        {"update t set n = NULL", {}, Fill, 3, "n is null"},
        {"update t set s = 'it''s' ;", {}, Fill, 3, "s = 'it''s'"},
        {"update t set key = 7", {}, Fill, 3, "key = 7"},
        {"update t set n = 7 -- sieben", {}, Fill, 3, "n = 7"},
        {"update t set /* n */ n = 7", {}, Fill, 3, "n = 7"},
        {"update \"t\" set n = 7", {}, Fill, 3, "n = 7"},
        {"update main.t set n = 7", {}, Fill, 3, "n = 7"},
        {"update t set n = 7 where ?", {seven}, Fill, 3, "n = 7"},
        {"update t set n = 7 where ?", {zero}, Rows, 0, "n < 4"},
        {"update t set n = 7 where 0", {}, Rows, 0, "n < 4"},
        {"update t set n = 7 where n > 1", {}, Rows, 2, "n = 7"},
        {"update t set n = 7 where rowid > 1", {}, Rows, 2, "n = 7"},
        {"update t set n = n + 6", {}, Rows, 3, "n > 6"},
        {"update t set n = abs(-7)", {}, Rows, 3, "n = 7"},
        {"update t set n = (select 7)", {}, Rows, 3, "n = 7"},
        {"update t set n = 7, s = 'x'", {}, Rows, 3, "n = 7 and s = 'x'"},
        {"update t set n = 7 order by n desc limit 1", {}, Rows, 1, "n = 7"},
        // A join with an empty table writes nothing.
        {"update t set n = 7 from leer", {}, Rows, 0, "n < 4"},
        {"update select set n = 7", {}, Refused, 0, nullptr},
        {"update t set where = 7", {}, Refused, 0, nullptr},
        {"update t set n = 7; update t set n = 8", {}, Refused, 0, nullptr},
        {"update t set s = 'offen", {}, Refused, 0, nullptr},
        {"update t set n = 7\v", {}, Refused, 0, nullptr},
        {"update sqlite_master set n = 7", {}, Refused, 0, nullptr},
        {"update t set n = 'sieben'", {}, Refused, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        TempDir dir;
        const std::vector<dbf::FieldDefinition> fields = {
            {"n", dbf::FieldType::Integer, 0, 0, true},
            {"s", dbf::FieldType::Character, 10},
            {"where", dbf::FieldType::Integer},
            {"key", dbf::FieldType::Integer}};
        dbf::createTable(dir / "t.dbf", fields);
        dbf::createTable(dir / "leer.dbf", fields);
        SqlSession session(connection(dir.path()));
        session.execute("insert into t (n, s) values (1, 'a'), (2, 'b'), (3, 'c')", {});
        for (const char* copy : {"select.dbf", "sqlite_master.dbf"})
            std::filesystem::copy_file(dir / "t.dbf", dir / copy);
        const auto before = readFile(dir / "t.dbf");
        if (c.route == Refused) {
            EXPECT_NE(errorOf([&] { session.execute(c.sql, c.parameters); }), "(no error)");
            for (const char* file : {"t.dbf", "select.dbf", "sqlite_master.dbf"})
                EXPECT_EQ(readFile(dir / file), before) << file;
            continue;
        }
        const auto done = session.execute(c.sql, c.parameters);
        EXPECT_EQ(done.rowsAffected, c.rows);
        EXPECT_EQ(done.wholeColumn, c.route == Fill);
        const auto count = kimset::test::rowsOf(
            session, std::string("select count(*) from t where ") + c.holds, {});
        EXPECT_EQ(count.at(0).at(0), dbf::Value(std::int64_t{c.rows == 0 ? 3 : c.rows}));
    }
}
