#pragma once
#include <cstdint>

namespace kimset::provider {

// What a statement without a result did.
struct ExecResult {
    std::int64_t rowsAffected = 0;
    std::int64_t lastRecord = 0;  // the record number an INSERT appended
    bool wholeColumn = false;     // written as one whole-column fill of the engine
};

}  // namespace kimset::provider
