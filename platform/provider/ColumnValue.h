#pragma once
#include <cstdint>
#include <string_view>

namespace kimset::provider {

// One value of a RowStream's current row as SQLite holds it, read without a
// copy: the bytes of a text or blob are SQLite's own and valid until the
// stream's next step. The text is UTF-8.
struct ColumnValue {
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;
};

}  // namespace kimset::provider
