// SQL on a data directory through the provider.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "DemoData.h"
#include "dbf/File.h"
#include "dbf/Table.h"
#include "dbf/TableChange.h"
#include "dbf/TableCreator.h"
#include "dbf/Text.h"
#include "provider/ConnectionString.h"
#include "provider/DataSource.h"
#include "provider/ProviderError.h"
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
        {"Provider=SQLOLEDB;Data Source=" + dir.path().string(), "Provider „SQLOLEDB“ ist nicht bekannt"},
        {"Data Source=" + dir.path().string(), "Provider „“"},
        {"Provider=VFPOLEDB.1;Data Source=;Mode=ReadWrite", "kein Datenverzeichnis"},
        {"Provider=VFPOLEDB.1;Mode=ReadWrite", "kein Datenverzeichnis"},
        {connection(dir / "fehlt"), "„" + (dir / "fehlt").string() + "“ wurde nicht gefunden"},
        {connection(file), "wurde nicht gefunden"},
        {connection(dir.path(), ";Collating Sequence=GENERAL"), "Sortierfolge „GENERAL“"},
        {connection(dir.path(), ";Mode=Sometimes"), "Zugriffsmodus"},
        {connection(dir.path(), ";Deleted=vielleicht"), "Deleted"},
        {"Provider=VFPOLEDB.1;Data Source=Y:\\Tarvo114\\Data;Mode=ReadWrite;Collating Sequence=MACHINE;",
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
        {"select acc_nummer from kom_acc", "Spalte „acc_nummer“"},
        {"selec * from kom_acc", "fehlerhaft"},
        {"select 1; delete from kom_acc", "nur eine SQL-Anweisung"},
        {"update kom_acc set acc_cmid = 'viel'", "Zahl"},
        {"update kom_acc set acc_id = 5", "automatisch hochgezählt"},
        {"update kom_acc set acc_mail = ?", "Parameter"},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(sql);
        const std::string message = errorOf([&] { source.execute(sql, {}); });
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
    EXPECT_EQ(cmids(source), (std::vector<std::int64_t>{1, 2}));
}

TEST(DataSource, SelectUpdateInsertDelete) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(3));
    DataSource source(connection(dir.path()));
    EXPECT_EQ(source.parameterCount("update KOM_ACC set acc_cmid = ? where acc_id > ?"), 2);
    EXPECT_EQ(source.execute("update KOM_ACC set acc_cmid = ? where acc_id > ?", {std::int64_t{-7}, std::int64_t{1}})
                  .rowsAffected,
              2);
    EXPECT_EQ(cmids(source), (std::vector<std::int64_t>{1, -7, -7}));
    const auto inserted = source.execute("insert into kom_acc (acc_mail, acc_cmid) values (?, 9)", {std::string("neu@x")});
    EXPECT_EQ(inserted.lastRecord, 4);
    EXPECT_EQ(source.execute("delete from kom_acc where acc_cmid = -7", {}).rowsAffected, 2);
    const auto rows = source.query("select acc_id, acc_mail, acc_cmid from kom_acc", {});
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[1], (std::vector<dbf::Value>{std::int64_t{4}, std::string("neu@x"), std::int64_t{9}}));
    // Deleted rows are only marked: with Deleted=false they are visible and were not updated.
    DataSource all(connection(dir.path(), ";Deleted=false"));
    EXPECT_EQ(cmids(all), (std::vector<std::int64_t>{1, -7, -7, 9}));
    EXPECT_EQ(source.execute("update kom_acc set acc_cmid = 5", {}).rowsAffected, 2);
    EXPECT_EQ(cmids(all), (std::vector<std::int64_t>{5, -7, -7, 5}));
}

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
        for (const char* code : {"a", "bb", "ccc", "d"}) c.setValue(c.appendBlank(), t.fields()[0], std::string(code));
        c.commit();
    }
    const auto before = readFile(path);
    DataSource source(connection(dir.path()));
    // The third row would become four characters long.
    const std::string message = errorOf([&] { source.execute("update codes set code = code || 'x'", {}); });
    EXPECT_NE(message.find("passt nicht"), std::string::npos) << message;
    EXPECT_EQ(readFile(path), before);
}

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
    const std::string message = errorOf([&] { source.execute("update kom_acc set acc_cmid = 4", {}); });
    ::close(stop[1]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_NE(message.find("Tabelle „kom_acc“"), std::string::npos) << message;
    EXPECT_NE(message.find("gesperrt"), std::string::npos) << message;
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);

    KIMSET_REQUIRE_SAMPLES();
    kimset::test::copySample("infused-dbf/foxprodb/types.dbf", dir.path());
    kimset::test::copySample("infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", dir.path());
    const std::string keyed = errorOf([&] { source.execute("update types set contact_type_id = 3", {}); });
    EXPECT_NE(keyed.find("TYPE_ID"), std::string::npos) << keyed;
}

TEST(DataSource, DatabaseContainerGivesLongNames) {
    KIMSET_REQUIRE_SAMPLES();
    DataSource source(connection(kimset::test::samplesDir() / "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC"));
    const auto rows = source.query("select contact_type_id from types", {});
    EXPECT_EQ(rows.columns, std::vector<std::string>{"contact_type_id"});
    EXPECT_EQ(rows.rows.size(), 2u);
    DataSource plain(connection(kimset::test::samplesDir() / "go-dbase/database"));
    EXPECT_EQ(plain.query("select * from \"expense categories\"", {}).rows.size(), 5u);
}

TEST(DataSource, OnlySingleTableScansCanBeChanged) {
    TempDir dir;
    demo::createKomAcc(dir.path(), {{"a@x", 1}, {"a@x", 1}, {"b@x", 2}});
    DataSource source(connection(dir.path()));
    const auto list = source.query("select acc_mail, acc_cmid from kom_acc", {});
    ASSERT_TRUE(list.updatable());
    EXPECT_EQ(list.sourceColumns, (std::vector<std::string>{"acc_mail", "acc_cmid"}));
    ASSERT_EQ(list.identities.size(), 3u);
    EXPECT_EQ(list.identities[0].record, 1);
    EXPECT_EQ(list.identities[1].record, 2);  // equal rows keep their own records
    EXPECT_EQ(list.identities[2].record, 3);
    EXPECT_FALSE(source.query("select acc_mail from kom_acc order by acc_cmid desc", {}).updatable());
    EXPECT_FALSE(source.query("select count(*) from kom_acc", {}).updatable());
    EXPECT_FALSE(source.query("select acc_cmid + 1 from kom_acc", {}).updatable());
    EXPECT_FALSE(source.query("select a.acc_mail from kom_acc a, kom_acc b", {}).updatable());
    EXPECT_TRUE(source.query("select acc_mail from kom_acc where acc_cmid = 1", {}).updatable());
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
