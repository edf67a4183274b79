#include "dbf/index/IndexRepair.h"

#include <algorithm>
#include <optional>

#include "dbf/bytes/ByteCursor.h"
#include "dbf/index/CdxLayout.h"
#include "dbf/index/CompoundIndex.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/index/IndexEntry.h"
#include "dbf/index/IndexKeys.h"
#include "dbf/index/IndexWriter.h"
#include "dbf/index/KeyExpression.h"
#include "dbf/os/File.h"
#include "dbf/table/Table.h"

namespace kimset::dbf {

void repairTags(const Table& table, File& index, const std::vector<std::uint32_t>& tagHeaders) {
    const CompoundIndex* current = table.structuralIndex();
    if (!current) return;
    std::uint64_t size = index.size();
    std::vector<IndexWriter::Write> writes;
    for (const auto& tag : current->tags()) {
        if (std::find(tagHeaders.begin(), tagHeaders.end(), tag.headerOffset) == tagHeaders.end())
            continue;
        std::uint8_t filler = 0;
        std::optional<IndexKeys> expected;
        try {
            expected.emplace(expectedKeys(table, tag, &filler));
        } catch (const UnsupportedExpression&) {
            continue;
        }
        bool same = false;
        try {
            same = !firstTagDifference(*current, tag, *expected, filler, table.recordCount());
        } catch (const DbfError&) {
            // unreadable: built anew
        }
        if (same) continue;
        auto tagWrites = IndexWriter::rebuildTag(*current, tag, *expected, filler, size);
        std::move(tagWrites.begin(), tagWrites.end(), std::back_inserter(writes));
    }
    if (writes.empty()) return;
    // Counted as a change of the file, so that others drop what they cached.
    Bytes counter = index.read(cdx::kChangeCounter, 4);
    writeBE32(counter.data(), ByteCursor(counter).be32() + 1);
    writes.push_back({cdx::kChangeCounter, std::move(counter)});
    for (const auto& w : writes) index.writeExact(w.offset, w.bytes.data(), w.bytes.size());
    index.sync();
}

}  // namespace kimset::dbf
