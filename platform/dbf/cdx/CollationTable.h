#pragma once
// The weight tables of Visual FoxPro's collation sequences, one per collation
// and code page, as Collation reads them. They are compiled in from the
// collation tables (NAME_CODEPAGE.tsv, facts gathered from public sources:
// the weight tables of the X# runtime's RDD, agreeing with CodeBase's for
// GENERAL), turned into C++ by cmake/GenerateCollations.cmake at build time.
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kimset::dbf {

// What one byte of the code page weighs.
struct CollationWeight {
    std::uint8_t head;   // primary weight, always >= 0x10
    std::int16_t tail;   // accent weight, queued after all heads; -1: none
    bool expands;        // stands for two letters (ß: ss), weighed as they are
    std::uint8_t first;  // the two letters, bytes of the same code page
    std::uint8_t second;
    std::uint8_t expansionTails;  // 2: the letters' tails are queued, 0: none
};

// Two letters that weigh as one head and no tail (SPANISH "ch", "ll").
struct CollationContraction {
    std::uint8_t first;
    std::uint8_t second;
    std::uint8_t head;
};

struct CollationTable {
    const char* name;  // as a tag header names it: GENERAL, GERMAN, ...
    unsigned codePage;
    const CollationWeight* weights;  // 256, by byte
    const CollationContraction* contractions;
    std::size_t contractionCount;
};

extern const CollationTable kCollationTables[];
extern const std::size_t kCollationTableCount;

}  // namespace kimset::dbf
