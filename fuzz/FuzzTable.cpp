// Feeds arbitrary bytes to the table reader and, as an index file, to the
// compound index reader and the index check (tag expressions parsed and
// evaluated against a small table). Any crash, hang or out-of-bounds read is
// a bug; a DbfError is the expected answer to garbage.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dbf/index/CompoundIndex.h"
#include "dbf/DbfError.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/index/IndexCreator.h"
#include "dbf/Table.h"
#include "dbf/TableChange.h"
#include "dbf/TableCreator.h"

namespace {

std::filesystem::path scratch(const char* name) {
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/kimset-fuzz-XXXXXX";
        return std::filesystem::path(::mkdtemp(pattern));
    }();
    return dir / name;
}

void writeAll(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kimset::dbf;
    const auto table = scratch("t.dbf");
    writeAll(table, data, size);
    try {
        Table t(table, Table::Access::ReadOnly);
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
    const auto index = scratch("i.cdx");
    writeAll(index, data, size);
    try {
        CompoundIndex cdx(index);
        for (const auto& tag : cdx.tags())
            cdx.forEachKey(tag.headerOffset, tag.keyLength, [](const Bytes&, std::uint32_t) {});
    } catch (const DbfError&) {
    }
    // The same bytes as the structural index of a small indexed table.
    static const std::filesystem::path indexed = [] {
        const auto path = scratch("k.dbf");
        createTable(path, {{"NAME", FieldType::Character, 8}, {"N", FieldType::Integer, 0, 0, true},
                           {"D", FieldType::Date}});
        {
            Table t(path, Table::Access::ReadWrite);
            TableChange c(t);
            for (int i = 0; i < 3; ++i) c.setValue(c.appendBlank(), *t.findField("N"), std::int64_t{i});
            c.commit();
        }
        createStructuralIndex(path, {{"NAME", "UPPER(name)+STR(n)", ".NOT.DELETED()"}});
        return path;
    }();
    writeAll(scratch("k.cdx"), data, size);
    try {
        Table t(indexed, Table::Access::ReadOnly);
        (void)verifyStructuralIndex(t);
    } catch (const DbfError&) {
    }
    return 0;
}
