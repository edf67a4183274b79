// Feeds arbitrary bytes to the table reader, the journal check and, as an
// index file, to the compound index reader, the planning of a rebuild (its
// free list followed) and the index check (tag expressions parsed and
// evaluated against a small table). Any crash, hang or
// out-of-bounds read is a bug; a DbfError is the expected answer to garbage.
// Everything is read from memory and no file is written, so that each input
// costs only the parsing.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/cdx/TreeReplacement.h"
#include "platform/dbf/change/Journal.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/MemorySource.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "platform/dbf/table/TableLayout.h"

namespace {

using namespace kimset::dbf;

constexpr std::uint32_t kRecordsRead = 4;

std::unique_ptr<ByteSource> inMemory(const Bytes& bytes, const char* name) {
    return std::make_unique<MemorySource>(bytes, name);
}

// A small table flagged as indexed, made once in memory: three records with
// a blank NAME and D and the integers 0, 1 and 2 in N.
const Bytes& indexedTable() {
    static const Bytes bytes = [] {
        Bytes table = emptyTableBytes({{"NAME", FieldType::Character, 8},
                                       {"N", FieldType::Integer, 0, 0, true},
                                       {"D", FieldType::Date}});
        table.pop_back();  // the end-of-file mark goes after the records
        const Table layout(inMemory(table, "k.dbf"), "k.dbf");
        const std::uint32_t count = 3;
        for (std::uint32_t r = 0; r < count; ++r) {
            Bytes record(layout.recordLength(), 0);
            record[dbfLayout::kDeletionFlag] = ' ';
            for (const auto& f : layout.fields()) {
                if (f.type == FieldType::Character || f.type == FieldType::Date)
                    std::fill_n(record.begin() + f.offset, f.length, ' ');
                if (f.type == FieldType::Integer) writeLE32(record.data() + f.offset, r);
            }
            table.insert(table.end(), record.begin(), record.end());
        }
        table.push_back(dbfLayout::kEndOfFile);
        writeLE32(table.data() + dbfLayout::kRecordCount, count);
        table[dbfLayout::kTableFlags] |= dbfLayout::kHasStructuralIndex;
        return table;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    try {
        Table t(inMemory(input, "t.dbf"), "t.dbf");
        // The first records and the last: further ones run the same code
        // again, and each input should cost little.
        const std::uint32_t count = t.recordCount();
        for (std::uint32_t r = 1; r <= count;
             r = r < kRecordsRead ? r + 1 : std::max(r + 1, count)) {
            const Bytes rec = t.readRecord(r);
            for (int i : t.columns()) {
                try {
                    (void)toDisplayText(t.value(rec, t.fields()[i]));
                } catch (const DbfError&) {
                }
            }
        }
    } catch (const DbfError&) {
    }
    try {
        CompoundIndex cdx(inMemory(input, "i.cdx"), "i.cdx");
        for (const auto& tag : cdx.tags())
            cdx.forEachKey(tag.headerOffset, tag.keyLength, [](const Bytes&, std::uint32_t) {});
        // The first tag rebuilt empty, planned only: nothing is written.
        const MemorySource file(input, "i.cdx");
        TreeReplacement rebuild(file, cdx);
        if (!cdx.tags().empty())
            rebuild.addTag(cdx.tags().front(), IndexKeys(cdx.tags().front().keyLength), 0);
        rebuild.finish();
    } catch (const DbfError&) {
    }
    (void)Journal::isComplete(input);
    // The same with its checksum made to match, so that its runs are read.
    Bytes journal = input;
    Journal::seal(journal);
    (void)Journal::isComplete(journal);
    // The same bytes as the structural index of a small indexed table.
    try {
        Table t(inMemory(indexedTable(), "k.dbf"), "k.dbf", inMemory(input, "k.cdx"));
        (void)verifyStructuralIndex(t);
    } catch (const DbfError&) {
    }
    return 0;
}
