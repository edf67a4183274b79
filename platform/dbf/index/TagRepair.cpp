/*
 * Compares each listed tag of the structural index with the keys computed from the table, and
 * gathers the differing ones in a single TreeReplacement. That replacement is finished and applied
 * once, after the loop.
 */
#include "platform/dbf/index/TagRepair.h"

#include <algorithm>
#include <optional>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/cdx/TreeReplacement.h"
#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexEntry.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

void repairTags(const Table& table, File& index, const std::vector<std::uint32_t>& tagHeaders) {
    const CompoundIndex* current = table.structuralIndex();
    if (!current) return;
    TreeReplacement rebuild(index, *current);
    bool changed = false;
    for (const auto& tag : current->tags()) {
        if (std::find(tagHeaders.begin(), tagHeaders.end(), tag.headerOffset) == tagHeaders.end())
            continue;
        // Declared outside the try because the comparison and the rebuild both need the value that
        // goes with the expected keys.
        std::uint8_t filler = 0;
        std::optional<IndexKeys> expected;
        // Only an unsupported expression skips a tag; another error leaves the function before
        // apply is reached.
        try {
            expected.emplace(expectedKeys(table, tag, &filler));
        } catch (const UnsupportedExpression&) {
            continue;
        }
        // Stays false if the comparison throws, which sends the tag on to addTag.
        bool same = false;
        try {
            same = !firstTagDifference(*current, tag, *expected, filler, table.recordCount());
        } catch (const DbfError&) {
            // unreadable: built anew
        }
        if (same) continue;
        rebuild.addTag(tag, *expected, filler);
        changed = true;
    }
    // With no tag to rebuild, the change counter stays put and others keep their caches.
    if (!changed) return;
    // The file's change counter moves on too, so that others drop what they cached.
    rebuild.finish();
    rebuild.apply(index);
}

}  // namespace kimset::dbf
