#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/BlockSupply.h"
#include "platform/data/ChunkedArray.h"
#include "platform/dbf/core/Value.h"

namespace kimset::data {

class ForwardCursor;

// The rows of an open result, kept flat: one 12-byte cell per column per row,
// the text of all cells packed in large blocks and, when the rows can be
// changed, each row's record number, which for rows read in the order of
// their records (a scan of the table) is kept as the first one alone. Nothing
// else is kept per row, so that a list of a million accounts costs little
// beyond its text.
class ResultRows {
  public:
    // Empties the rows and takes the columns of a new result; `table` is empty
    // when the rows cannot be changed.
    void reset(std::vector<std::string> columns, std::string table = "",
               std::vector<std::string> sourceColumns = {});

    int columnCount() const { return static_cast<int>(m_columns.size()); }
    int rowCount() const { return m_rows; }
    const std::vector<std::string>& columns() const { return m_columns; }
    const std::string& table() const { return m_table; }
    const std::vector<std::string>& sourceColumns() const { return m_sourceColumns; }
    bool updatable() const { return !m_table.empty(); }

    dbf::Value value(int row, int column) const;
    // The text of a text cell without a copy, valid until the cell changes
    // or the rows are reset; nothing for a cell of any other kind.
    std::optional<std::string_view> text(int row, int column) const {
        const Cell& c = m_cells[at(row, column)];
        if (c.kind() == Cell::Kind::Text) return std::string_view(c.text(), c.size());
        if (c.kind() != Cell::Kind::Other) return std::nullopt;
        const auto* other =
            std::get_if<std::string>(&m_others[static_cast<std::size_t>(c.as<std::uint64_t>())]);
        if (!other) return std::nullopt;
        return *other;
    }
    void setValue(int row, int column, const dbf::Value& value);
    std::vector<dbf::Value> row(int row) const;
    void setRow(int row, const std::vector<dbf::Value>& values);
    std::int64_t record(int row) const;
    void setRecord(int row, std::int64_t record);

    void append(const std::vector<dbf::Value>& values, std::int64_t record);
    // The current row of `rows` as SQLite holds it, its text copied once,
    // straight into the text blocks.
    void append(const ForwardCursor& rows, std::int64_t record);
    // The result is complete: no more blocks for its text are made ready.
    void appendsDone();
    // The rows turned out not to be records of the table: they stay, unchangeable.
    void forgetRecords();
    void insert(int row, const std::vector<dbf::Value>& values, std::int64_t record);
    void erase(int row);

  private:
    // The blocks of a large result's text (see kBlocksOfASmallResult).
    static constexpr std::size_t kLargeBlockSize = 1 << 20;

    // A value as held, in 12 bytes: integers, reals and logicals in place,
    // text and raw bytes as a span of a text block, anything rarer (and a
    // text longer than kMaxSize) in m_others. The value's 8 bytes are kept
    // as two halves, so that a cell needs only 4-byte alignment.
    class Cell {
      public:
        enum class Kind : std::uint8_t { Null, Text, Bytes, Integer, Real, Logical, Other };
        static constexpr std::size_t kMaxSize = (std::size_t{1} << 29) - 1;

        Cell() = default;  // NULL
        template <class T>
        Cell(Kind kind, T value, std::size_t size = 0)
            : m_sizeAndKind(static_cast<std::uint32_t>(size << 3) |
                            static_cast<std::uint32_t>(kind)) {
            static_assert(sizeof(T) == sizeof m_value);
            std::memcpy(m_value, &value, sizeof m_value);
        }
        Kind kind() const { return static_cast<Kind>(m_sizeAndKind & 7); }
        std::size_t size() const { return m_sizeAndKind >> 3; }
        template <class T>
        T as() const {
            T value;
            std::memcpy(&value, m_value, sizeof value);
            return value;
        }
        const char* text() const {
            return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(as<std::uint64_t>()));
        }

      private:
        std::uint32_t m_value[2] = {0, 0};
        std::uint32_t m_sizeAndKind = 0;
    };
    static_assert(sizeof(Cell) == 12);

    std::size_t at(int row, int column) const;
    // Keeps the record of each row from now on, for a change that breaks their order.
    void keepEachRecord();
    // Takes `record` for a row put at `row` (an append at m_rows).
    void placeRecord(int row, std::int64_t record);
    Cell cell(const dbf::Value& value);
    // Column `column` of the cursor's current row.
    Cell cell(const ForwardCursor& rows, std::size_t column);
    dbf::Value valueOf(const Cell& cell) const;
    const char* keep(const char* data, std::size_t size);
    // A text or raw bytes kept in a text block, or in m_others when too long for a cell.
    Cell kept(Cell::Kind kind, const char* data, std::size_t size, const dbf::Value* value);

    std::vector<std::string> m_columns;
    std::string m_table;
    std::vector<std::string> m_sourceColumns;
    // Row by row, a chunk as large as a large result's text block.
    ChunkedArray<Cell, kLargeBlockSize / sizeof(Cell)> m_cells;
    // Each row's record, when updatable, unless they follow each other from
    // m_firstRecord on (m_recordsInOrder): then nothing per row.
    std::deque<std::int64_t> m_records;
    bool m_recordsInOrder = true;
    std::int64_t m_firstRecord = 0;
    int m_rows = 0;
    // The text of the cells, appended to blocks that never move; a text
    // replaced by an edit stays behind until the next reset.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    std::size_t m_left = 0;
    std::unique_ptr<BlockSupply> m_supply;  // for a large result, while it is read
    bool m_supplyWanted = true;             // until the result is read whole
    std::deque<dbf::Value> m_others;        // dates, datetimes, currency
};

}  // namespace kimset::data
