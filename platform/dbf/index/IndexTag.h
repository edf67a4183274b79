#pragma once
#include <cstdint>
#include <string>

namespace kimset::dbf {

// One tag of a compound index as its header describes it.
struct IndexTag {
    std::string name;
    std::string keyExpression;
    std::string forExpression;
    std::uint32_t headerOffset = 0;
    std::uint16_t keyLength = 0;
    std::uint8_t options = 0;
    bool descending = false;
    // The collation the keys are ordered by. Only MACHINE (the key bytes as
    // they are) is understood; other collations store weights, not text.
    std::string collation = kMachineCollation;

    static constexpr const char* kMachineCollation = "MACHINE";
    bool machineCollation() const { return collation == kMachineCollation; }
};

}  // namespace kimset::dbf
