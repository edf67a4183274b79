#pragma once
// The engine's only seam to the operating system: opening, reading, writing,
// syncing, mapping and byte-range locking files, and the few other things the
// engine asks of the system. FilePosix.cpp implements it for Linux,
// FileWindows.cpp for Windows (where the host locks with LockFileEx at the
// same offsets).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dbf/core/ByteSource.h"
#include "platform/dbf/core/Value.h"
#include "platform/dbf/os/PathText.h"

namespace kimset::dbf {

// A move-only file handle with positioned I/O and byte-range locks held by the
// open file (not the process). A range is locked once by a handle: on Windows
// locks neither merge nor split, so a range is unlocked as it was locked. Throws DbfError naming
// the path on failure; the destructor never throws, an explicit close() does.
class File : public ByteSource {
  public:
    enum class Mode {
        ReadOnly,
        ReadWrite,
        Create,             // created or truncated, read-write
        CreateNew,          // created; fails if the name exists, also as a symbolic link
        ReadWriteNoFollow,  // an existing file, read-write; a symbolic link is refused
        // An existing file, read-write, that lies in the folder of `path`
        // once links are followed (a link to a file beside it is fine, one
        // that leads out of the folder is refused): whoever may plant a link
        // in a shared folder must not make us write files elsewhere.
        ReadWriteInFolder,
    };

    File() = default;
    File(const std::filesystem::path& path, Mode mode);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() override;

    bool isOpen() const { return m_handle != kClosed; }
    const std::filesystem::path& path() const { return m_path; }
    bool writable() const { return m_writable; }
    // Whether `path` still names this open file: the same file (not a
    // replacement, not a symbolic link) and not removed meanwhile.
    bool isAt(const std::filesystem::path& path) const;

    std::string name() const override { return pathText(m_path); }
    std::uint64_t size() const override;
    std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t length) const override;
    void writeExact(std::uint64_t offset, const void* buffer, std::size_t length);
    void truncate(std::uint64_t length);
    // Flushes the file's data to the disk.
    void sync();

    // Exclusive, non-blocking byte-range lock; false when another open file
    // holds a conflicting lock.
    bool tryLock(std::uint64_t start, std::uint64_t length);
    // The same, shared: conflicts only with exclusive locks (works on a file
    // opened read-only).
    bool tryLockShared(std::uint64_t start, std::uint64_t length);
    void unlock(std::uint64_t start, std::uint64_t length);
    // Whether another open file holds a lock in the range. Needs no write
    // access, so a reader can tell whether a writer is at work. (On Windows
    // the range is probed by locking it for a moment; a range this handle
    // holds itself counts as locked there.)
    bool lockedElsewhere(std::uint64_t start, std::uint64_t length) const;
    // Whether both handles are open on the same file (not merely the same name).
    bool sameFileAs(const File& other) const;
    // How many names the file has (hard links); 0 once it was removed.
    std::uint64_t linkCount() const;

    // A shared, writable map of the bytes [start, end) of the file.
    class Mapping {
      public:
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        // The byte at `fileOffset`, which must lie inside the mapped range.
        std::uint8_t* at(std::uint64_t fileOffset) const { return m_base + (fileOffset - m_start); }
        // Writes the mapped bytes to the disk; false on failure.
        bool sync() const;

      private:
        friend class File;
        Mapping(std::uint8_t* base, std::uint64_t start, std::size_t length, std::intptr_t file)
            : m_base(base), m_start(start), m_length(length), m_file(file) {}
        std::uint8_t* m_base;
        std::uint64_t m_start;
        std::size_t m_length;
        [[maybe_unused]] std::intptr_t m_file;  // the file handle Windows syncs the view through
    };
    // Maps [start, end); null where the file system cannot map the file.
    std::unique_ptr<Mapping> map(std::uint64_t start, std::uint64_t end);

    void close();

  private:
    // Throws unless this open file is the one `m_path` leads to inside its folder.
    void requireInFolder();
    // A descriptor on Linux, a HANDLE on Windows.
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_handle = kClosed;
    bool m_writable = false;
    std::filesystem::path m_path;
};

// Removes the name `path` (a symbolic link itself, never what it points to).
// Returns why that failed, in German, or an empty text when the name is gone.
std::string removeName(const std::filesystem::path& path);

// Syncs a directory so that a created or removed name is durable.
void syncDirectory(const std::filesystem::path& directory);

// Whether this process may list `directory` and open the files in it.
bool directoryReadable(const std::filesystem::path& directory);

// Today's date in local time.
Date localToday();

}  // namespace kimset::dbf
