// SQL on a data directory through the provider.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fcntl.h>
#ifndef _WIN32
#include <grp.h>
#endif

#include <fstream>
#include <functional>

#include "DemoData.h"
#include "dbf/change/TableChange.h"
#include "dbf/os/File.h"
#include "dbf/table/Table.h"
#include "dbf/table/TableCreator.h"
#include "dbf/text/Text.h"
#include "provider/ConnectionString.h"
#include "provider/DataSource.h"
#include "provider/ProviderError.h"
#include "provider/SqlStatement.h"
#include "support/TestSupport.h"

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

std::vector<std::int64_t> cmids(DataSource& source) {
    std::vector<std::int64_t> out;
    for (const auto& row : source.query("select acc_cmid from kom_acc", {}).rows)
        out.push_back(std::get<std::int64_t>(row[0]));
    return out;
}

}  // namespace

TEST(DataSource, OpeningFailsClearly) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto file = dir / "kom_acc.dbf";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Provider=SQLOLEDB;Data Source=" + dir.path().string(),
         "Provider „SQLOLEDB“ ist nicht bekannt"},
        {"Data Source=" + dir.path().string(), "Provider „“"},
        {"Provider=VFPOLEDB.1;Data Source=;Mode=ReadWrite", "kein Datenverzeichnis"},
        {"Provider=VFPOLEDB.1;Mode=ReadWrite", "kein Datenverzeichnis"},
        {connection(dir / "fehlt"), "„" + (dir / "fehlt").string() + "“ wurde nicht gefunden"},
        {connection(file), "„" + file.string() + "“ ist kein Verzeichnis"},
        {connection(dir.path(), ";Collating Sequence=GENERAL"), "Sortierfolge „GENERAL“"},
        {connection(dir.path(), ";Mode=Sometimes"), "Zugriffsmodus"},
        {connection(dir.path(), ";Deleted=vielleicht"), "Deleted"},
        {"Provider=VFPOLEDB.1;Data Source=Y:\\Tarvo114\\Data;Mode=ReadWrite;Collating "
         "Sequence=MACHINE;",
         "„Y:\\Tarvo114\\Data“ wurde nicht gefunden"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::string message = errorOf([&] { DataSource source(text); });
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
    // Provider names are compared without regard to case, "VFPOLEDB" included.
    EXPECT_NO_THROW(DataSource("provider=vfpoledb;data source=" + dir.path().string()));
}

TEST(DataSource, StatementsFailClearly) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    std::filesystem::create_directory(dir / "sub");
    demo::createKomAcc(dir / "sub", demo::sampleAccounts(1));
    DataSource source(connection(dir.path()));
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
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(sql);
        const std::string message = errorOf([&] { source.execute(sql, {}); });
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
    EXPECT_EQ(cmids(source), (std::vector<std::int64_t>{1, 2}));
    // Comments after the one statement are no second statement.
    EXPECT_EQ(
        source.execute("update kom_acc set acc_cmid = 3; -- alle\r\n/* Ende */ ;", {}).rowsAffected,
        2);
}

TEST(DataSource, SelectUpdateInsertDelete) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(3));
    DataSource source(connection(dir.path()));
    EXPECT_EQ(source.parameterCount("update KOM_ACC set acc_cmid = ? where acc_id > ?"), 2);
    EXPECT_EQ(source
                  .execute("update KOM_ACC set acc_cmid = ? where acc_id > ?",
                           {std::int64_t{-7}, std::int64_t{1}})
                  .rowsAffected,
              2);
    EXPECT_EQ(cmids(source), (std::vector<std::int64_t>{1, -7, -7}));
    const auto inserted = source.execute("insert into kom_acc (acc_mail, acc_cmid) values (?, 9)",
                                         {std::string("neu@x")});
    EXPECT_EQ(inserted.lastRecord, 4);
    EXPECT_EQ(source.execute("delete from kom_acc where acc_cmid = -7", {}).rowsAffected, 2);
    const auto rows = source.query("select acc_id, acc_mail, acc_cmid from kom_acc", {});
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[1],
              (std::vector<dbf::Value>{std::int64_t{4}, std::string("neu@x"), std::int64_t{9}}));
    // Deleted rows are only marked: with Deleted=false they are visible and were not updated.
    DataSource all(connection(dir.path(), ";Deleted=false"));
    EXPECT_EQ(cmids(all), (std::vector<std::int64_t>{1, -7, -7, 9}));
    EXPECT_EQ(source.execute("update kom_acc set acc_cmid = 5", {}).rowsAffected, 2);
    EXPECT_EQ(cmids(all), (std::vector<std::int64_t>{5, -7, -7, 5}));
}

TEST(DataSource, OnlyReadingAndChangingRowsIsCarriedOut) {
    TempDir dir;
    const auto data = dir / "daten";
    demo::createKomAcc(data, demo::sampleAccounts(2));
    const auto outside = dir / "aussen";
    std::filesystem::create_directory(outside);
    const auto before = readFile(data / "kom_acc.dbf");
    DataSource source(connection(data));
    EXPECT_EQ(cmids(source).size(), 2u);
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
        {"with x as (select 1) insert into sqlite_master select * from sqlite_master",
         "sqlite_master"},
        {"select * from json_each('[1]')", "json_each"},
    };
    for (const auto& [sql, what] : cases) {
        SCOPED_TRACE(sql);
        const std::string message = errorOf([&] { source.execute(sql, {}); });
        EXPECT_NE(message.find("nicht erlaubt"), std::string::npos) << message;
        EXPECT_NE(message.find(what), std::string::npos) << message;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"kom_acc.cdx", "kom_acc.dbf"}));
    EXPECT_EQ(readFile(data / "kom_acc.dbf"), before);
    // Describing pragmas and the four statements still run.
    EXPECT_FALSE(source.query("pragma table_info(kom_acc)", {}).rows.empty());
    EXPECT_EQ(source.execute("update kom_acc set acc_cmid = 4", {}).rowsAffected, 2);
}

TEST(DataSource, TextValuesBecomeNumbersOnlyInNumericColumns) {
    TempDir dir;
    demo::createKomAcc(dir.path(), {{"a@x", 1067}, {"b@x", 2}});
    DataSource source(connection(dir.path()));
    const auto found =
        source.query("select acc_mail from kom_acc where acc_cmid = ?", {std::string("1067")});
    ASSERT_EQ(found.rows.size(), 1u);
    source.execute("update kom_acc set acc_mail = ?, acc_cmid = ? where acc_cmid = ?",
                   {std::string("01067"), std::string(" 0815 "), std::string("1067")});
    const auto rows = source.query("select acc_mail, acc_cmid from kom_acc", {});
    EXPECT_EQ(rows.rows[0], (std::vector<dbf::Value>{std::string("01067"), std::int64_t{815}}));
    const std::string message =
        errorOf([&] { source.execute("update kom_acc set acc_cmid = ?", {std::string("0x1A")}); });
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
            source.query("select acc_mail from kom_acc where rowid = ?", {wanted}).rows.size(),
            matches)
            << dbf::toDisplayText(wanted);
    EXPECT_EQ(source.execute("update kom_acc set acc_cmid = 3 where rowid = ?", {std::string("2")})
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

#if KIMSET_TESTS_USE_POSIX
TEST(DataSource, ListingNeedsOnlyTheRightToRead) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto table = dir / "kom_acc.dbf";
    {
        DataSource source(connection(dir.path()));
        EXPECT_EQ(cmids(source).size(), 2u);
        EXPECT_FALSE(openForWriting(table));
        // A row-by-row write upgrades the table the connection holds.
        source.execute("update kom_acc set acc_cmid = 9 where acc_id > 0", {});
        EXPECT_TRUE(openForWriting(table));
    }
    // A user without the right to write lists, and a write names the file.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
    std::filesystem::permissions(
        table, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string report;
        try {
            DataSource source(connection(dir.path()));
            report = std::to_string(cmids(source).size()) + "|";
            report += errorOf([&] { source.execute("update kom_acc set acc_cmid = 1", {}); });
        } catch (const std::exception& e) {
            report = e.what();
        }
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report, "2|Die Datei „" + table.string() +
                          "“ kann nicht zum Schreiben geöffnet werden: keine Berechtigung.");
}
#endif

TEST(DataSource, ReadModeRefusesEveryWrite) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto before = readFile(dir / "kom_acc.dbf");
    DataSource source(connection(dir.path(), ";Mode=Read"));
    EXPECT_EQ(cmids(source).size(), 2u);
    for (const char* sql : {"update kom_acc set acc_cmid = 1", "delete from kom_acc",
                            "insert into kom_acc (acc_cmid) values (1)"}) {
        const std::string message = errorOf([&] { source.execute(sql, {}); });
        EXPECT_NE(message.find("schreibgeschützt"), std::string::npos) << message;
    }
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);
}

TEST(DataSource, AStatementFailingMidwayChangesNothing) {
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
    DataSource source(connection(dir.path()));
    // The third row would become four characters long.
    const std::string message =
        errorOf([&] { source.execute("update codes set code = code || 'x'", {}); });
    EXPECT_NE(message.find("passt nicht"), std::string::npos) << message;
    EXPECT_EQ(readFile(path), before);
}

#if KIMSET_TESTS_USE_POSIX
TEST(DataSource, LockedRowsAndIndexKeysAreRefused) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(3));
    const auto before = readFile(dir / "kom_acc.dbf");
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        dbf::File f(dir / "kom_acc.dbf", dbf::File::Mode::ReadWrite);
        f.tryLock(0x7FFFFFFE - 2, 1);
        (void)!::write(ready[1], "y", 1);
        char c;
        (void)!::read(stop[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    DataSource source(connection(dir.path()));
    const std::string message =
        errorOf([&] { source.execute("update kom_acc set acc_cmid = 4", {}); });
    ::close(stop[1]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_NE(message.find("Tabelle „kom_acc“"), std::string::npos) << message;
    EXPECT_NE(message.find("gesperrt"), std::string::npos) << message;
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);

    KIMSET_REQUIRE_SAMPLES();
    kimset::test::copySample("infused-dbf/foxprodb/types.dbf", dir.path());
    kimset::test::copySample("infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", dir.path());
    const std::string keyed =
        errorOf([&] { source.execute("update types set contact_type_id = 3", {}); });
    EXPECT_NE(keyed.find("TYPE_ID"), std::string::npos) << keyed;
}
#endif

TEST(DataSource, ATableWithTwoFieldsOfOneNameIsRefusedInGerman) {
    KIMSET_REQUIRE_SAMPLES();
    DataSource source(connection(kimset::test::samplesDir() / "infused-dbf/contrast"));
    const std::string message = errorOf([&] { source.query("select * from dbase_03", {}); });
    EXPECT_EQ(message,
              "Die Spalte „point_id“ kommt in der Tabelle „dbase_03“ mehrfach vor; die Tabelle "
              "kann nicht geöffnet werden.");
}

TEST(DataSource, DatabaseContainerGivesLongNames) {
    KIMSET_REQUIRE_SAMPLES();
    DataSource source(
        connection(kimset::test::samplesDir() / "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC"));
    const auto rows = source.query("select contact_type_id from types", {});
    EXPECT_EQ(rows.columns, std::vector<std::string>{"contact_type_id"});
    EXPECT_EQ(rows.rows.size(), 2u);
    DataSource plain(connection(kimset::test::samplesDir() / "go-dbase/database"));
    EXPECT_EQ(plain.query("select * from \"expense categories\"", {}).rows.size(), 5u);
}

TEST(DataSource, OnlySingleTableSelectsCanBeChanged) {
    TempDir dir;
    demo::createKomAcc(dir.path(), {{"a@x", 1}, {"a@x", 1}, {"b@x", 2}});
    DataSource source(connection(dir.path()));
    const auto list = source.query("select acc_mail, acc_cmid from kom_acc", {});
    ASSERT_TRUE(list.updatable());
    EXPECT_EQ(list.sourceColumns, (std::vector<std::string>{"acc_mail", "acc_cmid"}));
    ASSERT_EQ(list.records.size(), 3u);
    EXPECT_EQ(list.records[0], 1);
    EXPECT_EQ(list.records[1], 2);  // equal rows keep their own records
    EXPECT_EQ(list.records[2], 3);
    const std::vector<std::pair<const char*, bool>> cases = {
        {"select acc_mail from kom_acc where acc_cmid = 1", true},
        {"SELECT k.acc_mail FROM kom_acc AS k WHERE k.acc_cmid > 0;\r\n", true},
        {"select * from kom_acc -- alle", true},
        {"select acc_mail from kom_acc order by acc_cmid desc", false},
        {"select acc_mail from kom_acc where acc_cmid > 0 limit 2", false},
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
        const auto result = source.query(sql, {});
        EXPECT_EQ(result.updatable(), updatable);
        EXPECT_EQ(result.records.size(), updatable ? result.rows.size() : 0u);
    }
    // A condition that reads the same table again still names each row's own record.
    const auto nested = source.query(
        "select acc_cmid from kom_acc where acc_cmid in (select max(acc_cmid) from kom_acc)", {});
    ASSERT_TRUE(nested.updatable());
    ASSERT_EQ(nested.records.size(), 1u);
    EXPECT_EQ(nested.records[0], 3);
}

TEST(DataSource, DatabaseContainersReadAsTables) {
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
        DataSource source(connection(kimset::test::samplesDir() / c.directory));
        const auto all =
            source.query(std::string("select objecttype, objectname from ") + c.container, {});
        EXPECT_EQ(all.rows.size(), c.liveRows);
        // Its memos come from the .dct beside it.
        EXPECT_EQ(source.query(std::string("select property, code, user from ") + c.container, {})
                      .rows.size(),
                  c.liveRows);
        const auto tables =
            source.query(std::string("select objectid from ") + c.container +
                             " where trim(objecttype) = 'Table' and lower(trim(objectname)) = ?",
                         {std::string(c.table)});
        EXPECT_EQ(tables.rows.size(), 1u);
    }
    // The container is only read.
    TempDir dir;
    kimset::test::copySample("FoxProDatabaseExtractor/data1.dbc", dir.path());
    const auto before = readFile(dir / "data1.dbc");
    DataSource source(connection(dir.path()));
    const std::string message =
        errorOf([&] { source.execute("update data1 set riinfo = 'x'", {}); });
    EXPECT_NE(message.find("nur zum Lesen"), std::string::npos) << message;
    EXPECT_EQ(readFile(dir / "data1.dbc"), before);
}

TEST(DataSource, MemosCanBeSetBySql) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    kimset::test::copySample("infused-dbf/foxprodb/calls.dbf", dir.path());
    DataSource source(connection(dir.path()));
    const std::string text(300, 'm');
    EXPECT_EQ(source.execute("update calls set notes = ? where call_id = 2", {text}).rowsAffected,
              1);
    const auto rows = source.query("select notes from calls where call_id = 2", {});
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0], dbf::Value(text));
    // The whole column too: every record gets a memo of its own.
    const auto count = source.query("select count(*) from calls", {}).rows.at(0).at(0);
    EXPECT_EQ(dbf::Value(source.execute("update calls set notes = 'alle'", {}).rowsAffected),
              count);
    for (const auto& row : source.query("select notes from calls", {}).rows)
        EXPECT_EQ(row.at(0), dbf::Value(std::string("alle")));
}

// An empty binary value is a value: a Q field that may not be NULL, and
// G, W and M fields without a memo, read as empty, and an empty value binds
// as one.
TEST(DataSource, EmptyBinaryValuesAreEmptyNotNull) {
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
    DataSource source(connection(dir.path()));
    const std::vector<dbf::Value> blank = {dbf::Bytes{}, dbf::Null{}, dbf::Bytes{}, dbf::Bytes{},
                                           std::string()};
    EXPECT_EQ(source.query("select q, qn, g, w, m from bin", {}).rows.at(0), blank);
    EXPECT_EQ(
        source.query("select typeof(q), typeof(g), typeof(w) from bin", {}).rows.at(0),
        (std::vector<dbf::Value>{std::string("blob"), std::string("blob"), std::string("blob")}));
    EXPECT_EQ(source.execute("update bin set q = ?", {dbf::Bytes{1, 2}}).rowsAffected, 1);
    EXPECT_EQ(source.execute("update bin set q = ?", {dbf::Bytes{}}).rowsAffected, 1);
    EXPECT_EQ(source.query("select q, qn, g, w, m from bin", {}).rows.at(0), blank);
}

TEST(DataSource, AColumnSetWithoutWhereWritesWhatRowByRowWrites) {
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
            DataSource source(connection(dir / copy));
            source.execute("delete from kom_acc where acc_id = 2", {});
        }
        DataSource fill(connection(dir / "fill")), rows(connection(dir / "rows"));
        EXPECT_EQ(fill.execute(sql, parameters).rowsAffected, 4) << sql;
        std::string filtered = sql;
        if (filtered.back() == ';') filtered.pop_back();
        EXPECT_EQ(rows.execute(filtered + " where acc_id > 0", parameters).rowsAffected, 4) << sql;
        auto a = readFile(dir / "fill" / "kom_acc.dbf"), b = readFile(dir / "rows" / "kom_acc.dbf");
        std::fill_n(a.begin() + 1, 3, 0);
        std::fill_n(b.begin() + 1, 3, 0);
        EXPECT_EQ(a, b) << sql;
        EXPECT_EQ(readFile(dir / "fill" / "kom_acc.cdx"), readFile(dir / "rows" / "kom_acc.cdx"))
            << sql;
    }
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto before = readFile(dir / "kom_acc.dbf");
    DataSource source(connection(dir.path()));
    for (const char* sql :
         {"update kom_acc set acc_cmid = null", "update kom_acc set acc_cmid = 'x'"}) {
        const std::string message = errorOf([&] { source.execute(sql, {}); });
        EXPECT_NE(dbf::toLower(message).find("acc_cmid"), std::string::npos) << message;
    }
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);
}

TEST(DataSource, OnlyAPlainColumnSetTakesTheOnePassFill) {
    // Any other statement goes to SQLite, which carries it out row by row or
    // refuses it. So does a keyword used as a name: SQLite takes some of them
    // as names and refuses others, as it would with a WHERE, even where a
    // table or a column has that name. A statement of the fill's shape that
    // SQLite would not take (a character its tokenizer refuses, a name it
    // keeps for its own tables) is refused, as SQLite refuses it.
    struct Case {
        const char* sql;
        std::vector<dbf::Value> parameters;
        bool filled;        // the shape of the one-pass fill
        const char* holds;  // on every row afterwards; nullptr: refused
    };
    const std::int64_t seven = 7;
    const std::vector<Case> cases = {
        {"update t set n = ?", {seven}, true, "n = 7"},
        {"UPDATE T SET N = ?1;", {seven}, true, "n = 7"},
        {"update t set n = :n", {seven}, true, "n = 7"},
        {"update t set n = @n", {seven}, true, "n = 7"},
        {"update t set n = $n", {seven}, true, "n = 7"},
        {"update t set n = -7", {}, true, "n = -7"},
        {"update t set n = +7.0", {}, true, "n = 7"},
        {"update t set n = NULL", {}, true, "n is null"},
        {"update t set s = 'it''s' ;", {}, true, "s = 'it''s'"},
        {"update select set n = 7", {}, false, nullptr},
        {"update t set where = 7", {}, false, nullptr},
        {"update t set key = 7", {}, false, "key = 7"},
        {"update t set n = 7 -- sieben", {}, false, "n = 7"},
        {"update t set /* n */ n = 7", {}, false, "n = 7"},
        {"update t set n = 7; update t set n = 8", {}, false, nullptr},
        {"update \"t\" set n = 7", {}, false, "n = 7"},
        {"update t set n = 7 where n > 0", {}, false, "n = 7"},
        {"update t set n = 3 + 4", {}, false, "n = 7"},
        {"update t set n = - 7", {}, false, "n = -7"},
        {"update t set s = 'offen", {}, false, nullptr},
        {"update t set n = 7\v", {}, true, nullptr},
        {"update sqlite_master set n = 7", {}, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SqlStatement(c.sql).wholeColumnUpdate().has_value(), c.filled);
        TempDir dir;
        dbf::createTable(dir / "t.dbf", {{"n", dbf::FieldType::Integer, 0, 0, true},
                                         {"s", dbf::FieldType::Character, 10},
                                         {"where", dbf::FieldType::Integer},
                                         {"key", dbf::FieldType::Integer}});
        DataSource source(connection(dir.path()));
        source.execute("insert into t (n, s) values (1, 'a'), (2, 'b'), (3, 'c')", {});
        for (const char* copy : {"select.dbf", "sqlite_master.dbf"})
            std::filesystem::copy_file(dir / "t.dbf", dir / copy);
        const auto before = readFile(dir / "t.dbf");
        if (c.holds) {
            EXPECT_EQ(source.execute(c.sql, c.parameters).rowsAffected, 3);
            const auto count =
                source.query(std::string("select count(*) from t where ") + c.holds, {});
            EXPECT_EQ(count.rows.at(0).at(0), dbf::Value(std::int64_t{3}));
        } else {
            EXPECT_NE(errorOf([&] { source.execute(c.sql, c.parameters); }), "(no error)");
            for (const char* file : {"t.dbf", "select.dbf", "sqlite_master.dbf"})
                EXPECT_EQ(readFile(dir / file), before) << file;
        }
    }
}
