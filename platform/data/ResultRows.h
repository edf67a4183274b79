#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dbf/Value.h"

namespace kimset::data {

// The rows of an open result, kept flat: one value per column per row and,
// when the rows can be changed, each row's record number. Nothing else is kept
// per row, so that a list of a million accounts costs little beyond its text.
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

    const dbf::Value& value(int row, int column) const { return m_values.at(at(row, column)); }
    void setValue(int row, int column, dbf::Value value) {
        m_values.at(at(row, column)) = std::move(value);
    }
    std::vector<dbf::Value> row(int row) const;
    void setRow(int row, std::vector<dbf::Value> values);
    std::int64_t record(int row) const { return m_records.at(static_cast<std::size_t>(row)); }
    void setRecord(int row, std::int64_t record) {
        m_records.at(static_cast<std::size_t>(row)) = record;
    }

    void append(const std::vector<dbf::Value>& values, std::int64_t record);
    void insert(int row, std::vector<dbf::Value> values, std::int64_t record);
    void erase(int row);

  private:
    std::size_t at(int row, int column) const;

    std::vector<std::string> m_columns;
    std::string m_table;
    std::vector<std::string> m_sourceColumns;
    std::deque<dbf::Value> m_values;     // row by row; a deque grows without copying
    std::deque<std::int64_t> m_records;  // per row, when updatable
    int m_rows = 0;
};

}  // namespace kimset::data
