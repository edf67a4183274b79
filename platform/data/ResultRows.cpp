#include "platform/data/ResultRows.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/data/ForwardCursor.h"

namespace kimset::data {

namespace {

// Large enough that the waste at a block's end is small against its text,
// small enough that a short result stays small.
constexpr std::size_t kBlockSize = 64 * 1024;
// Once a result's text fills this many blocks, it is a large one: its next
// blocks are larger and made ready on a thread of their own (BlockSupply).
constexpr std::size_t kBlocksOfASmallResult = 16;

}  // namespace

void ResultRows::reset(std::vector<std::string> columns, std::string table,
                       std::vector<std::string> sourceColumns) {
    m_columns = std::move(columns);
    m_table = std::move(table);
    m_sourceColumns = std::move(sourceColumns);
    m_cells.clear();
    m_records.clear();
    m_records.shrink_to_fit();
    m_recordsInOrder = true;
    m_firstRecord = 0;
    m_rows = 0;
    m_cells.takeChunksFrom(nullptr);
    m_supply.reset();
    m_supplyWanted = true;
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_free = nullptr;
    m_left = 0;
    m_others.clear();
    m_others.shrink_to_fit();
}

std::size_t ResultRows::at(int row, int column) const {
    if (row < 0 || row >= m_rows || column < 0 || column >= columnCount())
        throw std::out_of_range("ResultRows: no such cell");
    return static_cast<std::size_t>(row) * m_columns.size() + static_cast<std::size_t>(column);
}

std::int64_t ResultRows::record(int row) const {
    if (!updatable() || row < 0 || row >= m_rows)
        throw std::out_of_range("ResultRows: no such row");
    return m_recordsInOrder ? m_firstRecord + row : m_records[static_cast<std::size_t>(row)];
}

void ResultRows::setRecord(int row, std::int64_t record) {
    if (record == this->record(row)) return;
    keepEachRecord();
    m_records[static_cast<std::size_t>(row)] = record;
}

void ResultRows::keepEachRecord() {
    if (!m_recordsInOrder) return;
    for (int r = 0; r < m_rows; ++r) m_records.push_back(m_firstRecord + r);
    m_recordsInOrder = false;
}

void ResultRows::placeRecord(int row, std::int64_t record) {
    if (!updatable()) return;
    if (m_recordsInOrder && m_rows == 0) {
        m_firstRecord = record;
        return;
    }
    if (m_recordsInOrder && row == m_rows && record == m_firstRecord + m_rows) return;
    keepEachRecord();
    m_records.insert(m_records.begin() + row, record);
}

const char* ResultRows::keep(const char* data, std::size_t size) {
    if (size == 0) return "";
    if (size > m_left) {
        if (size > kBlockSize / 4) {
            // A long text gets a block of its own; the current one stays open.
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            std::memcpy(m_blocks.back().get(), data, size);
            return m_blocks.back().get();
        }
        if (!m_supply && m_supplyWanted && m_blocks.size() >= kBlocksOfASmallResult) {
            try {
                m_supply = std::make_unique<BlockSupply>(kLargeBlockSize);
                m_cells.takeChunksFrom(m_supply.get());
            } catch (const std::system_error&) {
                m_supplyWanted = false;  // no thread to be had: the blocks are made here
            }
        }
        m_blocks.push_back(m_supply ? m_supply->take()
                                    : std::make_unique_for_overwrite<char[]>(kBlockSize));
        m_free = m_blocks.back().get();
        m_left = m_supply ? m_supply->blockSize() : kBlockSize;
    }
    char* kept = m_free;
    std::memcpy(kept, data, size);
    m_free += size;
    m_left -= size;
    return kept;
}

ResultRows::Cell ResultRows::kept(Cell::Kind kind, const char* data, std::size_t size,
                                  const dbf::Value* value) {
    if (size <= Cell::kMaxSize)
        return Cell(kind,
                    static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(keep(data, size))),
                    size);
    m_others.push_back(value                      ? *value
                       : kind == Cell::Kind::Text ? dbf::Value(std::string(data, size))
                                                  : dbf::Value(dbf::Bytes(data, data + size)));
    return Cell(Cell::Kind::Other, static_cast<std::uint64_t>(m_others.size() - 1));
}

ResultRows::Cell ResultRows::cell(const dbf::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return kept(Cell::Kind::Text, text->data(), text->size(), &value);
    if (const auto* bytes = std::get_if<dbf::Bytes>(&value))
        return kept(Cell::Kind::Bytes, reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                    &value);
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return Cell(Cell::Kind::Integer, *integer);
    if (const auto* real = std::get_if<double>(&value)) return Cell(Cell::Kind::Real, *real);
    if (const auto* logical = std::get_if<bool>(&value))
        return Cell(Cell::Kind::Logical, std::int64_t{*logical ? 1 : 0});
    if (dbf::isNull(value)) return Cell();
    m_others.push_back(value);
    return Cell(Cell::Kind::Other, static_cast<std::uint64_t>(m_others.size() - 1));
}

ResultRows::Cell ResultRows::cell(const ForwardCursor& rows, std::size_t column) {
    const ColumnValue value = rows.column(column);
    switch (value.kind) {
        case ColumnValue::Kind::Null:
            break;
        case ColumnValue::Kind::Integer:
            return Cell(Cell::Kind::Integer, value.integer);
        case ColumnValue::Kind::Real:
            return Cell(Cell::Kind::Real, value.real);
        case ColumnValue::Kind::Text:
            return kept(Cell::Kind::Text, value.bytes.data(), value.bytes.size(), nullptr);
        case ColumnValue::Kind::Blob:
            return kept(Cell::Kind::Bytes, value.bytes.data(), value.bytes.size(), nullptr);
    }
    return Cell();
}

dbf::Value ResultRows::valueOf(const Cell& c) const {
    switch (c.kind()) {
        case Cell::Kind::Text:
            return std::string(c.text(), c.size());
        case Cell::Kind::Bytes: {
            const auto* p = reinterpret_cast<const std::uint8_t*>(c.text());
            return dbf::Bytes(p, p + c.size());
        }
        case Cell::Kind::Integer:
            return c.as<std::int64_t>();
        case Cell::Kind::Real:
            return c.as<double>();
        case Cell::Kind::Logical:
            return c.as<std::int64_t>() != 0;
        case Cell::Kind::Other:
            return m_others.at(static_cast<std::size_t>(c.as<std::uint64_t>()));
        case Cell::Kind::Null:
            break;
    }
    return dbf::Null{};
}

dbf::Value ResultRows::value(int row, int column) const {
    return valueOf(m_cells[at(row, column)]);
}

void ResultRows::setValue(int row, int column, const dbf::Value& value) {
    const std::size_t i = at(row, column);
    m_cells[i] = cell(value);
}

std::vector<dbf::Value> ResultRows::row(int row) const {
    const std::size_t first = at(row, 0);
    std::vector<dbf::Value> values;
    values.reserve(m_columns.size());
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        values.push_back(valueOf(m_cells[first + c]));
    return values;
}

void ResultRows::setRow(int row, const std::vector<dbf::Value>& values) {
    const std::size_t first = at(row, 0);
    for (int c = 0; c < columnCount(); ++c)
        m_cells[first + static_cast<std::size_t>(c)] = cell(values.at(static_cast<std::size_t>(c)));
}

void ResultRows::append(const std::vector<dbf::Value>& values, std::int64_t record) {
    for (int c = 0; c < columnCount(); ++c)
        m_cells.push_back(cell(values.at(static_cast<std::size_t>(c))));
    placeRecord(m_rows, record);
    ++m_rows;
}

void ResultRows::append(const ForwardCursor& rows, std::int64_t record) {
    for (int c = 0; c < columnCount(); ++c)
        m_cells.push_back(cell(rows, static_cast<std::size_t>(c)));
    placeRecord(m_rows, record);
    ++m_rows;
}

void ResultRows::appendsDone() {
    m_cells.takeChunksFrom(nullptr);
    m_supply.reset();
    // Rows the user appends later make their blocks as a small result does.
    m_supplyWanted = false;
}

void ResultRows::forgetRecords() {
    m_table.clear();
    m_sourceColumns.clear();
    m_records.clear();
    m_records.shrink_to_fit();
    m_recordsInOrder = true;
}

void ResultRows::insert(int row, const std::vector<dbf::Value>& values, std::int64_t record) {
    if (row < 0 || row > m_rows) throw std::out_of_range("ResultRows: no such row");
    std::vector<Cell> cells;
    for (int c = 0; c < columnCount(); ++c)
        cells.push_back(cell(values.at(static_cast<std::size_t>(c))));
    m_cells.insert(static_cast<std::size_t>(row) * m_columns.size(), cells);
    placeRecord(row, record);
    ++m_rows;
}

void ResultRows::erase(int row) {
    m_cells.erase(at(row, 0), m_columns.size());
    if (updatable()) {
        if (m_recordsInOrder && row == 0) {
            ++m_firstRecord;  // the others still follow each other
        } else if (!m_recordsInOrder || row != m_rows - 1) {
            keepEachRecord();
            m_records.erase(m_records.begin() + row);
        }
    }
    --m_rows;
}

}  // namespace kimset::data
