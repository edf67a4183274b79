#pragma once
#include <cstdint>
#include <string>

#include "platform/dbf/cdx/Collation.h"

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
    // The collation the header names (MACHINE when it names none): character
    // keys in any other are its weights (Collation), not the text's bytes.
    std::string collation = Collation::kMachine;
};

}  // namespace kimset::dbf
