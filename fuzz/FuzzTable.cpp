// Feeds arbitrary bytes to the table reader, the journal check and, as an
// index file, to the compound index reader and the index check (tag expressions parsed and
// evaluated against a small table). Any crash, hang or out-of-bounds read is
// a bug; a DbfError is the expected answer to garbage. Everything is read
// from memory; only the small indexed table is made once on disk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dbf/DbfError.h"
#include "dbf/File.h"
#include "dbf/Journal.h"
#include "dbf/MemorySource.h"
#include "dbf/Table.h"
#include "dbf/TableChange.h"
#include "dbf/TableCreator.h"
#include "dbf/index/CompoundIndex.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/index/IndexCreator.h"

namespace {

using namespace kimset::dbf;

std::unique_ptr<ByteSource> inMemory(const Bytes& bytes, const char* name) {
    return std::make_unique<MemorySource>(bytes, name);
}

// A small indexed table, made once; its bytes are kept.
const Bytes& indexedTable() {
    static const Bytes bytes = [] {
        const auto dir = std::filesystem::temp_directory_path() / "kimset-fuzz-table";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const auto path = dir / "k.dbf";
        createTable(path, {{"NAME", FieldType::Character, 8},
                           {"N", FieldType::Integer, 0, 0, true},
                           {"D", FieldType::Date}});
        {
            Table t(path, Table::Access::ReadWrite);
            TableChange c(t);
            for (int i = 0; i < 3; ++i)
                c.setValue(c.appendBlank(), *t.findField("N"), std::int64_t{i});
            c.commit();
        }
        createStructuralIndex(path, {{"NAME", "UPPER(name)+STR(n)", ".NOT.DELETED()"}});
        const File file(path, File::Mode::ReadOnly);
        Bytes table = file.read(0, static_cast<std::size_t>(file.size()));
        std::filesystem::remove_all(dir);
        return table;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    try {
        Table t(inMemory(input, "t.dbf"), "t.dbf");
        const std::uint32_t limit = std::min<std::uint32_t>(t.recordCount(), 1000);
        for (std::uint32_t r = 1; r <= limit; ++r) {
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
    } catch (const DbfError&) {
    }
    (void)Journal::isComplete(input);
    // The same bytes as the structural index of a small indexed table.
    try {
        Table t(inMemory(indexedTable(), "k.dbf"), "k.dbf", inMemory(input, "k.cdx"));
        (void)verifyStructuralIndex(t);
    } catch (const DbfError&) {
    }
    return 0;
}
