// Edits of a few records change a tag's tree in place: only the leaves whose
// entries change, their parents where a node splits or empties; every write
// leaves a tree the host can read.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/cdx/TreeReplacement.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/Value.h"
#include "platform/dbf/index/InPlaceIndexEdit.h"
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
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

using Entries = std::vector<IndexEntry>;
struct TagEntries {
    std::string tag;
    std::uint8_t filler = 0;
    Entries entries;
};

std::vector<TagEntries> expected(const Table& t) {
    std::vector<TagEntries> all;
    for (const auto& tag : t.structuralIndex()->tags()) {
        TagEntries e{tag.name, 0, {}};
        e.entries = expectedEntries(t, tag, &e.filler);
        all.push_back(std::move(e));
    }
    return all;
}

Entries minus(const Entries& a, const Entries& b) {
    Entries out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out),
                        entryBefore);
    return out;
}

// The tag's entries as a walk along the leaves finds them.
Entries walk(const CompoundIndex& index, const IndexTag& tag, std::uint8_t filler) {
    Entries out;
    index.forEachKey(
        tag.headerOffset, tag.keyLength,
        [&](const Bytes& key, std::uint32_t record) {
            out.push_back({key, record});
        },
        filler);
    return out;
}

// Whether a seek finds `entry`: down the first entries not below it to a
// leaf, which must hold it.
bool seek(const Bytes& cdxFile, const CompoundIndex& index, const IndexTag& tag,
          std::uint8_t filler, const IndexEntry& entry) {
    std::uint32_t node = readLE32(cdxFile.data() + tag.headerOffset);
    const std::size_t size = cdx::interiorEntrySize(tag.keyLength);
    for (int depth = 0; depth < 32; ++depth) {
        const std::uint8_t* page = cdxFile.data() + node;
        if (readLE16(page) & cdx::kLeaf) {
            bool found = false;
            index.forEachLeafEntry(
                page, node, tag.keyLength,
                [&](const Bytes& key, std::uint32_t record) {
                    found = found || (key == entry.key && record == entry.record);
                },
                filler);
            return found;
        }
        const std::uint16_t count = readLE16(page + cdx::kNodeKeyCount);
        std::size_t i = 0;
        for (; i + 1 < count; ++i) {
            const std::uint8_t* e = page + cdx::kInteriorHeader + i * size;
            const IndexEntry separator{Bytes(e, e + tag.keyLength),
                                       readBE32(e + tag.keyLength + cdx::kInteriorRecord)};
            if (!entryBefore(separator, entry)) break;
        }
        node =
            readBE32(page + cdx::kInteriorHeader + i * size + tag.keyLength + cdx::kInteriorChild);
    }
    return false;
}

// Whether every interior entry bounds its child from above, and the entry
// before it from below, as seeks rely on: the child's entries lie above the
// entry before and not above its own. Fills `low` and `high` with the
// subtree's first and last entry.
bool bounded(const Bytes& cdxFile, const CompoundIndex& index, const IndexTag& tag,
             std::uint8_t filler, std::uint32_t node, IndexEntry& low, IndexEntry& high) {
    const std::uint8_t* page = cdxFile.data() + node;
    const std::uint16_t count = readLE16(page + cdx::kNodeKeyCount);
    if (count == 0) return false;
    if (readLE16(page) & cdx::kLeaf) {
        Entries entries;
        index.forEachLeafEntry(
            page, node, tag.keyLength,
            [&](const Bytes& key, std::uint32_t record) {
                entries.push_back({key, record});
            },
            filler);
        low = entries.front();
        high = entries.back();
        return true;
    }
    const std::size_t size = cdx::interiorEntrySize(tag.keyLength);
    std::optional<IndexEntry> previous;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = page + cdx::kInteriorHeader + i * size;
        const IndexEntry separator{Bytes(e, e + tag.keyLength),
                                   readBE32(e + tag.keyLength + cdx::kInteriorRecord)};
        IndexEntry childLow, childHigh;
        if (!bounded(cdxFile, index, tag, filler, readBE32(e + tag.keyLength + cdx::kInteriorChild),
                     childLow, childHigh))
            return false;
        if (entryBefore(separator, childHigh)) return false;
        if (previous && !entryBefore(*previous, childLow)) return false;
        if (i == 0) low = childLow;
        high = childHigh;
        previous = separator;
    }
    return true;
}

std::string ourReading(const Table& t, const std::vector<TagEntries>& tags) {
    std::ostringstream out;
    for (const auto& tag : t.structuralIndex()->tags()) {
        const auto filler = std::find_if(tags.begin(), tags.end(), [&](const auto& e) {
                                return e.tag == tag.name;
                            })->filler;
        for (const auto& e : walk(*t.structuralIndex(), tag, filler))
            out << tag.name << ' ' << e.record << ' ' << toHex(e.key.data(), e.key.size()) << '\n';
    }
    return out.str();
}

void expectIndependentReaderAgrees(const Table& t, const std::vector<TagEntries>& tags) {
#if KIMSET_TESTS_USE_POSIX  // the independent reader is a Linux program
    std::string script =
        "import runpy, sys\nsys.argv = ['read_cdx', '" + t.structuralIndexPath().string() + "'";
    for (const auto& tag : tags)
        if (tag.filler == ' ') script += ", '" + tag.tag + "'";
    script += "]\nrunpy.run_path('" KIMSET_TEST_TOOLS "/read_cdx.py')\n";
    std::string theirs = kimset::test::runPython(script);
    std::string ours = ourReading(t, tags);
    std::transform(ours.begin(), ours.end(), ours.begin(), ::toupper);
    EXPECT_EQ(theirs, ours);
#else
    (void)t;
    (void)tags;
#endif
}

// A table whose records are written straight into its file, the index then
// edited in place from the entries that changed.
struct Accounts {
    TempDir dir;
    std::filesystem::path path = dir / "acc.dbf";
    std::filesystem::path cdx = dir / "acc.cdx";

    Accounts(int rows, const std::vector<TagDefinition>& tags) {
        createTable(path, {{"ID", FieldType::Integer},
                           {"NAME", FieldType::Character, 20},
                           {"WIDE", FieldType::Character, 100}});
        {
            Table t = TableOpener::open(path, Table::Access::ReadWrite);
            TableChange c(t);
            for (int i = 0; i < rows; ++i) {
                const auto r = c.appendBlank();
                c.setValue(r, *t.findField("ID"), std::int64_t{10 * (i + 1)});
                c.setValue(r, *t.findField("NAME"), name(i));
                c.setValue(r, *t.findField("WIDE"), wide(i));
            }
            c.commit();
        }
        createStructuralIndex(path, tags);
    }
    static std::string name(int i) { return "name " + std::to_string((i * 7919) % 100003); }
    // Keys that share little, so that few fit a page and trees grow deep.
    static std::string wide(int i) {
        std::string s;
        for (int k = 0; k < 12; ++k) s += std::to_string((i * 2654435761u + k * 40503u) % 9973);
        return s.substr(0, 100);
    }

    // Changes records as `change` writes them into the file, then edits the
    // index in place from the entries that differ; returns the plan.
    template <typename Change>
    InPlaceIndexEdit edit(const Change& change, bool apply = true, bool* handled = nullptr) {
        std::vector<TagEntries> before;
        {
            const Table t(path, Table::Access::ReadOnly);
            before = expected(t);
            File file(path, File::Mode::ReadWrite);
            change(t, file);
        }
        const Table t(path, Table::Access::ReadOnly);
        const auto after = expected(t);
        File file(cdx, File::Mode::ReadWrite);
        InPlaceIndexEdit plan(*t.structuralIndex());
        bool all = true;
        for (std::size_t i = 0; i < after.size(); ++i) {
            const auto& tag = t.structuralIndex()->tags()[i];
            const Entries removed = minus(before[i].entries, after[i].entries);
            const Entries inserted = minus(after[i].entries, before[i].entries);
            if (removed.empty() && inserted.empty()) continue;
            all = plan.addTag(tag, after[i].filler, removed, inserted) && all;
        }
        all = plan.finish() && all;
        if (handled) *handled = all;
        EXPECT_TRUE(all || handled) << "a tag was not edited in place";
        if (!all) {
            // As a change does then: every tag rebuilt.
            TreeReplacement rebuild(file, *t.structuralIndex());
            for (const auto& tag : t.structuralIndex()->tags()) {
                std::uint8_t filler = 0;
                rebuild.addTag(tag, expectedKeys(t, tag, &filler), filler);
            }
            rebuild.finish();
            rebuild.apply(file);
        } else if (apply) {
            plan.apply(file);
        }
        return plan;
    }

    void expectSound() const {
        const Table t(path, Table::Access::ReadOnly);
        const auto problem = verifyStructuralIndex(t);
        EXPECT_FALSE(problem) << *problem;
        expectFreeListApart(readFile(cdx), *t.structuralIndex());
        expectIndependentReaderAgrees(t, expected(t));
    }
};

std::uint64_t at(const Table& t, std::uint32_t record, const char* field) {
    return t.headerLength() + std::uint64_t{record - 1} * t.recordLength() +
           t.findField(field)->offset;
}

void setId(const Table& t, File& f, std::uint32_t record, std::int32_t id) {
    std::uint8_t bytes[4];
    writeLE32(bytes, static_cast<std::uint32_t>(id));
    f.writeExact(at(t, record, "ID"), bytes, 4);
}

void setText(const Table& t, File& f, std::uint32_t record, const char* field, std::string text) {
    text.resize(t.findField(field)->length, ' ');
    f.writeExact(at(t, record, field), text.data(), text.size());
}

void setDeleted(const Table& t, File& f, std::uint32_t record, bool deleted) {
    const std::uint8_t mark = deleted ? '*' : ' ';
    f.writeExact(t.headerLength() + std::uint64_t{record - 1} * t.recordLength(), &mark, 1);
}

// Appends a copy of record 1 with the given ID, NAME and WIDE.
void append(const Table& t, File& f, std::int32_t id, const std::string& name,
            const std::string& wide) {
    Bytes record(t.recordData(1), t.recordData(1) + t.recordLength());
    writeLE32(record.data() + t.findField("ID")->offset, static_cast<std::uint32_t>(id));
    std::string n = name, w = wide;
    n.resize(t.findField("NAME")->length, ' ');
    w.resize(t.findField("WIDE")->length, ' ');
    std::copy(n.begin(), n.end(), record.begin() + t.findField("NAME")->offset);
    std::copy(w.begin(), w.end(), record.begin() + t.findField("WIDE")->offset);
    record.push_back(0x1A);
    const std::uint32_t count = t.recordCount();
    f.writeExact(t.headerLength() + std::uint64_t{count} * t.recordLength(), record.data(),
                 record.size());
    std::uint8_t bytes[4];
    writeLE32(bytes, count + 1);
    f.writeExact(4, bytes, 4);
}

const std::vector<TagDefinition> kTags = {
    {"ID", "id", "", true},                    // candidate
    {"NAME", "UPPER(name)", "", false, true},  // descending
    {"WIDE", "wide", ".NOT.DELETED()"},        // deep, with a FOR clause
};

}  // namespace

TEST(InPlaceIndexEdit, OneChangedKeyWritesOnlyTheLeavesItLeavesAndEnters) {
    // Record 1 has the lowest ID, the last record the highest.
    Accounts a(2000, kTags);
    const auto before = readFile(a.cdx);
    const InPlaceIndexEdit plan = a.edit([](const Table& t, File& f) { setId(t, f, 1, 99999); });
    a.expectSound();
    // The counter, the first leaf, the last leaf and the separators of the
    // right spine, which rose to the new highest key.
    EXPECT_TRUE(plan.appended().empty());
    const auto after = readFile(a.cdx);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(readBE32(after.data() + cdx::kChangeCounter),
              readBE32(before.data() + cdx::kChangeCounter) + 1);
    std::size_t pages = 0;
    for (std::size_t p = 0; p < after.size(); p += cdx::kPageSize)
        pages +=
            !std::equal(after.begin() + p, after.begin() + p + cdx::kPageSize, before.begin() + p);
    EXPECT_LE(pages, 5u);  // the header, two leaves, the interior nodes above the last
    EXPECT_LT(plan.bytesWritten(), 6u * cdx::kPageSize);
}

// A tree just built keeps room in each leaf for one more entry of the full
// key length: one record's new keys go into their leaves in place, whatever
// leaf they fall into, without a new page or a sync between the writes.
TEST(InPlaceIndexEdit, AnEditRightAfterTheBuildSplitsNoLeaf) {
    struct Case {
        const char* what;
        void (*change)(const Table&, File&);
    };
    const Case cases[] = {
        {"an append of long keys that share little with their neighbours",
         [](const Table& t, File& f) {
             append(t, f, 500001, "middle ~", "5~" + std::string(98, 'q'));
         }},
        {"keys moved into the first leaves",
         [](const Table& t, File& f) {
             setText(t, f, 1000, "WIDE", std::string(100, '!'));
             setText(t, f, 1000, "NAME", std::string(20, '~'));
             setId(t, f, 1000, -5);
         }},
        {"keys moved into leaves in the middle",
         [](const Table& t, File& f) {
             setText(t, f, 3, "WIDE", "3~" + std::string(98, 'z'));
             setText(t, f, 3, "NAME", "NAME 5~~~~~~~~~~~~~~");
             setId(t, f, 3, 10 * 700 + 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Accounts a(2000, kTags);
        const std::uint64_t size = std::filesystem::file_size(a.cdx);
        const InPlaceIndexEdit plan = a.edit(c.change);
        a.expectSound();
        EXPECT_TRUE(plan.appended().empty());
        EXPECT_EQ(std::filesystem::file_size(a.cdx), size);
        for (const auto& w : plan.writes()) {
            EXPECT_FALSE(w.syncBefore) << "write at " << w.offset;
            // The counter, and leaves or their parents whole.
            EXPECT_TRUE(w.offset == cdx::kChangeCounter || w.bytes.size() == cdx::kPageSize)
                << "write at " << w.offset;
        }
    }
}

TEST(InPlaceIndexEdit, EditsOfEveryKindKeepTheTreesSound) {
    struct Case {
        const char* what;
        int times;
        void (*change)(const Table&, File&, int i);
    };
    const Case cases[] = {
        {"a key changed within its leaf", 1,
         [](const Table& t, File& f, int) { setText(t, f, 7, "NAME", Accounts::name(6) + "x"); }},
        {"appends that split the last leaves and their parents", 120,
         [](const Table& t, File& f, int i) {
             append(t, f, 100000 + i, "zz " + std::to_string(i), Accounts::wide(5000 + i));
         }},
        {"keys moved between leaves", 40,
         [](const Table& t, File& f, int i) {
             setText(t, f, 3 + 37 * i, "WIDE", Accounts::wide(7000 + i));
             setText(t, f, 3 + 37 * i, "NAME", "moved " + std::to_string(i));
         }},
        {"deletions that empty leaves and interior nodes", 150,
         [](const Table& t, File& f, int i) {
             // The records in WIDE's order, from its first leaf on.
             const auto& tag = t.structuralIndex()->tags()[2];
             const auto entries = expectedEntries(t, tag);
             setDeleted(t, f, entries.front().record, true);
             (void)i;
         }},
        {"deletions recalled", 20,
         [](const Table& t, File& f, int i) {
             setDeleted(t, f, 100 + i, true);
             setDeleted(t, f, 1000 + i, true);
             if (i > 0) setDeleted(t, f, 100 + i - 1, false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Accounts a(600, kTags);
        std::uint32_t root = 0;
        bool grew = false;
        std::size_t freed = 0;
        int inPlace = 0;
        for (int i = 0; i < c.times; ++i) {
            bool handled = false;
            const InPlaceIndexEdit plan =
                a.edit([&](const Table& t, File& f) { c.change(t, f, i); }, true, &handled);
            inPlace += handled;
            grew = grew || !plan.appended().empty();
            if (i % 30 == 29 || i + 1 == c.times) a.expectSound();
            const Bytes file = readFile(a.cdx);
            const Table t(a.path, Table::Access::ReadOnly);
            const std::uint32_t r =
                readLE32(file.data() + t.structuralIndex()->tags()[2].headerOffset);
            if (i > 0 && r != root) freed += 1000;  // the root was replaced
            root = r;
            for (std::uint32_t p = readLE32(file.data() + cdx::kFreeList);
                 p != 0 && p != cdx::kNoPage; p = readLE32(file.data() + p))
                ++freed;
            if (::testing::Test::HasFailure()) return;
        }
        if (c.times > 100) {
            EXPECT_GT(freed, 0u) << "no node replaced";
        }
        EXPECT_EQ(inPlace, c.times);
        if (std::string(c.what).rfind("appends", 0) == 0) {
            EXPECT_TRUE(grew);
            EXPECT_GE(freed, 1000u) << "the root never split";
        }
    }
}

TEST(InPlaceIndexEdit, EveryWriteLeavesATreeTheHostCanRead) {
    // Each case edits one record at a time until the edit does what the
    // case is about; that edit is then made write by write.
    struct Case {
        const char* what;
        bool (*reached)(const InPlaceIndexEdit&);
        void (*change)(const Table&, File&, int i);
    };
    const auto splits = [](const InPlaceIndexEdit& p) { return !p.appended().empty(); };
    const auto frees = [](const InPlaceIndexEdit& p) {
        return std::any_of(p.writes().begin(), p.writes().end(),
                           [](const auto& w) { return w.offset == cdx::kFreeList; });
    };
    const Case cases[] = {
        {"a key moved from the first leaf to past the last",
         [](const InPlaceIndexEdit&) { return true; },
         [](const Table& t, File& f, int) { setText(t, f, 1, "WIDE", std::string(100, 'z')); }},
        {"an append that splits a leaf in the middle", splits,
         [](const Table& t, File& f, int i) {
             append(t, f, 200000 + i, "a" + std::to_string(i),
                    "5" + std::string(static_cast<std::size_t>(i), 'x') + Accounts::wide(i));
         }},
        {"appends past the last key that split the right edge up to the root",
         [](const InPlaceIndexEdit& p) {
             return std::any_of(p.writes().begin(), p.writes().end(), [](const auto& w) {
                 return w.bytes.size() == 4 && w.offset % cdx::kPageSize == cdx::kRootNode &&
                        w.offset > cdx::kHeaderSize;  // a tag's root pointer
             });
         },
         [](const Table& t, File& f, int i) {
             append(t, f, 200000 + i, "a", "~" + std::to_string(1000 + i) + Accounts::wide(i));
         }},
        // Keys of the whole field's length, more than the room built leaves keep.
        {"twenty appends in one change that split leaves", splits,
         [](const Table& t, File& f, int) {
             for (int i = 0; i < 20; ++i)
                 append(t, f, 200000 + i, "a" + std::to_string(i),
                        (Accounts::wide(9000 + i) + std::string(100, '~')).substr(0, 100));
         }},
        {"thirty deletions in one change", [](const InPlaceIndexEdit&) { return true; },
         [](const Table& t, File& f, int) {
             const auto entries = expectedEntries(t, t.structuralIndex()->tags()[2]);
             for (int i = 10; i < 40; ++i) setDeleted(t, f, entries[i].record, true);
         }},
        {"a deletion that empties a leaf", frees,
         [](const Table& t, File& f, int) {
             // The first record in WIDE's order.
             setDeleted(t, f, expectedEntries(t, t.structuralIndex()->tags()[2]).front().record,
                        true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Accounts a(300, kTags);
        std::vector<TagEntries> old;
        std::optional<InPlaceIndexEdit> found;
        for (int i = 0; i < 200 && !found; ++i) {
            {
                const Table t(a.path, Table::Access::ReadOnly);
                old = expected(t);
            }
            InPlaceIndexEdit plan =
                a.edit([&](const Table& t, File& f) { c.change(t, f, i); }, false);
            if (c.reached(plan)) {
                found.emplace(std::move(plan));
            } else {
                File file(a.cdx, File::Mode::ReadWrite);
                plan.apply(file);
            }
        }
        ASSERT_TRUE(found) << "never reached";
        const InPlaceIndexEdit& plan = *found;
        const Bytes original = readFile(a.cdx);
        std::vector<TagEntries> now;
        {
            const Table t(a.path, Table::Access::ReadOnly);
            now = expected(t);
        }
        // New pages are synced before what leads to them, and what leads
        // away from replaced pages before they join the free list.
        const auto& writes = plan.writes();
        for (std::size_t w = 0; w + 1 < writes.size(); ++w) {
            if (writes[w].offset >= plan.originalSize() &&
                writes[w + 1].offset < plan.originalSize()) {
                EXPECT_TRUE(writes[w + 1].syncBefore) << "write " << w + 1;
            }
        }
        const auto firstFree = std::find_if(writes.begin(), writes.end(), [&](const auto& w) {
            return w.bytes.size() == 4 && w.offset % cdx::kPageSize == cdx::kFreeLink &&
                   w.offset >= cdx::kHeaderSize;
        });
        if (frees(plan)) {
            ASSERT_NE(firstFree, writes.end());
            EXPECT_TRUE(firstFree->syncBefore);
        }
        for (std::size_t k = 0; k <= plan.writes().size(); ++k) {
            SCOPED_TRACE("after " + std::to_string(k) + " writes");
            {
                File file(a.cdx, File::Mode::ReadWrite);
                file.writeExact(0, original.data(), original.size());
                file.truncate(original.size());
                plan.apply(file, 0, k);
            }
            const Bytes cdxFile = readFile(a.cdx);
            const CompoundIndex index(a.cdx);
            expectFreeListApart(cdxFile, index);
            // What a rollback relies on: each range the journal keeps holds
            // wholly the original or wholly what the change writes there.
            for (const auto& r : plan.overwritten()) {
                const Bytes held(cdxFile.begin() + static_cast<long>(r.offset),
                                 cdxFile.begin() + static_cast<long>(r.offset + r.before.size()));
                EXPECT_TRUE(held == r.before || held == r.after) << "range at " << r.offset;
            }
            for (std::size_t i = 0; i < index.tags().size(); ++i) {
                const auto& tag = index.tags()[i];
                Entries both, either;
                std::set_intersection(old[i].entries.begin(), old[i].entries.end(),
                                      now[i].entries.begin(), now[i].entries.end(),
                                      std::back_inserter(both), entryBefore);
                std::set_union(old[i].entries.begin(), old[i].entries.end(), now[i].entries.begin(),
                               now[i].entries.end(), std::back_inserter(either), entryBefore);
                // A walk finds entries in order, of the old or the new, all
                // that both hold; a seek finds each of these.
                const Entries walked = walk(index, tag, now[i].filler);
                EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(), entryBefore)) << tag.name;
                EXPECT_TRUE(std::includes(either.begin(), either.end(), walked.begin(),
                                          walked.end(), entryBefore))
                    << tag.name;
                EXPECT_TRUE(std::includes(walked.begin(), walked.end(), both.begin(), both.end(),
                                          entryBefore))
                    << tag.name;
                IndexEntry low, high;
                EXPECT_TRUE(bounded(cdxFile, index, tag, now[i].filler,
                                    readLE32(cdxFile.data() + tag.headerOffset), low, high))
                    << tag.name << ": an interior entry lies below its child's entries";
                for (const auto& e : both)
                    if (!seek(cdxFile, index, tag, now[i].filler, e)) {
                        ADD_FAILURE() << tag.name << ": no seek finds record " << e.record;
                        break;
                    }
                if (k == plan.writes().size()) {
                    EXPECT_EQ(walked, now[i].entries) << tag.name;
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
        a.expectSound();
    }
}

TEST(InPlaceIndexEdit, WhatIsNotEditedInPlacePlansNothing) {
    Accounts a(300, kTags);
    const Table t(a.path, Table::Access::ReadOnly);
    const auto& tag = t.structuralIndex()->tags()[0];
    const auto entries = expectedEntries(t, tag);
    InPlaceIndexEdit plan(*t.structuralIndex());
    // An entry the tree does not hold; one it holds already; one of another length.
    IndexEntry missing = entries[5];
    missing.record = 9999;
    EXPECT_FALSE(plan.addTag(tag, 0, {missing}, {}));
    EXPECT_FALSE(plan.addTag(tag, 0, {}, {entries[5]}));
    EXPECT_FALSE(plan.addTag(tag, 0, {}, {{Bytes(3, 0), 1}}));
    // A tag left without entries is rebuilt.
    EXPECT_FALSE(plan.addTag(tag, 0, entries, {}));
    EXPECT_TRUE(plan.finish());
    EXPECT_TRUE(plan.empty());
}

// A page the edit writes that another tag's tree reaches too (damage the
// host may live with) is not written in place: the caller rebuilds the tag.
TEST(InPlaceIndexEdit, APageAnotherTagsTreeReachesTooIsNotEditedInPlace) {
    for (const bool crossLinked : {false, true}) {
        SCOPED_TRACE(crossLinked);
        Accounts a(5, kTags);  // each tree one leaf, its root
        if (crossLinked) {
            const Table t(a.path, Table::Access::ReadOnly);
            const auto& tags = t.structuralIndex()->tags();
            File f(a.cdx, File::Mode::ReadWrite);
            std::uint8_t root[4];
            f.readExact(tags[0].headerOffset + cdx::kRootNode, root, sizeof root);
            f.writeExact(tags[1].headerOffset + cdx::kRootNode, root, sizeof root);
        }
        const Table t(a.path, Table::Access::ReadOnly);
        const auto& tag = t.structuralIndex()->tags()[0];
        InPlaceIndexEdit plan(*t.structuralIndex());
        ASSERT_TRUE(plan.addTag(tag, 0, {expectedEntries(t, tag)[1]}, {}));
        EXPECT_EQ(plan.finish(), !crossLinked);
    }
}

namespace {

// A change of five records, three appended: fewer than a commit edits in
// place. The appended keys are long and share one character with the keys
// around them, so that they all go into one leaf in the middle: more than a
// built leaf keeps free (room for one entry of the full key length and less
// than one more), so that it splits.
void changeAFewRecords(Table& t, TableChange& c) {
    c.setValue(1, *t.findField("WIDE"), std::string(100, 'z'));
    c.setValue(2, *t.findField("NAME"), std::string("renamed"));
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t r = c.appendBlank();
        c.setValue(r, *t.findField("ID"), std::int64_t{777777 + i});
        c.setValue(r, *t.findField("WIDE"), "5~" + std::string(98, static_cast<char>('a' + i)));
    }
}

}  // namespace

KIMSET_HELPER_ACTION(CrashEditingInPlace) {
    return kimset::test::crashOnceApplied(pathFromText(args.at(0)), changeAFewRecords);
}

TEST(InPlaceIndexEdit, ACommitOfAFewRecordsEditsTheTreesAndARollbackPutsEveryPageBack) {
    Accounts a(2000, kTags);
    const Bytes table = readFile(a.path), index = readFile(a.cdx);
    {
        Accounts b(2000, kTags);
        {
            Table t = TableOpener::open(b.path, Table::Access::ReadWrite);
            TableChange c(t);
            changeAFewRecords(t, c);
            c.commit();
        }
        b.expectSound();
        // Only some pages changed or were added (WIDE's nodes hold four
        // entries, so its splits climb to the root): no tag was laid out anew.
        const Bytes after = readFile(b.cdx);
        std::size_t pages = (after.size() - index.size()) / cdx::kPageSize;
        for (std::size_t p = 0; p < index.size(); p += cdx::kPageSize)
            pages += !std::equal(index.begin() + p, index.begin() + p + cdx::kPageSize,
                                 after.begin() + p);
        EXPECT_LT(pages * 4, index.size() / cdx::kPageSize);
        EXPECT_GT(after.size(), index.size());  // the append split a leaf
    }
    // Killed once everything is written, before the commit, or as if part-way
    // (each range is written once: some hold ours, the others the original,
    // the new pages cut short): the next open puts every page back and cuts
    // off the new ones; the counter counts on.
    struct Case {
        const char* what;
        bool halfBack;           // every other page that differs back to its original
        std::uint64_t newPages;  // new pages left, or UINT64_MAX
    };
    const Case cases[] = {
        {"as the kill left it", false, UINT64_MAX},
        {"half of the pages written, the new ones cut short", true, 1},
        {"killed while the new pages were written", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Accounts k(2000, kTags);
        ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(k.path, "CrashEditingInPlace"));
        Bytes killed = readFile(k.cdx);
        ASSERT_NE(killed, index);
        // Before the new pages are whole, nothing in place is written.
        const bool allBack = c.newPages == 0;
        for (std::size_t p = cdx::kPageSize; p < index.size(); p += cdx::kPageSize)
            if (allBack || (c.halfBack && (p / cdx::kPageSize) % 2 == 0))
                std::copy_n(index.begin() + p, cdx::kPageSize, killed.begin() + p);
        if (c.newPages != UINT64_MAX) killed.resize(index.size() + c.newPages * cdx::kPageSize);
        {
            File cdx(k.cdx, File::Mode::ReadWrite);
            cdx.writeExact(0, killed.data(), killed.size());
            cdx.truncate(killed.size());
        }
        TableOpener::open(k.path, Table::Access::ReadWrite);
        EXPECT_EQ(readFile(k.path), table);
        const Bytes restored = readFile(k.cdx);
        EXPECT_GT(readBE32(restored.data() + cdx::kChangeCounter),
                  readBE32(index.data() + cdx::kChangeCounter));
        EXPECT_EQ(kimset::test::withOriginalCounter(restored, index), index);
        k.expectSound();
    }
}

// Text keys are packed with blanks also where the last record a change
// edits leaves the tag (deleted under its FOR clause): what the leaves hold
// and the separators above them are read and written with blanks, as seeks
// and the host read them. (The deleted record's key fills its field, so that
// it is found whatever the filler.)
TEST(InPlaceIndexEdit, TextKeysKeepTheirBlankFillerWhereTheLastRecordEditedLeavesTheTag) {
    using Change = void (*)(Table&, TableChange&);
    struct Case {
        const char* what;
        Change prepare;
        Change change;
    };
    const Case cases[] = {
        {"the record of the greatest key deleted: the separators above it change",
         [](Table& t, TableChange& c) {
             c.setValue(1, *t.findField("WIDE"), std::string(100, '9'));
         },
         [](Table&, TableChange& c) { c.setDeleted(1, true); }},
        {"a record given a key another holds, then one deleted",
         [](Table& t, TableChange& c) {
             c.setValue(2, *t.findField("WIDE"), std::string(100, '8'));
             c.setValue(3, *t.findField("WIDE"), std::string("Ab"));
         },
         [](Table& t, TableChange& c) {
             c.setValue(1, *t.findField("WIDE"), std::string("Ab"));
             c.setDeleted(2, true);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Accounts a(600, kTags);
        for (const Change step : {k.prepare, k.change}) {
            Table t = TableOpener::open(a.path, Table::Access::ReadWrite);
            TableChange c(t);
            step(t, c);
            c.commit();
        }
        a.expectSound();
        const Table t(a.path, Table::Access::ReadOnly);
        const Bytes file = readFile(a.cdx);
        const auto tags = expected(t);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            SCOPED_TRACE(tags[i].tag);
            const IndexTag& tag = t.structuralIndex()->tags()[i];
            IndexEntry low, high;
            EXPECT_TRUE(bounded(file, *t.structuralIndex(), tag, tags[i].filler,
                                readLE32(file.data() + tag.headerOffset), low, high));
            for (const IndexEntry& e : tags[i].entries)
                ASSERT_TRUE(seek(file, *t.structuralIndex(), tag, tags[i].filler, e))
                    << "record " << e.record;
        }
    }
}

// A candidate tag edited in place still refuses a key another record keeps,
// and takes one that another record gives up in the same change.
TEST(InPlaceIndexEdit, ACandidateKeyIsCheckedAgainstTheTree) {
    Accounts a(500, kTags);
    const Bytes table = readFile(a.path), index = readFile(a.cdx);
    {
        Table t = TableOpener::open(a.path, Table::Access::ReadWrite);
        TableChange c(t);
        c.setValue(2, *t.findField("ID"), std::int64_t{10});  // record 1's
        EXPECT_NE(kimset::test::errorOf([&] { c.commit(); }).find("Eindeutigkeit"),
                  std::string::npos);
    }
    EXPECT_EQ(readFile(a.path), table);
    EXPECT_EQ(readFile(a.cdx), index);
    {
        Table t = TableOpener::open(a.path, Table::Access::ReadWrite);
        TableChange c(t);
        c.setValue(1, *t.findField("ID"), std::int64_t{20});
        c.setValue(2, *t.findField("ID"), std::int64_t{10});
        c.commit();
    }
    a.expectSound();
}
