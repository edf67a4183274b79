#pragma once
#include <cstdint>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/table/TableLayout.h"

namespace kimset::dbf {

// The fixed header at the start of a table file, decoded in one place: the
// table reader and the journal's rollback read the same fields.
struct TableHeader {
    std::uint8_t version = 0;
    std::uint32_t recordCount = 0;
    std::uint16_t headerLength = 0;
    std::uint16_t recordLength = 0;
    std::uint8_t tableFlags = 0;
    std::uint8_t codePageMark = 0;

    // `bytes` holds at least dbfLayout::kHeaderSize bytes.
    static TableHeader decode(const std::uint8_t* bytes) {
        using namespace dbfLayout;
        return {bytes[kVersion],
                readLE32(bytes + kRecordCount),
                readLE16(bytes + kHeaderLength),
                readLE16(bytes + kRecordLength),
                bytes[kTableFlags],
                bytes[kCodePageMark]};
    }
    // Where the records the header counts end.
    std::uint64_t recordsEnd() const {
        return headerLength + std::uint64_t{recordCount} * recordLength;
    }
};

}  // namespace kimset::dbf
