#include "platform/dbf/index/IndexCreator.h"

#include <algorithm>
#include <cstring>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/Collation.h"
#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/cdx/TagTreeBuilder.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/IndexEntry.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableHeaderWriter.h"
#include "platform/dbf/table/TableLayout.h"

namespace kimset::dbf {

using namespace cdx;

namespace {

Bytes header(std::uint32_t root, std::uint16_t keyLength, std::uint8_t options,
             const std::string& key, const std::string& condition, bool descending = false,
             const std::string& collation = "") {
    Bytes h(kHeaderSize, 0);
    writeLE16(h.data() + kDescending, descending ? 1 : 0);
    std::copy_n(collation.begin(), std::min(collation.size(), kCollationSize),
                h.begin() + static_cast<long>(kCollation));
    writeLE32(h.data() + kRootNode, root);
    writeLE16(h.data() + kKeyLength, keyLength);
    h[kOptions] = options;
    h[kSignature] = 1;
    writeLE16(h.data() + kKeyPosition, 0);
    writeLE16(h.data() + kKeyExpressionLength, static_cast<std::uint16_t>(key.size() + 1));
    writeLE16(h.data() + kForPosition, static_cast<std::uint16_t>(key.size() + 1));
    writeLE16(h.data() + kForLength, static_cast<std::uint16_t>(condition.size() + 1));
    std::memcpy(h.data() + kExpressionPool, key.data(), key.size());
    std::memcpy(h.data() + kExpressionPool + key.size() + 1, condition.data(), condition.size());
    return h;
}

}  // namespace

void createStructuralIndex(const std::filesystem::path& tablePath,
                           const std::vector<TagDefinition>& definitions) {
    std::vector<IndexTag> tags;
    std::vector<TagTreeBuilder::Write> writes;
    std::uint32_t end = kHeaderSize + kPageSize;  // the file header, then the directory's root leaf
    {
        Table table(tablePath, Table::Access::ReadOnly);
        if (table.hasStructuralIndexFlag())
            throw DbfError("Die Tabelle „" + table.name() + "“ hat schon einen Strukturindex.");
        // A record of blanks gives each key its type and length; its memo
        // pointers are left empty, so that no memo block is read for them.
        Bytes blank(table.recordLength(), ' ');
        for (const auto& f : table.fields()) {
            if (!FieldCodec::isMemo(f.type)) continue;
            const Bytes none = FieldCodec::blank(f);
            std::copy(none.begin(), none.end(), blank.begin() + f.offset);
        }
        for (const auto& definition : definitions) {
            if (definition.name.empty() || definition.name.size() > 10 ||
                definition.keyExpression.size() + definition.forExpression.size() > 500)
                throw DbfError("Ungültige Tag-Definition „" + definition.name + "“.");
            const KeyExpression key(definition.keyExpression, table);
            const auto sample = key.evaluate(blank);
            std::uint16_t length = 0;
            const bool weighted =
                !definition.collation.empty() && !Collation::isMachine(definition.collation);
            if (auto* s = std::get_if<std::string>(&sample))
                length = static_cast<std::uint16_t>(s->size() * (weighted ? 2 : 1));
            else if (auto* n = std::get_if<KeyExpression::Number>(&sample))
                length = n->integerField ? 4 : 8;
            else if (std::holds_alternative<KeyExpression::DateValue>(sample))
                length = 8;
            else if (std::holds_alternative<bool>(sample))
                length = 1;
            const Field* single = table.findField(definition.keyExpression);
            const bool nullable = single && single->nullable() && !definition.candidate;
            if (length == 0 || length > 240)
                throw DbfError("Der Schlüssel „" + definition.keyExpression +
                               "“ hat keine gültige Länge.");
            IndexTag tag;
            tag.name = toUpper(definition.name);
            tag.keyExpression = definition.keyExpression;
            tag.forExpression = definition.forExpression;
            tag.descending = definition.descending;
            if (weighted) tag.collation = definition.collation;
            tag.keyLength = static_cast<std::uint16_t>(length + (nullable ? 1 : 0));
            tag.options =
                static_cast<std::uint8_t>(kCompact | kCompound | (nullable ? kNullableKey : 0) |
                                          (definition.candidate ? kCandidate : 0) |
                                          (definition.forExpression.empty() ? 0 : kHasFor));
            tag.headerOffset = end;
            end += kHeaderSize;
            std::uint8_t filler = 0;
            const IndexKeys keys = expectedKeys(table, tag, &filler);
            if (const std::size_t repeated = keys.firstRepeatedKey();
                definition.candidate && repeated < keys.size())
                throw DbfError("Der Schlüssel „" + definition.keyExpression +
                               "“ ist in Datensatz " + std::to_string(keys.record(repeated)) +
                               " nicht eindeutig.");
            std::uint32_t root = 0;
            auto tree = TagTreeBuilder::buildTree(
                keys, filler, [&] { return (end += kPageSize) - kPageSize; }, 0, root);
            writes.push_back({tag.headerOffset,
                              header(root, tag.keyLength, tag.options, tag.keyExpression,
                                     tag.forExpression, tag.descending, definition.collation)});
            std::move(tree.begin(), tree.end(), std::back_inserter(writes));
            tags.push_back(tag);
        }
    }
    // The tag directory: tag names (blank-padded, in name order) and the offsets of their headers.
    IndexKeys directory(kDirectoryKeyLength);
    for (const auto& t : tags) {
        std::uint8_t* name = directory.add(t.headerOffset);
        std::fill_n(name, kDirectoryKeyLength, ' ');
        std::copy(t.name.begin(), t.name.end(), name);
    }
    directory.sort();
    bool first = true;
    std::uint32_t root = 0;
    auto tree = TagTreeBuilder::buildTree(
        directory, ' ',
        [&] {
            if (first) {
                first = false;
                return kHeaderSize;
            }
            return (end += kPageSize) - kPageSize;
        },
        0, root);
    writes.push_back(
        {0, header(root, kDirectoryKeyLength, kCompact | kCompound | kStructural, "", "")});
    std::move(tree.begin(), tree.end(), std::back_inserter(writes));

    auto cdxPath = tablePath;
    cdxPath.replace_extension(".cdx");
    {
        File cdx(cdxPath, File::Mode::Create);
        Bytes file(end, 0);
        for (const auto& w : writes)
            std::copy(w.bytes.begin(), w.bytes.end(), file.begin() + static_cast<long>(w.offset));
        cdx.writeExact(0, file.data(), file.size());
        cdx.sync();
    }
    File table(tablePath, File::Mode::ReadWrite);
    std::uint8_t flags = 0;
    table.readExact(dbfLayout::kTableFlags, &flags, 1);
    TableHeaderWriter(true)
        .tableFlags(static_cast<std::uint8_t>(flags | dbfLayout::kHasStructuralIndex))
        .write(table);
    table.sync();
}

}  // namespace kimset::dbf
