#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/core/ByteSource.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/Value.h"
#include "platform/dbf/memo/MemoFile.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Field.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/TableHeader.h"
#include "platform/dbf/table/TableLayout.h"
#include "platform/dbf/text/CodePage.h"

namespace kimset::dbf {

// A FoxPro table opened shared, as Visual FoxPro opens it: other programs may
// read and change it at the same time; changes go through TableChange. A
// table only reads: a journal an interrupted change left beside it is rolled
// back by TableOpener, which opens tables for use.
class Table {
  public:
    // ReadWrite tables may be changed. Their file is opened for reading only
    // all the same; a change opens it for writing itself (TableWriteHandle),
    // so that a user who may only read can list a table opened for changes.
    enum class Access { ReadOnly, ReadWrite };

    // Opens and validates the table, as it is: a journal beside it is not
    // looked at (TableOpener::open rolls it back first).
    Table(const std::filesystem::path& path, Access access);
    // Reads a table from `bytes` (read-only), with `index` as its structural
    // index if given; `path` names it in messages. No companion file is
    // opened: memo values cannot be read, long names are not known.
    Table(std::unique_ptr<ByteSource> bytes, const std::filesystem::path& path,
          std::unique_ptr<ByteSource> index = nullptr);
    ~Table();
    // Moved, the fields keep their place: references to them stay valid.
    Table(Table&&) noexcept;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string name() const { return pathText(path().stem()); }
    // Whether the table may be changed (it was opened with Access::ReadWrite).
    bool writable() const { return m_access == Access::ReadWrite; }
    bool isVisualFoxPro() const {
        return m_head.version >= dbfLayout::kVisualFoxPro &&
               m_head.version <= dbfLayout::kVisualFoxProVarchar;
    }
    // Visual FoxPro and FoxPro 2 tables: their structural index is a compact
    // compound index (.cdx).
    bool hasCompactIndexFormat() const {
        return isVisualFoxPro() || m_head.version == dbfLayout::kDBase3 ||
               m_head.version == dbfLayout::kFoxBaseMemo;
    }
    std::uint8_t codePageMark() const { return m_head.codePageMark; }
    std::uint8_t tableFlags() const { return m_head.tableFlags; }
    bool hasStructuralIndexFlag() const {
        return m_head.tableFlags & dbfLayout::kHasStructuralIndex;
    }
    std::uint32_t headerLength() const { return m_head.headerLength; }
    std::uint32_t recordLength() const { return m_head.recordLength; }
    std::uint32_t recordCount() const {
        catchUp();
        return m_head.recordCount;
    }

    // All descriptors in header order, _NullFlags included.
    const std::vector<Field>& fields() const {
        catchUp();
        return m_fields;
    }
    // The _NullFlags field, where the table has one.
    const Field* nullFlags() const { return m_nullFlags; }
    // Where bit `bit` of a record's _NullFlags lies: the byte in the record
    // and its mask; nothing for bit -1 or a table without the field.
    struct FlagBit {
        std::uint32_t offset;
        std::uint8_t mask;
    };
    std::optional<FlagBit> flagBit(int bit) const {
        if (bit < 0 || !m_nullFlags) return std::nullopt;
        return FlagBit{m_nullFlags->offset + static_cast<std::uint32_t>(bit / 8),
                       static_cast<std::uint8_t>(1u << (bit % 8))};
    }
    // Indexes into fields() of the columns users see (no system fields).
    const std::vector<int>& columns() const { return m_columns; }
    // Finds a column by its 10-character or long name, ignoring case.
    const Field* findField(std::string_view name) const;
    // The same, and for a table whose database container is missing, a long
    // name by its first 10 characters where that is unambiguous.
    const Field* findFieldByLongName(std::string_view name) const;

    // Re-reads the record count and the autoincrement counters from the
    // header, and records from the file: other programs append and write.
    // Field references stay valid.
    void refresh();
    // The same once the counters or a record are next asked for: after this
    // process changed the table, a program that ends then reads nothing more.
    // That later read failing keeps the counters read before.
    void refreshWhenAsked() {
        m_cacheCount = 0;
        m_countsStale = true;
    }

    // The bytes of record `number` (1-based), deletion flag first.
    Bytes readRecord(std::uint32_t number) const;
    // The same without a copy: valid until the next read of this table.
    const std::uint8_t* recordData(std::uint32_t number) const {
        // A scan asks for the records of the block read last, one by one.
        if (number - m_cacheFirst < m_cacheCount)
            return m_cache.data() + std::size_t{number - m_cacheFirst} * m_head.recordLength;
        return readBlockFrom(number);
    }
    static bool isDeleted(const Bytes& record) {
        return !record.empty() && record[dbfLayout::kDeletionFlag] == dbfLayout::kDeleted;
    }
    // The value of a field in a record, read by the field's codec (memos from
    // the memo file).
    Value value(const Bytes& record, const Field& field) const;
    // The value of a character field, as value() gives it, without a copy:
    // the record's own bytes, when they are already its text (not NULL, not
    // binary, all ASCII). Nothing for any other field or text.
    std::optional<std::string_view> plainText(const Bytes& record, const Field& field) const;
    bool isNullIn(const Bytes& record, const Field& field) const;
    // The value of a C, V, Q or memo field that is not NULL as bytes in the
    // table's code page, untranslated (a C field to its full length), as the
    // codec reads them before it decodes: what key expressions work on.
    std::string storedText(const Bytes& record, const Field& field) const;

    // Reads and writes the bytes of this table's fields.
    const FieldCodec& codec() const { return *m_codec; }
    const CodePage& codePage() const { return m_codec->codePage(); }

    // The structural compound index, if the table has one and it is present.
    const CompoundIndex* structuralIndex() const {
        if (m_indexStale) loadIndex();
        return m_index.get();
    }
    // True when the table is flagged as indexed but its index file is missing.
    bool structuralIndexMissing() const { return hasStructuralIndexFlag() && !structuralIndex(); }

    // Whether `file` is open on this table's file (a table read from bytes has none).
    bool isFileOf(const File& file) const { return !m_bytes && m_file.sameFileAs(file); }
    // Reads the structural index again now (a writer holding the index's
    // lock), through the writer's open handle `index` where given.
    void reloadIndex(const File* index = nullptr) { loadIndex(index); }
    // Reads it again only once it is next asked for: after this process
    // changed it, a program that ends then reads nothing more.
    void rereadIndexWhenAsked() { m_indexStale = true; }
    // The index file's path (also when it is missing: where it would be).
    std::filesystem::path structuralIndexPath() const;

    // The memo file beside the table (.fpt, .dct for a database container,
    // .dbt for dBase), or nothing when it is missing.
    std::optional<std::filesystem::path> memoFilePath() const;
    // Whether memos live in a FoxPro memo file (.fpt, .dct), not a dBase one.
    bool hasFoxProMemoFormat() const {
        return m_head.version != dbfLayout::kDBase3Memo && m_head.version != dbfLayout::kDBase4Memo;
    }

  private:
    void readHeader();
    void readCounters() const;
    void catchUp() const {
        if (m_countsStale) readCountersAgain();
    }
    void readCountersAgain() const;
    // Reads the block of records that starts with `number`.
    const std::uint8_t* readBlockFrom(std::uint32_t number) const;
    // Reads the structural index; until that succeeds it is read again when asked for.
    void loadIndex(const File* open = nullptr) const;
    // The records a file of `size` bytes holds of the `counted` its header
    // says; a table cut short is refused.
    std::uint32_t recordsHeld(std::uint32_t counted, std::uint64_t size) const;
    void assignNullBits();
    void loadLongNames();
    // The value of a memo field, from the memo file.
    Value memoValue(const Bytes& record, const Field& field) const;
    // Whether a V or Q field keeps a shorter value, its length in its last byte.
    bool hasShortValue(const Bytes& record, const Field& field) const;
    const ByteSource& source() const {
        return m_bytes ? *m_bytes : static_cast<const ByteSource&>(m_file);
    }
    DbfError malformed(const std::string& what) const;
    const MemoFile& memoFile() const;

    std::filesystem::path m_path;
    Access m_access = Access::ReadOnly;
    File m_file;
    std::unique_ptr<ByteSource> m_bytes;  // the table's bytes when read from memory
    // The fixed header as read; its record count the records the file holds.
    // Its counters, and those of the fields, are read again by refresh().
    mutable TableHeader m_head;
    std::string m_backlink;
    mutable std::vector<Field> m_fields;
    std::vector<int> m_columns;
    const Field* m_nullFlags = nullptr;
    std::unique_ptr<FieldCodec> m_codec;
    mutable std::unique_ptr<CompoundIndex> m_index;
    mutable bool m_indexStale = false;
    mutable std::unique_ptr<MemoFile> m_memo;
    mutable Bytes m_cache;
    mutable std::uint32_t m_cacheFirst = 0;
    mutable std::uint32_t m_cacheCount = 0;
    mutable bool m_countsStale = false;
};

}  // namespace kimset::dbf
