// Damaged and planted files beside a table, and the host writing after our
// crash: each case ends with nothing changed or everything right, and a
// refusal says why in German.
#include <gtest/gtest.h>
#include "dbf/DbfError.h"
#include "dbf/change/Journal.h"
#include "dbf/change/TableChange.h"
#include "dbf/change/TableOpener.h"
#include "dbf/index/CdxLayout.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/index/IndexCreator.h"
#include "dbf/os/File.h"
#include "dbf/table/Table.h"
#include "dbf/table/TableCreator.h"
#include "support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::errorOf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

// acc.dbf with `rows` records (MAIL "m<i>", CMID i), with tags on CMID and MAIL.
std::filesystem::path makeTable(const std::filesystem::path& dir, int rows, bool indexed,
                                const std::string& name = "acc.dbf") {
    const auto path = dir / name;
    createTable(path, {{"MAIL", FieldType::Character, 20}, {"CMID", FieldType::Integer}});
    {
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (int i = 1; i <= rows; ++i) {
            const auto r = c.appendBlank();
            c.setValue(r, *t.findField("MAIL"), "m" + std::to_string(i));
            c.setValue(r, *t.findField("CMID"), std::int64_t{i});
        }
        c.commit();
    }
    if (indexed) createStructuralIndex(path, {{"CMID", "cmid", ""}, {"MAIL", "UPPER(mail)", ""}});
    return path;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    File f(path, File::Mode::Create);
    f.writeExact(0, bytes.data(), bytes.size());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// A tag directory that cannot be read whole is a damaged index, never an
// index without tags: nothing opens, nothing is written.
TEST(HostileFiles, ADamagedTagDirectoryIsRefused) {
    TempDir dir;
    const auto path = makeTable(dir.path(), 3, true);
    const auto cdx = dir / "acc.cdx";
    const Bytes table = readFile(path), index = readFile(cdx);
    std::uint32_t tagHeader = 0;
    {
        const Table t(path, Table::Access::ReadOnly);
        tagHeader = t.structuralIndex()->tags().front().headerOffset;
    }
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> damages = {
        {"root at a tag's header",
         [&](Bytes& b) { writeLE32(b.data() + cdx::kRootNode, tagHeader); }},
        {"root in the file header", [](Bytes& b) { writeLE32(b.data() + cdx::kRootNode, 512); }},
        {"key length 0", [](Bytes& b) { writeLE16(b.data() + cdx::kKeyLength, 0); }},
        {"key length 200", [](Bytes& b) { writeLE16(b.data() + cdx::kKeyLength, 200); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        Bytes damaged = index;
        damage(damaged);
        writeFile(cdx, damaged);
        const std::string error = errorOf([&] {
            Table t = TableOpener::open(path, Table::Access::ReadWrite);
            TableChange c(t);
            c.setColumn(*t.findField("CMID"), std::int64_t{9});
            c.commit();
        });
        EXPECT_TRUE(contains(error, "acc.cdx“ ist beschädigt")) << error;
        EXPECT_EQ(readFile(path), table);
        EXPECT_EQ(readFile(cdx), damaged);
    }
}

// A tag whose root points at its own header: a change to its field would
// build the new tree over that header. The damage is found before anything
// is written, and the check reports it.
TEST(HostileFiles, ATagWhoseTreeIsDamagedIsFoundBeforeAnythingIsWritten) {
    TempDir dir;
    const auto path = makeTable(dir.path(), 4, true);
    const auto cdx = dir / "acc.cdx";
    Bytes index = readFile(cdx);
    {
        const Table t(path, Table::Access::ReadOnly);
        for (const auto& tag : t.structuralIndex()->tags())
            if (tag.name == "CMID") writeLE32(index.data() + tag.headerOffset, tag.headerOffset);
    }
    writeFile(cdx, index);
    const Bytes table = readFile(path);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    const auto checked = verifyStructuralIndex(t);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(contains(*checked, "Wurzel des Tags CMID im Kopfbereich")) << *checked;
    for (bool whole : {true, false}) {
        TableChange c(t);
        if (whole)
            c.setColumn(*t.findField("CMID"), std::int64_t{9});
        else
            c.setValue(2, *t.findField("CMID"), std::int64_t{9});
        const std::string error = errorOf([&] { c.commit(); });
        EXPECT_TRUE(contains(error, "ist beschädigt: Wurzel des Tags CMID")) << error;
        EXPECT_EQ(readFile(path), table);
        EXPECT_EQ(readFile(cdx), index);
        EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
    }
}
