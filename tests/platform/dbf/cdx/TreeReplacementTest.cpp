// Rebuilt tags go into free and new pages; the replaced ones join the free
// list, and the file stops growing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/cdx/TreeReplacement.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/index/IndexEntry.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::expectFreeListApart;
using kimset::test::freeList;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

// The tag's trees, the tag headers and the file header are all in use; the
// free list holds none of them and no page twice; every tag agrees with the table.
void expectSoundLayout(const std::filesystem::path& table) {
    const Table t(table, Table::Access::ReadOnly);
    const auto problem = verifyStructuralIndex(t);
    EXPECT_FALSE(problem) << *problem;
    expectFreeListApart(readFile(t.structuralIndexPath()), *t.structuralIndex());
}

struct Accounts {
    TempDir dir;
    std::filesystem::path path = dir / "acc.dbf";

    explicit Accounts(int rows) {
        createTable(path, {{"ID", FieldType::Integer}, {"NAME", FieldType::Character, 20}});
        {
            Table t = TableOpener::open(path, Table::Access::ReadWrite);
            TableChange c(t);
            for (int i = 0; i < rows; ++i) {
                const auto r = c.appendBlank();
                c.setValue(r, *t.findField("ID"), std::int64_t{(i * 7919) % 3001});
                c.setValue(r, *t.findField("NAME"), "name " + std::to_string(i % 97));
            }
            c.commit();
        }
        createStructuralIndex(path, {{"ID", "id", ""}, {"NAME", "UPPER(name)", ""}});
    }
    std::filesystem::path cdx() const { return dir / "acc.cdx"; }
    void setNames(const std::string& name) {
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        ColumnFill c(t, *t.findField("NAME"), name);
        c.commit();
    }
};

}  // namespace

TEST(TreeReplacement, RepeatedChangesReuseTheFreedPagesAndTheFileStopsGrowing) {
    Accounts a(3000);
    // An append rebuilds both tags in one change; a fill only NAME's. (With
    // more records marked than an edit in place takes: those are not rebuilt.)
    const auto append = [&](int id) {
        Table t = TableOpener::open(a.path, Table::Access::ReadWrite);
        TableChange c(t);
        c.setValue(c.appendBlank(), *t.findField("ID"), std::int64_t{id});
        c.setDeleted(t.recordCount(), true);
        for (std::uint32_t r = 1; r <= 20; ++r) c.setDeleted(r, t.recordData(r)[0] != '*');
        c.commit();
    };
    const auto before = std::filesystem::file_size(a.cdx());
    append(-1);
    expectSoundLayout(a.path);
    const auto afterOne = std::filesystem::file_size(a.cdx());
    EXPECT_GT(afterOne, before);  // the first rebuild finds no free page
    EXPECT_FALSE(freeList(readFile(a.cdx())).empty());
    for (int i = 0; i < 8; ++i) {
        if (i % 3 == 2)
            append(i);
        else
            a.setNames("name " + std::to_string(i));
        expectSoundLayout(a.path);
        EXPECT_EQ(std::filesystem::file_size(a.cdx()), afterOne) << "after change " << i;
    }
}

TEST(TreeReplacement, EveryStepLeavesTreesAndAFreeListAnotherProgramCanFollow) {
    Accounts a(3000);
    a.setNames("first");  // now there is a free list to take from
    const Bytes original = readFile(a.cdx());
    for (std::size_t steps = 0; steps <= TreeReplacement::kStepCount; ++steps) {
        {
            File cdx(a.cdx(), File::Mode::ReadWrite);
            cdx.writeExact(0, original.data(), original.size());
            cdx.truncate(original.size());
            const Table t(a.path, Table::Access::ReadOnly);
            TreeReplacement rebuild(cdx, *t.structuralIndex());
            for (const auto& tag : t.structuralIndex()->tags()) {
                std::uint8_t filler = 0;
                const IndexKeys keys = expectedKeys(t, tag, &filler);
                rebuild.addTag(tag, keys, filler);
            }
            rebuild.finish();
            rebuild.apply(cdx, 0, steps);
        }
        SCOPED_TRACE("after " + std::to_string(steps) + " steps");
        expectSoundLayout(a.path);
    }
}

TEST(TreeReplacement, AFreeListThatLeadsAstrayIsLeftAlone) {
    struct Case {
        const char* what;
        std::uint32_t (*link)(const Table& t, std::uint32_t head);  // the first free page's link
    };
    const Case cases[] = {
        {"into a tree",
         [](const Table& t, std::uint32_t) {
             return t.structuralIndex()->treePages(t.structuralIndex()->tags()[0].headerOffset)[0];
         }},
        {"in a circle", [](const Table&, std::uint32_t head) { return head; }},
        {"beyond the end", [](const Table&, std::uint32_t) { return 0x7FFFFE00u; }},
        {"between pages", [](const Table&, std::uint32_t head) { return head + 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Accounts a(1000);
        a.setNames("first");
        std::uint32_t head = 0;
        {
            const Table t(a.path, Table::Access::ReadOnly);
            File cdx(a.cdx(), File::Mode::ReadWrite);
            head = readLE32(cdx.read(cdx::kFreeList, 4).data());
            Bytes link(4);
            writeLE32(link.data(), c.link(t, head));
            cdx.writeExact(head, link.data(), link.size());
        }
        const Bytes damaged = readFile(a.cdx());
        a.setNames("second");
        const Bytes after = readFile(a.cdx());
        EXPECT_EQ(readLE32(after.data() + cdx::kFreeList), head);
        EXPECT_EQ(readLE32(after.data() + head), readLE32(damaged.data() + head));
        EXPECT_GT(after.size(), damaged.size());  // new pages only
        const Table t(a.path, Table::Access::ReadOnly);
        const auto problem = verifyStructuralIndex(t);
        EXPECT_FALSE(problem) << *problem;
    }
}

// Damaged indexes: a tag the change leaves alone that shares the rebuilt
// tag's tree keeps every page of it; one whose tree cannot be walked stops
// the change before anything is written.
TEST(TreeReplacement, PagesAnotherTreeMayReachAreNeverFreed) {
    for (const bool walkable : {true, false}) {
        SCOPED_TRACE(walkable ? "a shared tree" : "a tree that cannot be walked");
        TempDir dir;
        const auto path = dir / "t.dbf";
        createTable(path,
                    {{"NAME", FieldType::Character, 20}, {"OTHER", FieldType::Character, 20}});
        {
            Table t(path, Table::Access::ReadWrite);
            TableChange c(t);
            for (int i = 0; i < 2000; ++i) {
                const std::uint32_t r = c.appendBlank();
                c.setValue(r, *t.findField("NAME"), "n" + std::to_string(i));
                c.setValue(r, *t.findField("OTHER"), "o" + std::to_string(i));
            }
            c.commit();
        }
        createStructuralIndex(path, {{"UP", "UPPER(name)", ""}, {"LOW", "LOWER(other)", ""}});
        std::uint32_t lowHeader = 0;
        std::vector<std::uint32_t> shared;
        {
            const Table t(path, Table::Access::ReadOnly);
            for (const auto& tag : t.structuralIndex()->tags()) {
                if (tag.name == "LOW") lowHeader = tag.headerOffset;
                if (tag.name == "UP") shared = t.structuralIndex()->treePages(tag.headerOffset);
            }
        }
        // LOW's root: UP's root (a tree of the same key length), or one of
        // UP's leaves (no root).
        Bytes cdx = readFile(dir / "t.cdx");
        writeLE32(cdx.data() + lowHeader + cdx::kRootNode,
                  walkable ? shared.front() : shared.back());
        std::ofstream(dir / "t.cdx", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(cdx.data()),
                   static_cast<std::streamsize>(cdx.size()));
        const Bytes table = readFile(path);
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        c.setValue(1, *t.findField("NAME"), std::string("zz"));
        if (!walkable) {
            EXPECT_NE(kimset::test::errorOf([&] { c.commit(); }).find("ist beschädigt"),
                      std::string::npos);
            EXPECT_EQ(readFile(path), table);
            EXPECT_EQ(readFile(dir / "t.cdx"), cdx);
            continue;
        }
        c.commit();
        const Bytes after = readFile(dir / "t.cdx");
        const auto free = freeList(after);
        for (const std::uint32_t page : shared) {
            EXPECT_EQ(std::count(free.begin(), free.end(), page), 0) << "page " << page;
            EXPECT_TRUE(std::equal(cdx.begin() + page, cdx.begin() + page + cdx::kPageSize,
                                   after.begin() + page))
                << "page " << page;
        }
    }
}

KIMSET_HELPER_ACTION(CrashTakingFreePages) {
    return kimset::test::crashOnceApplied(pathFromText(args.at(0)), [](Table& t, TableChange& c) {
        for (std::uint32_t r = 1; r <= t.recordCount(); r += 2)
            c.setValue(r, *t.findField("NAME"), std::string("crash"));
        for (int i = 0; i < 500; ++i) c.appendBlank();  // both tags, more pages than are free
    });
}

// The journal knows the pages a change appended to the index by their
// checksums: the index is put back when they are still ours (a crash may cut
// the last one short), and its tags are rebuilt from the table when someone
// wrote there since.
TEST(TreeReplacement, ACrashTakingFreePagesRollsBackToTheSameTreesAndFreeList) {
    struct Case {
        const char* what;
        std::uint64_t cutAfter;      // appended bytes left, or UINT64_MAX
        std::uint64_t hostWritesAt;  // in the appended pages, or UINT64_MAX
        bool putBack;
    };
    const std::vector<Case> cases = {
        {"as the crash left it", UINT64_MAX, UINT64_MAX, true},
        {"cut inside an appended page", 2 * cdx::kPageSize + 100, UINT64_MAX, true},
        {"cut at the end of a page", 3 * cdx::kPageSize, UINT64_MAX, true},
        {"with an appended page the host wrote", UINT64_MAX, cdx::kPageSize + 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Accounts a(3000);
        a.setNames("first");
        const Bytes table = readFile(a.path), index = readFile(a.cdx());
        ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(a.path, "CrashTakingFreePages"));
        ASSERT_GT(std::filesystem::file_size(a.cdx()), index.size() + 4 * cdx::kPageSize);
        {
            File cdx(a.cdx(), File::Mode::ReadWrite);
            if (c.cutAfter != UINT64_MAX) cdx.truncate(index.size() + c.cutAfter);
            const std::uint8_t host[4] = {'H', 'O', 'S', 'T'};
            if (c.hostWritesAt != UINT64_MAX)
                cdx.writeExact(index.size() + c.hostWritesAt, host, sizeof host);
        }
        TableOpener::open(a.path, Table::Access::ReadWrite);
        EXPECT_EQ(readFile(a.path), table);
        expectSoundLayout(a.path);
        const Bytes restored = kimset::test::withOriginalCounter(readFile(a.cdx()), index);
        if (!c.putBack) {
            // Not cut off: the host's bytes stay where it wrote them.
            const std::uint64_t at = index.size() + c.hostWritesAt;
            ASSERT_GE(restored.size(), at + 4);
            EXPECT_EQ(std::string(restored.begin() + static_cast<long>(at),
                                  restored.begin() + static_cast<long>(at) + 4),
                      "HOST");
            continue;
        }
        ASSERT_EQ(restored.size(), index.size());
        // Every page is as it was, but a free page taken holds only its link
        // again: what follows the link in a free page is unused.
        const auto free = freeList(index);
        EXPECT_EQ(freeList(restored), free);
        for (std::size_t page = 0; page < index.size(); page += cdx::kPageSize) {
            const bool isFree = std::count(free.begin(), free.end(), page) > 0;
            const std::size_t compared = isFree ? 4 : cdx::kPageSize;
            EXPECT_TRUE(std::equal(index.begin() + page, index.begin() + page + compared,
                                   restored.begin() + page))
                << "page " << page;
        }
    }
}
