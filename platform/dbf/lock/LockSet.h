#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kimset::dbf {

class File;

// A byte range Visual FoxPro locks on a shared table or index file. Its lock
// bytes lie just below 2 GiB, outside any real data: the header (appends,
// and the index file as a whole) at 0x7FFFFFFE, record n at 0x7FFFFFFE - n.
struct FoxProLock {
    static constexpr std::uint64_t kHeaderByte = 0x7FFFFFFE;

    std::uint64_t start;
    std::uint64_t length;

    static FoxProLock header() { return {kHeaderByte, 1}; }
    static FoxProLock record(std::uint32_t number) { return {kHeaderByte - number, 1}; }
    // Records 1 to `count` and the header: the whole table, as FLOCK() locks it.
    static FoxProLock table(std::uint32_t count) {
        return {kHeaderByte - count, std::uint64_t{count} + 1};
    }
    // Ours, not FoxPro's: the journal lock, the byte above the header's, which
    // no FoxPro lock covers. A writer holds it from before it creates the
    // journal until the journal is gone, as does a rollback.
    static constexpr FoxProLock journal() { return {kHeaderByte + 1, 1}; }
    // The index file's lock, taken while its nodes are rewritten.
    static FoxProLock index() { return header(); }
    // The memo file's lock, taken while memos are placed and the next-free
    // pointer moves: its first byte, where the peer engines that share
    // FoxPro's memo files lock it. On Windows, where locks are mandatory, it
    // is the one lock on data: while a change holds it, another program can
    // neither read nor write the first byte of the memo header (its next-free
    // pointer); memo blocks stay readable. Kept there all the same: those
    // engines take the same byte with the same mandatory lock on Windows, and
    // a host placing a memo meanwhile fails to move the pointer instead of
    // placing it over ours.
    static FoxProLock memo() { return {0, 1}; }
};

// The locks a writer holds, released together when the set is released or
// destroyed. Locks are taken without waiting: a lock another program holds
// fails at once with LockError.
class LockSet {
  public:
    LockSet() = default;
    ~LockSet() { release(); }
    LockSet(const LockSet&) = delete;
    LockSet& operator=(const LockSet&) = delete;

    // Locks `lock` on `file`; `what` names what is locked in the message
    // ("Datensatz 3 der Tabelle „x“"). The file must outlive the lock.
    void lock(File& file, FoxProLock lock, const std::string& what);
    // Unlocks everything held, in reverse order. Never throws.
    void release() noexcept;
    bool empty() const { return m_held.empty(); }

  private:
    struct Held {
        File* file;
        FoxProLock lock;
    };
    std::vector<Held> m_held;
};

}  // namespace kimset::dbf
