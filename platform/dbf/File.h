#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace kimset::dbf {

// A move-only file handle with positioned I/O and open-file-description byte
// locks. Throws DbfError naming the path on failure; the destructor never throws.
class File {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    File() = default;
    File(const std::filesystem::path& path, Mode mode);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }
    bool writable() const { return m_writable; }

    std::uint64_t size() const;
    // Reads exactly `length` bytes at `offset`; fewer available is an error.
    void readExact(std::uint64_t offset, void* buffer, std::size_t length) const;
    // Reads up to `length` bytes; returns how many were there.
    std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t length) const;
    void writeExact(std::uint64_t offset, const void* buffer, std::size_t length);
    void truncate(std::uint64_t length);
    void sync();

    // Exclusive, non-blocking byte-range lock; false when another open file
    // description holds a conflicting lock.
    bool tryLock(std::uint64_t start, std::uint64_t length);
    void unlock(std::uint64_t start, std::uint64_t length);

    void close();

private:
    int m_fd = -1;
    bool m_writable = false;
    std::filesystem::path m_path;
};

// Syncs a directory so that a created or removed name is durable.
void syncDirectory(const std::filesystem::path& directory);

}  // namespace kimset::dbf
