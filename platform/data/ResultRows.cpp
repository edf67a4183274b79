#include "data/ResultRows.h"

#include <stdexcept>

namespace kimset::data {

void ResultRows::reset(std::vector<std::string> columns, std::string table,
                       std::vector<std::string> sourceColumns) {
    m_columns = std::move(columns);
    m_table = std::move(table);
    m_sourceColumns = std::move(sourceColumns);
    m_values.clear();
    m_values.shrink_to_fit();
    m_records.clear();
    m_records.shrink_to_fit();
    m_rows = 0;
}

std::size_t ResultRows::at(int row, int column) const {
    if (row < 0 || row >= m_rows || column < 0 || column >= columnCount())
        throw std::out_of_range("ResultRows: no such cell");
    return static_cast<std::size_t>(row) * m_columns.size() + static_cast<std::size_t>(column);
}

std::vector<dbf::Value> ResultRows::row(int row) const {
    const auto first = m_values.begin() + static_cast<std::ptrdiff_t>(at(row, 0));
    return std::vector<dbf::Value>(first, first + columnCount());
}

void ResultRows::setRow(int row, std::vector<dbf::Value> values) {
    const auto first = m_values.begin() + static_cast<std::ptrdiff_t>(at(row, 0));
    for (int c = 0; c < columnCount(); ++c)
        first[c] = std::move(values.at(static_cast<std::size_t>(c)));
}

void ResultRows::append(const std::vector<dbf::Value>& values, std::int64_t record) {
    m_values.insert(m_values.end(), values.begin(), values.begin() + columnCount());
    if (updatable()) m_records.push_back(record);
    ++m_rows;
}

void ResultRows::insert(int row, std::vector<dbf::Value> values, std::int64_t record) {
    if (row < 0 || row > m_rows) throw std::out_of_range("ResultRows: no such row");
    const auto where = m_values.begin() + static_cast<std::ptrdiff_t>(row) * columnCount();
    m_values.insert(where, std::make_move_iterator(values.begin()),
                    std::make_move_iterator(values.begin() + columnCount()));
    if (updatable()) m_records.insert(m_records.begin() + row, record);
    ++m_rows;
}

void ResultRows::erase(int row) {
    const auto first = m_values.begin() + static_cast<std::ptrdiff_t>(at(row, 0));
    m_values.erase(first, first + columnCount());
    if (updatable()) m_records.erase(m_records.begin() + row);
    --m_rows;
}

}  // namespace kimset::data
