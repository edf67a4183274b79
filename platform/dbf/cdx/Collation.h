#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kimset::dbf {

struct CollationTable;

// A Visual FoxPro collation sequence in one code page, as the character keys
// of a tag made under it use it. MACHINE keys are the text's bytes; every
// other collation weighs them (CollationTable.h says where the weights come
// from). Only character keys are weighted: numbers, dates, datetimes,
// logicals and currency are the same bytes in every collation.
class Collation {
  public:
    static constexpr const char* kMachine = "MACHINE";
    // The longest key a tag holds (a character expression of up to 120 characters).
    static constexpr std::size_t kMaxKeyLength = 240;
    static bool isMachine(std::string_view name);

    // The collation `name` (as a tag header names it, any case) for `codePage`
    // (1252, 850, ...), or nothing where there is no weight table for the two.
    static const Collation* find(std::string_view name, unsigned codePage);
    // Whether there is a weight table for `name` in any code page.
    static bool known(std::string_view name);

    std::string_view name() const;
    unsigned codePage() const;

    // The key of `text` (bytes of the code page) in `length` bytes at `out`:
    // trailing blanks dropped, the heads of its letters, then their queued
    // tails, cut to `length` and padded with 0x00. A tag's key is twice as
    // long as its character expression.
    void key(std::string_view text, std::uint8_t* out, std::size_t length) const;

    explicit Collation(const CollationTable& table) : m_table(&table) {}

  private:
    const CollationTable* m_table;
};

}  // namespace kimset::dbf
