// The tag list of structural indexes written by Visual FoxPro.
#include <gtest/gtest.h>

#include <fstream>

#include <map>
#include <set>

#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/table/Table.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::samplesDir;

TEST(CompoundIndex, ReadsTagNamesAndExpressions) {
    KIMSET_REQUIRE_SAMPLES();
    const std::vector<
        std::pair<const char*, std::map<std::string, std::pair<std::string, std::string>>>>
        cases = {
            {"infused-dbf/foxprodb/calls.CDX",
             {{"CALL_ID", {"call_id", ""}}, {"CONTACT_ID", {"contact_id", ""}}}},
            {"php-xbase/issue115.cdx",
             {{"COD", {"cod", ".NOT.DELETED()"}}, {"DENUMIRE", {"denumire", ""}}}},
            {"FoxProDatabaseExtractor/data1.DCX",
             {{"OBJECTNAME", {"str(parentid)+objecttype+lower(objectname)", "!DELETED()"}},
              {"OBJECTTYPE", {"str(parentid)+objecttype", "!DELETED()"}}}},
        };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        CompoundIndex index(samplesDir() / path);
        std::map<std::string, std::pair<std::string, std::string>> got;
        // Keyed by name, so the order of the tags in the file does not count. The comparison is of
        // whole maps: a missing tag or one too many fails as well as a wrong expression.
        for (const auto& tag : index.tags()) got[tag.name] = {tag.keyExpression, tag.forExpression};
        EXPECT_EQ(got, expected);
    }
}

TEST(CompoundIndex, EveryTagHoldsEachRecordOnce) {
    KIMSET_REQUIRE_SAMPLES();
    for (const char* path :
         {"javadbf/foxpro-xsource/payments.dbf", "javadbf/foxpro-xsource/foxref_ref.dbf",
          "go-dbase/database/expense details.dbf", "infused-dbf/foxprodb/contacts.dbf"}) {
        SCOPED_TRACE(path);
        Table t(samplesDir() / path, Table::Access::ReadOnly);
        ASSERT_NE(t.structuralIndex(), nullptr);
        for (const auto& tag : t.structuralIndex()->tags()) {
            // A tag with a FOR expression holds only the records that satisfy it, so its entries
            // need not match the record count.
            if (!tag.forExpression.empty()) continue;
            // A multiset, so that a record entered twice is counted twice instead of vanishing.
            std::multiset<std::uint32_t> records;
            t.structuralIndex()->forEachKey(
                tag.headerOffset, tag.keyLength,
                [&](const Bytes&, std::uint32_t r) { records.insert(r); });
            // Size and single counts work together: with n entries and each of 1 to n found once,
            // no entry is left over for a record number outside the table.
            EXPECT_EQ(records.size(), t.recordCount()) << tag.name;
            for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
                EXPECT_EQ(records.count(r), 1u) << tag.name;
        }
    }
}

TEST(CompoundIndex, DamagedIndexFilesAreRefused) {
    kimset::test::TempDir dir;
    KIMSET_REQUIRE_SAMPLES();
    Bytes bytes = kimset::test::readFile(samplesDir() / "infused-dbf/foxprodb/calls.CDX");
    // Root of the tag directory pointing at itself forms a cycle; out of file is out of bounds.
    for (std::uint32_t root : {0u, 0x7FFFFE00u, 3u}) {
        // A fresh copy for each root, so that the four bytes overwritten at offset 0 are the only
        // damage. 0x7FFFFE00 is a multiple of 512, so only its size is wrong; 3 lies inside the
        // file but between pages.
        Bytes copy = bytes;
        writeLE32(copy.data(), root);
        const auto path = dir / "bad.cdx";
        // The unnamed stream closes at the end of the statement, so the bytes are on file before
        // the index is opened.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(copy.data()),
                   static_cast<std::streamsize>(copy.size()));
        // Braces are needed: with parentheses the statement would declare a variable called path
        // instead of opening the file.
        EXPECT_THROW(CompoundIndex{path}, DbfError) << root;
    }
}

// A writer's index larger than is read whole is read through a handle of its
// own: only when that handle is on the file the writer holds open.
TEST(CompoundIndex, AnIndexReadBesideAWritersHandleMustBeTheFileItHolds) {
    kimset::test::TempDir dir;
    // Both files get the same size and the same zeros, so nothing but their identity can tell them
    // apart.
    const Bytes large(300 * 1024, 0);
    kimset::test::writeFile(dir / "held.cdx", large);
    kimset::test::writeFile(dir / "other.cdx", large);
    const File held(dir / "held.cdx", File::Mode::ReadOnly);
    EXPECT_NE(kimset::test::errorOf([&] {
                  CompoundIndex(held, dir / "other.cdx");
              }).find("durch eine andere Datei ersetzt"),
              std::string::npos);
    // The file it holds is read (and refused here for what it holds, zeros).
    const std::string error = kimset::test::errorOf([&] { CompoundIndex(held, dir / "held.cdx"); });
    EXPECT_EQ(error.find("ersetzt"), std::string::npos) << error;
    // An empty text would also pass the search above, so this makes sure that an error did come.
    EXPECT_FALSE(error.empty());
}
