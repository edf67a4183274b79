#pragma once
#include <cstdint>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/memo/MemoLayout.h"

namespace kimset::dbf {

// The header at the start of a FoxPro memo file (.fpt, .dct), decoded in one
// place: the memo reader, the memo writer and the journal's rollback read
// the same fields.
struct MemoHeader {
    std::uint32_t nextFree = 0;
    // As stored. 0, which no block can be, is read as blocks of one byte;
    // the writer places no memo in such a file.
    std::uint16_t storedBlockSize = 0;

    // `bytes` holds at least memoLayout::kBlockHeaderSize bytes.
    static MemoHeader decode(const std::uint8_t* bytes) {
        using namespace memoLayout;
        return {readBE32(bytes + kFoxProNextFree), readBE16(bytes + kFoxProBlockSize)};
    }
    // The size of a block in bytes.
    std::uint32_t blockSize() const { return storedBlockSize == 0 ? 1u : storedBlockSize; }
};

}  // namespace kimset::dbf
