#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/memo/MemoWriter.h"

namespace kimset::dbf {

class Table;
struct Field;

// The memos a change writes: queued as they are given, placed in the memo
// file at commit, under its lock, where their block numbers are filled in.
class MemoPlacement {
  public:
    // Refuses a memo field the engine cannot write: a dBase memo file, a
    // missing one, a field an index tag reads.
    static void requireWritable(const Table& table, const Field& field);

    bool empty() const { return m_memos.empty(); }
    void clear() { m_memos.clear(); }
    // A later value of the same memo replaces a queued one.
    void forget(std::uint32_t record, const Field& field);
    // Queues `data` for the field; its block number goes to `pointerAt`, an
    // offset into the patch data of an existing record (record <= `base`)
    // or into the appended records.
    void queue(std::uint32_t record, const Field& field, Bytes data, std::size_t pointerAt);
    // Places the queued memos and fills in their block numbers; the memo
    // file's writer, locked, or nothing when no memo is queued.
    std::unique_ptr<MemoWriter> place(const Table& table, std::uint32_t base,
                                      std::uint8_t* patchData, std::uint8_t* appendedRecords) const;

  private:
    struct Pending {
        std::uint32_t record;
        const Field* field;
        Bytes data;
        std::size_t pointerAt;
    };
    std::vector<Pending> m_memos;
};

}  // namespace kimset::dbf
