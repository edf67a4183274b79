// The connect and update actions, their states and failures.
#include <gtest/gtest.h>

#include <fstream>

#include "maintenance/AccountMaintenance.h"
#include "maintenance/DataDirectoryMaintenance.h"
#include "maintenance/EConvertError.h"
#include "platform/data/TADOConnection.h"
#include "platform/data/TADOQuery.h"
#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/change/Journal.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/os/FileSystem.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using namespace kimset;
using namespace kimset::maintenance;
using kimset::test::errorOf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

// The window's three data components with their stored settings.
struct Components {
    data::TADOConnection vais;
    data::TADOQuery q1ais{&vais};
    Components() { vais.setConnectionString(kDefaultConnectionString); }
};

std::vector<dbf::Value> storedCmids(const std::filesystem::path& dir) {
    dbf::Table t(dir / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    std::vector<dbf::Value> out;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
        out.push_back(t.value(t.readRecord(r), *t.findField("ACC_CMID")));
    return out;
}

}  // namespace

TEST(AccountMaintenance, ConnectionStringKeepsOrdinaryPathsAsTyped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/tarvo/data", "/srv/tarvo/data"},
        {"Y:\\Tarvo114\\Data\\", "Y:\\Tarvo114\\Data\\"},
        {"", ""},
        {"/Praxis Müller/Daten", "/Praxis Müller/Daten"},
        {"/a;Mode=Read", "\"/a;Mode=Read\""},
        {" /lead ", " /lead "},
        {"/it's", "\"/it's\""},
    };
    for (const auto& [directory, written] : cases)
        EXPECT_EQ(buildConnectionString(directory),
                  "Provider=VFPOLEDB.1;Data Source=" + written +
                      ";Mode=ReadWrite;Collating Sequence=MACHINE");
    // The index check only reads; the stored default ends with ";".
    EXPECT_EQ(
        buildConnectionString("/srv/tarvo/data", AccessMode::Read),
        "Provider=VFPOLEDB.1;Data Source=/srv/tarvo/data;Mode=Read;Collating Sequence=MACHINE");
    EXPECT_EQ(kDefaultConnectionString,
              "Provider=VFPOLEDB.1;Data Source=Y:\\Tarvo114\\Data;Mode=ReadWrite;Collating "
              "Sequence=MACHINE;");
}

TEST(AccountMaintenance, ConnectListUpdateRoad) {
    TempDir dir;
    const auto data = dir / "Praxis Müller; Daten";
    demo::createKomAcc(data, demo::sampleAccounts(4));
    Components c;
    // Initial: nothing open, no statement.
    EXPECT_FALSE(c.vais.connected());
    EXPECT_FALSE(c.q1ais.active());
    EXPECT_TRUE(c.q1ais.sql().empty());

    connectAndList(c.vais, c.q1ais, data.string());
    EXPECT_TRUE(c.vais.connected());
    ASSERT_TRUE(c.q1ais.active());
    EXPECT_EQ(c.q1ais.sqlText(), std::string(kListStatement) + "\r\n");
    EXPECT_EQ(c.q1ais.fieldName(0), "acc_mail");
    EXPECT_EQ(c.q1ais.fieldName(1), "acc_cmid");
    EXPECT_EQ(c.q1ais.recordCount(), 4);

    const auto before = readFile(data / "kom_acc.dbf");
    setClientModuleNumber(c.q1ais, "$FFFFFFFF");
    // Written: connection and query closed, the update statement kept.
    EXPECT_FALSE(c.vais.connected());
    EXPECT_FALSE(c.q1ais.active());
    EXPECT_EQ(c.q1ais.sqlText(), std::string(kUpdateStatement) + "\r\n");
    EXPECT_EQ(storedCmids(data), std::vector<dbf::Value>(4, std::int64_t{-1}));
    // Only acc_cmid bytes and the header date changed.
    dbf::Table t(data / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    const dbf::Field& cmid = *t.findField("ACC_CMID");
    for (auto at : kimset::test::differingOffsets(before, readFile(data / "kom_acc.dbf"))) {
        const auto inRecord = (at - t.headerLength()) % t.recordLength();
        EXPECT_TRUE((at >= 1 && at <= 3) || (at >= t.headerLength() && inRecord >= cmid.offset &&
                                             inRecord < cmid.offset + 4u))
            << at;
    }
    // A second click writes again; a reconnect lists the new numbers.
    setClientModuleNumber(c.q1ais, "1");
    setClientModuleNumber(c.q1ais, "1");
    connectAndList(c.vais, c.q1ais, data.string());
    EXPECT_EQ(c.q1ais.value(3, 1), dbf::Value(std::int64_t{1}));
}

TEST(AccountMaintenance, FailuresLeaveTheStatesThePartsDescribe) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto before = readFile(dir / "kom_acc.dbf");
    Components c;

    // Before any connect the stored default is in force.
    EXPECT_NE(errorOf([&] { setClientModuleNumber(c.q1ais, "5"); }).find("Y:\\Tarvo114\\Data"),
              std::string::npos);

    connectAndList(c.vais, c.q1ais, dir.path().string());
    ASSERT_TRUE(c.q1ais.active());
    // A text that is not a number: steps 1 and 2 done, nothing written.
    try {
        setClientModuleNumber(c.q1ais, "");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'''' ist kein gültiger Integer-Wert");
    }
    EXPECT_FALSE(c.q1ais.active());
    EXPECT_EQ(c.q1ais.sqlText(), std::string(kUpdateStatement) + "\r\n");
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);

    // A missing directory: the list shown before is gone, nothing reopened.
    connectAndList(c.vais, c.q1ais, dir.path().string());
    const auto missing = (dir / "fehlt").string();
    EXPECT_NE(errorOf([&] { connectAndList(c.vais, c.q1ais, missing); }).find(missing),
              std::string::npos);
    EXPECT_FALSE(c.q1ais.active());
    EXPECT_FALSE(c.vais.connected());

    // A directory without kom_acc.
    std::filesystem::create_directory(dir / "leer");
    EXPECT_NE(
        errorOf([&] { connectAndList(c.vais, c.q1ais, (dir / "leer").string()); }).find("kom_acc"),
        std::string::npos);
    EXPECT_FALSE(c.q1ais.active());

    // An empty field is handed on as it is; the provider answers.
    EXPECT_NE(errorOf([&] { connectAndList(c.vais, c.q1ais, ""); }).find("Datenverzeichnis"),
              std::string::npos);
}

// A directory the user names in any form a path has reaches the table at any
// length: 400 characters, with an index and the journal beside the table; on
// Windows also in the \\?\ form, of a long and of a short path.
TEST(AccountMaintenance, ListsAndUpdatesThroughEveryFormOfAPathAtAnyLength) {
    TempDir dir;
    const auto deep = [&dir](const std::string& top) {
        auto path = dir / top;
        while (dbf::pathText(path).size() < 400) path /= u8"Verzeichnis der Praxis Müller";
        std::filesystem::create_directories(path);
        return path;
    };
    const auto plain = deep("a");
    std::vector<std::pair<std::filesystem::path, std::string>> forms{{plain, dbf::pathText(plain)}};
#ifdef _WIN32
    const auto extended = deep("b");
    forms.push_back({extended, "\\\\?\\" + dbf::pathText(extended)});
    std::filesystem::create_directory(dir / "kurz");
    forms.push_back({dir / "kurz", "\\\\?\\" + dbf::pathText(dir / "kurz")});
#endif
    for (const auto& [data, text] : forms) {
        SCOPED_TRACE(text);
        demo::createKomAcc(data, demo::sampleAccounts(3), demo::ClientModuleColumn::Integer, true);
        Components c;
        connectAndList(c.vais, c.q1ais, text);
        EXPECT_EQ(c.q1ais.recordCount(), 3);
        setClientModuleNumber(c.q1ais, "42");
        EXPECT_EQ(storedCmids(data), std::vector<dbf::Value>(3, std::int64_t{42}));
        for (const auto& report : checkIndexes(text, "kom_acc")) {
            EXPECT_FALSE(report.problem) << report.problem.value_or("");
            for (const auto& tag : report.tags)
                EXPECT_EQ(tag.state, TagFinding::State::Consistent) << tag.detail;
        }
        EXPECT_EQ(dbf::nameKind(dbf::Journal::pathFor(data / "kom_acc.dbf")),
                  dbf::EntryKind::Missing);
    }
}

TEST(AccountMaintenance, UpdateWorksOnEveryColumnLayoutAndSkipsDeletedRows) {
    for (auto layout : {demo::ClientModuleColumn::Integer, demo::ClientModuleColumn::Numeric,
                        demo::ClientModuleColumn::NullableInteger}) {
        TempDir dir;
        demo::createKomAcc(dir.path(), demo::sampleAccounts(3), layout);
        {
            dbf::Table t(dir / "kom_acc.dbf", dbf::Table::Access::ReadWrite);
            dbf::TableChange change(t);
            change.setDeleted(2, true);
            change.commit();
        }
        Components c;
        connectAndList(c.vais, c.q1ais, dir.path().string());
        EXPECT_EQ(c.q1ais.recordCount(), 2);
        setClientModuleNumber(c.q1ais, "-3");
        EXPECT_EQ(storedCmids(dir.path()),
                  (std::vector<dbf::Value>{std::int64_t{-3}, std::int64_t{2}, std::int64_t{-3}}));
    }
    TempDir empty;
    demo::createKomAcc(empty.path(), {});
    Components c;
    connectAndList(c.vais, c.q1ais, empty.path().string());
    EXPECT_EQ(c.q1ais.recordCount(), 0);
    EXPECT_NO_THROW(setClientModuleNumber(c.q1ais, "1"));
}

// Visual FoxPro writes the collation active when a tag was made into every
// tag, numeric ones too; German hosts often work under GENERAL. The number's
// key is the same in every collation, so the update goes through.
TEST(AccountMaintenance, UpdateGoesThroughATagOnTheNumberMadeUnderGeneral) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(20),
                       demo::ClientModuleColumn::NullableInteger, true);
    const auto path = dir / "kom_acc.dbf";
    int renamed = 0;
    {
        dbf::Table t(path, dbf::Table::Access::ReadOnly);
        std::fstream f(t.structuralIndexPath(), std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& tag : t.structuralIndex()->tags()) {
            if (dbf::KeyExpression(tag.keyExpression, t).yieldsText()) continue;
            f.seekp(static_cast<std::streamoff>(tag.headerOffset + dbf::cdx::kCollation));
            f.write("GENERAL", 8);
            ++renamed;
        }
    }
    EXPECT_EQ(renamed, 2);  // acc_id and acc_cmid
    Components c;
    connectAndList(c.vais, c.q1ais, dir.path().string());
    setClientModuleNumber(c.q1ais, "42");
    EXPECT_EQ(storedCmids(dir.path()), std::vector<dbf::Value>(20, std::int64_t{42}));
    dbf::Table t(path, dbf::Table::Access::ReadOnly);
    for (const auto& tag : t.structuralIndex()->tags()) {
        if (tag.name == "ACC_CMID") {
            EXPECT_EQ(tag.collation, "GENERAL");
        }
    }
    const auto problem = dbf::verifyStructuralIndex(t);
    EXPECT_FALSE(problem) << *problem;
}

TEST(AccountMaintenance, ANumberThatDoesNotFitTheColumnIsRefused) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2), demo::ClientModuleColumn::Numeric);
    const auto before = readFile(dir / "kom_acc.dbf");
    Components c;
    connectAndList(c.vais, c.q1ais, dir.path().string());
    // N(10) holds -2147483648 (11 characters) only in part.
    EXPECT_NE(errorOf([&] { setClientModuleNumber(c.q1ais, "-2147483648"); }).find("passt nicht"),
              std::string::npos);
    EXPECT_EQ(readFile(dir / "kom_acc.dbf"), before);
}

TEST(AccountMaintenance, UpdateKeepsAnIndexOnTheClientModuleNumberRight) {
    TempDir dir;
    // Tags on acc_id, UPPER(acc_mail) and acc_cmid itself.
    demo::createKomAcc(dir.path(), demo::sampleAccounts(500),
                       demo::ClientModuleColumn::NullableInteger, true);
    const auto path = dir / "kom_acc.dbf";
    Components c;
    connectAndList(c.vais, c.q1ais, dir.path().string());
    setClientModuleNumber(c.q1ais, "42");
    EXPECT_EQ(storedCmids(dir.path()), std::vector<dbf::Value>(500, std::int64_t{42}));
    dbf::Table t(path, dbf::Table::Access::ReadOnly);
    const auto problem = dbf::verifyStructuralIndex(t);
    EXPECT_FALSE(problem) << *problem;
}
