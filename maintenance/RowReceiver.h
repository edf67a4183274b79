#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kimset::maintenance {

// One value of a row as a front-end prints it: NULL, an integer, a real or
// text. `text` is always the value as text (a real with 15 significant
// digits, as SQLite writes it; a date, currency or logical as displayed) and
// is valid until the next row; `integer` and `real` hold the number itself.
struct Cell {
    enum class Kind { Null, Integer, Real, Text };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;
};

// Takes the rows of a statement as they are read, so that printing a million
// rows needs no more memory than printing one.
class RowReceiver {
  public:
    virtual ~RowReceiver() = default;
    // Once, before the first row.
    virtual void columns(const std::vector<std::string>& names) = 0;
    virtual void row(const std::vector<Cell>& values) = 0;
    // Once, after the last row.
    virtual void end() {}
};

}  // namespace kimset::maintenance
