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
// (text, integers) need no string of their own.
class RowCells {
  public:
    const std::vector<Cell>& of(const std::vector<dbf::Value>& values) {
        m_cells.resize(values.size());
        m_spare.resize(values.size());
        m_digits.resize(values.size());
        for (std::size_t c = 0; c < values.size(); ++c) m_cells[c] = cell(values[c], c);
        return m_cells;
    }

  private:
    Cell cell(const dbf::Value& value, std::size_t column) {
        if (dbf::isNull(value)) return {};
        if (const auto* s = std::get_if<std::string>(&value)) return {Cell::Kind::Text, 0, 0, *s};
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            auto& digits = m_digits[column];
            const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), *i).ptr;
            return {Cell::Kind::Integer, *i, 0,
                    std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()))};
        }
        if (const auto* real = std::get_if<double>(&value)) {
            m_spare[column] = data::realText(*real);
            return {Cell::Kind::Real, 0, *real, m_spare[column]};
        }
        m_spare[column] = dbf::toDisplayText(value);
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
    while (rows.next()) out.row(cells.of(rows.values()));
    out.end();
}

}  // namespace kimset::maintenance
