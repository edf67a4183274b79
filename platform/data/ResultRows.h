#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbf/core/Value.h"

namespace kimset::data {

class ForwardCursor;

// The rows of an open result, kept flat: one 16-byte cell per column per row,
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
        if (c.kind != Cell::Kind::Text) return std::nullopt;
        return std::string_view(c.text, c.size);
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
    // The rows turned out not to be records of the table: they stay, unchangeable.
    void forgetRecords();
    void insert(int row, const std::vector<dbf::Value>& values, std::int64_t record);
    void erase(int row);

  private:
    // A value as held: integers, reals and logicals in place, text and raw
    // bytes as a span of a text block, anything rarer in m_others.
    struct Cell {
        enum class Kind : std::uint8_t { Null, Text, Bytes, Integer, Real, Logical, Other };
        union {
            std::int64_t integer;
            double real;
            const char* text;
            std::size_t other;
        };
        std::uint32_t size;
        Kind kind;
    };
    static_assert(sizeof(Cell) == 16);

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

    std::vector<std::string> m_columns;
    std::string m_table;
    std::vector<std::string> m_sourceColumns;
    std::deque<Cell> m_cells;  // row by row; a deque grows without copying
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
    std::deque<dbf::Value> m_others;  // dates, datetimes, currency
};

}  // namespace kimset::data
