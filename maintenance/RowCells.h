#pragma once
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "maintenance/RowReceiver.h"
#include "platform/data/FieldText.h"
#include "platform/data/ForwardCursor.h"
#include "platform/dbf/core/Value.h"

namespace kimset::maintenance {

// Within maintenance only. Turns the data components' values of one row into the cells a front-end
// prints, keeping the text they need in buffers of its own that later rows reuse: most values
// (text, integers) need no string of their own, and text is not copied out of the statement.
class RowCells {
  public:
    const std::vector<Cell>& of(const data::ForwardCursor& rows) {
        const std::size_t count = rows.columns().size();
        m_cells.resize(count);
        m_spare.resize(count);
        m_digits.resize(count);
        for (std::size_t c = 0; c < count; ++c) m_cells[c] = cell(rows.column(c), c);
        return m_cells;
    }

  private:
    Cell cell(const data::ColumnValue& value, std::size_t column) {
        using Kind = data::ColumnValue::Kind;
        switch (value.kind) {
            case Kind::Null:
                return {};
            case Kind::Text:
                return {Cell::Kind::Text, 0, 0, value.bytes};
            case Kind::Integer: {
                auto& digits = m_digits[column];
                const auto end =
                    std::to_chars(digits.data(), digits.data() + digits.size(), value.integer).ptr;
                return {
                    Cell::Kind::Integer, value.integer, 0,
                    std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()))};
            }
            case Kind::Real:
                m_spare[column] = data::realText(value.real);
                return {Cell::Kind::Real, 0, value.real, m_spare[column]};
            case Kind::Blob:
                break;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.bytes.data());
        m_spare[column] = dbf::toDisplayText(dbf::Bytes(bytes, bytes + value.bytes.size()));
        return {Cell::Kind::Text, 0, 0, m_spare[column]};
    }

    std::vector<Cell> m_cells;
    std::vector<std::string> m_spare;
    std::vector<std::array<char, 24>> m_digits;  // any 64-bit integer and its sign
};

// The rows of a cursor handed to `out` as they are read.
inline void streamRows(data::ForwardCursor rows, RowReceiver& out) {
    out.columns(rows.columns());
    RowCells cells;
    while (rows.next()) out.row(cells.of(rows));
    out.end();
}

}  // namespace kimset::maintenance
