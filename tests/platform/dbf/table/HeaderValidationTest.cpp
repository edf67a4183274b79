// Malformed files are refused with a message naming the file and the fault.
#include <gtest/gtest.h>

#include <functional>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/MemorySource.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "platform/dbf/table/TableLayout.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::errorOf;
using kimset::test::TempDir;
using kimset::test::writeFile;

namespace {

// A table of an I and a C(10) field holding two blank records (15 bytes
// each), as its bytes.
Bytes twoBlankRecords(const std::filesystem::path& path) {
    createTable(path, {{"ID", FieldType::Integer}, {"NAME", FieldType::Character, 10}});
    {
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        c.appendBlank();
        c.appendBlank();
        c.commit();
    }
    return kimset::test::readFile(path);
}

}  // namespace

TEST(HeaderValidation, MalformedTablesGiveClearErrors) {
    TempDir dir;
    const auto good = dir / "good.dbf";
    const Bytes original = twoBlankRecords(good);
    // Field descriptor 0 starts at 32, descriptor 1 at 64; terminator at 96.
    const std::vector<std::tuple<const char*, std::function<void(Bytes&)>, const char*>> cases = {
        {"empty file", [](Bytes& b) { b.clear(); }, "kürzer als ein Tabellenkopf"},
        {"truncated header", [](Bytes& b) { b.resize(40); }, "Kopflänge"},
        {"unknown version", [](Bytes& b) { b[0] = 0x7F; }, "Formatkennung 0x7F"},
        {"header longer than file", [](Bytes& b) { writeLE16(b.data() + 8, 60000); }, "Kopflänge"},
        {"record length mismatch", [](Bytes& b) { writeLE16(b.data() + 10, 30); }, "Satzlänge"},
        {"zero record length", [](Bytes& b) { writeLE16(b.data() + 10, 0); }, "Satzlänge"},
        {"unknown field type", [](Bytes& b) { b[32 + 11] = 'Z'; }, "unbekannten Typ"},
        {"wrong field offset", [](Bytes& b) { writeLE32(b.data() + 64 + 12, 2); }, "Position"},
        {"integer of length 3", [](Bytes& b) { b[32 + 16] = 3; }, "Länge"},
        {"no terminator", [](Bytes& b) { b[96] = 'X'; }, ""},
        {"nullable without _NullFlags", [](Bytes& b) { b[32 + 18] |= 0x02; }, "_NullFlags"},
        // 32 + 2 descriptors + terminator + 263 bytes of backlink = 360.
        {"header a byte short", [](Bytes& b) { writeLE16(b.data() + 8, 359); }, "Kopflänge 359"},
        {"header a byte long", [](Bytes& b) { writeLE16(b.data() + 8, 361); }, "360 erwartet"},
    };
    for (const auto& [what, mutate, expected] : cases) {
        SCOPED_TRACE(what);
        Bytes bytes = original;
        mutate(bytes);
        const auto bad = dir / "bad.dbf";
        writeFile(bad, bytes);
        try {
            Table t(bad, Table::Access::ReadOnly);
            // Anything that opens must still read safely.
            for (std::uint32_t r = 1; r <= t.recordCount(); ++r) t.readRecord(r);
            ADD_FAILURE() << "opened";
        } catch (const DbfError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("bad.dbf"), std::string::npos) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << message;
        }
    }
}

// The host appends by counting the record in the header and writing its
// bytes: meanwhile the table holds the records the file has, up to the count.
// After a change the counters are read when next asked for, and a read that
// fails then keeps those read before (the change is made all the same).
TEST(HeaderValidation, CountersReadAgainWhenAskedForKeepTheirValuesWhenThatFails) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    Bytes bytes = twoBlankRecords(path);
    const std::uint16_t headerLength = readLE16(bytes.data() + 8);
    Table t(path, Table::Access::ReadOnly);
    EXPECT_EQ(t.recordCount(), 2u);
    bytes.resize(headerLength + 3 * 15, ' ');  // the host appends a record
    writeLE32(bytes.data() + 4, 3);
    writeFile(path, bytes);
    t.refreshWhenAsked();
    EXPECT_EQ(t.recordCount(), 3u);
    EXPECT_EQ(t.readRecord(3).size(), 15u);
    writeLE32(bytes.data() + 4, 5);  // now cut short
    writeFile(path, bytes);
    t.refreshWhenAsked();
    EXPECT_EQ(t.recordCount(), 3u);
    t.refreshWhenAsked();
    EXPECT_THROW(t.readRecord(4), DbfError);
}

TEST(HeaderValidation, RecordsCountedButNotYetInTheFileAreNotRead) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    const Bytes original = twoBlankRecords(path);
    const std::uint16_t headerLength = readLE16(original.data() + 8);
    {
        Bytes appending(original.begin(), original.begin() + headerLength + 2 * 15);
        appending.resize(appending.size() + 7, ' ');  // half the host's record written
        writeLE32(appending.data() + 4, 3);
        writeFile(path, appending);
        Table t(path, Table::Access::ReadOnly);
        EXPECT_EQ(t.recordCount(), 2u);
        for (std::uint32_t r = 1; r <= t.recordCount(); ++r) t.readRecord(r);
        // The host's record is whole now: three are read.
        appending.resize(headerLength + 3 * 15, ' ');
        writeFile(path, appending);
        t.refresh();
        EXPECT_EQ(t.recordCount(), 3u);
        // Cut short afterwards: more missing than one append leaves.
        writeLE32(appending.data() + 4, 5);
        writeFile(path, appending);
        EXPECT_EQ(errorOf([&] { t.refresh(); }),
                  "Die Tabelle „" + pathText(path) +
                      "“ ist beschädigt: ihr Kopf zählt 5 Datensätze, die Datei enthält nur 3.");
    }
    for (const std::uint32_t count : {4u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        Bytes cut(original.begin(), original.begin() + headerLength + 2 * 15);
        writeLE32(cut.data() + 4, count);
        writeFile(path, cut);
        EXPECT_EQ(errorOf([&] { Table(path, Table::Access::ReadOnly); }),
                  "Die Tabelle „" + pathText(path) + "“ ist beschädigt: ihr Kopf zählt " +
                      std::to_string(count) + " Datensätze, die Datei enthält nur 2.");
    }
    // Fewer counted than held: the count holds (the rest is the end mark or the host's).
    Bytes fewer = original;
    writeLE32(fewer.data() + 4, 1);
    writeFile(path, fewer);
    EXPECT_EQ(Table(path, Table::Access::ReadOnly).recordCount(), 1u);
}

// Some writers mark a table as Visual FoxPro's but leave the database
// backlink out, the records right after the terminator: read as they lie.
TEST(HeaderValidation, AVisualFoxProHeaderWithoutBacklinkIsRead) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    createTable(path, {{"ID", FieldType::Integer}, {"NAME", FieldType::Character, 10}});
    {
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        c.setValue(c.appendBlank(), *t.findField("ID"), std::int64_t{42});
        c.commit();
    }
    Bytes bytes = kimset::test::readFile(path);
    const std::size_t terminator = 32 + 2 * 32;  // the header's end mark
    ASSERT_EQ(bytes[terminator], 0x0D);
    bytes.erase(bytes.begin() + terminator + 1, bytes.begin() + terminator + 1 + 263);
    writeLE16(bytes.data() + 8, terminator + 1);
    writeFile(path, bytes);
    const Table t(path, Table::Access::ReadOnly);
    ASSERT_EQ(t.recordCount(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(t.value(t.readRecord(1), *t.findField("ID"))), 42);
}

TEST(HeaderValidation, MissingFileAndDirectoryAreNamed) {
    TempDir dir;
    EXPECT_THROW(Table(dir / "nope.dbf", Table::Access::ReadOnly), DbfError);
    try {
        Table t(dir.path(), Table::Access::ReadOnly);
        FAIL();
    } catch (const DbfError& e) {
        EXPECT_NE(std::string(e.what()).find("Verzeichnis"), std::string::npos);
    }
}

// The OS seam words system errors in German and names the file.
TEST(HeaderValidation, SystemErrorsAreGivenInGerman) {
    TempDir dir;
    writeFile(dir / "plain", Bytes{1});
    const std::vector<std::tuple<const char*, std::function<void()>, const char*>> cases = {
        {"missing folder", [&] { File(dir / "fehlt" / "x.dbf", File::Mode::Create); },
         "kann nicht angelegt werden: die Datei oder ein Verzeichnis auf dem Weg dorthin fehlt."},
        {"exists", [&] { File(dir / "plain", File::Mode::CreateNew); }, "die Datei gibt es schon."},
        {"folder for writing", [&] { File(dir.path(), File::Mode::ReadWrite); },
         "ist ein Verzeichnis, keine Datei."},
        {"file as folder", [&] { File(dir / "plain" / "x.dbf", File::Mode::ReadOnly); },
         "ein Teil des Pfades ist kein Verzeichnis."},
        {"disk full",
         [&] {
             File full("/dev/full", File::Mode::ReadWrite);
             full.writeExact(0, "x", 1);
         },
         "„/dev/full“ kann nicht geschrieben werden: der Datenträger ist voll."},
    };
    for (const auto& [what, action, expected] : cases) {
        SCOPED_TRACE(what);
        const std::string message = kimset::test::errorOf(action);
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
}

TEST(HeaderValidation, DamagedDateTimesReadEmpty) {
    // Day numbers 0 and 2^31-1, each with a time that rounds up into the next day.
    Bytes table = emptyTableBytes({{"T", FieldType::DateTime}});
    table.pop_back();  // the end-of-file mark follows the records
    const std::vector<std::uint32_t> days = {0, 0x7FFFFFFF};
    for (const std::uint32_t day : days) {
        Bytes record(1 + 8, ' ');
        writeLE32(record.data() + 1, day);
        writeLE32(record.data() + 5, 86'399'999);
        table.insert(table.end(), record.begin(), record.end());
    }
    table.push_back(dbfLayout::kEndOfFile);
    writeLE32(table.data() + dbfLayout::kRecordCount, static_cast<std::uint32_t>(days.size()));
    const Table t(std::make_unique<MemorySource>(table, "t.dbf"), "t.dbf");
    for (std::uint32_t r = 1; r <= days.size(); ++r)
        EXPECT_EQ(std::get<DateTime>(t.value(t.readRecord(r), *t.findField("T"))), DateTime{}) << r;
}
