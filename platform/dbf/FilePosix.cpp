#include "dbf/File.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dbf/DbfError.h"

namespace kimset::dbf {

namespace {

std::string describe(const std::filesystem::path& path, const char* what) {
    return std::string(what) + " „" + path.string() + "“: " + std::strerror(errno);
}

}  // namespace

File::File(const std::filesystem::path& path, Mode mode) : m_path(path) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::ReadOnly:
            flags |= O_RDONLY;
            break;
        case Mode::ReadWrite:
            flags |= O_RDWR;
            break;
        case Mode::Create:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case Mode::CreateNew:
            flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
            break;
        case Mode::ReadWriteNoFollow:
            flags |= O_RDWR | O_NOFOLLOW;
            break;
    }
    m_handle = ::open(path.c_str(), flags, 0644);
    if (m_handle < 0) {
        if (mode == Mode::CreateNew)
            throw DbfError("Die Datei „" + path.string() +
                           "“ kann nicht angelegt werden: " + std::strerror(errno));
        if (mode == Mode::ReadWriteNoFollow && errno == ELOOP)
            throw DbfError("„" + path.string() +
                           "“ ist ein symbolischer Verweis; ihm wird nicht gefolgt.");
        if (errno == ENOENT)
            throw DbfError("Die Datei „" + path.string() + "“ wurde nicht gefunden.");
        throw DbfError(describe(path, "Die Datei kann nicht geöffnet werden:"));
    }
    struct stat st {};
    if (::fstat(m_handle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(m_handle);
        m_handle = -1;
        throw DbfError("„" + path.string() + "“ ist ein Verzeichnis, keine Datei.");
    }
    m_writable = mode != Mode::ReadOnly;
}

File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_writable(other.m_writable), m_path(std::move(other.m_path)) {
    other.m_handle = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) ::close(m_handle);
        m_handle = other.m_handle;
        m_writable = other.m_writable;
        m_path = std::move(other.m_path);
        other.m_handle = -1;
    }
    return *this;
}

File::~File() {
    if (m_handle >= 0) ::close(m_handle);
}

void File::close() {
    if (m_handle >= 0 && ::close(m_handle) != 0) {
        m_handle = -1;
        throw DbfError(describe(m_path, "Die Datei kann nicht geschlossen werden:"));
    }
    m_handle = -1;
}

bool File::isAt(const std::filesystem::path& path) const {
    struct stat open {
    }, named{};
    if (::fstat(m_handle, &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return open.st_nlink > 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::uint64_t File::size() const {
    struct stat st {};
    if (::fstat(m_handle, &st) != 0)
        throw DbfError(describe(m_path, "Die Dateigröße ist unbekannt:"));
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::readSome(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(m_handle, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DbfError(describe(m_path, "Lesefehler in"));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void File::writeExact(std::uint64_t offset, const void* buffer, std::size_t length) {
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(m_handle, in + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DbfError(describe(m_path, "Schreibfehler in"));
        }
        done += static_cast<std::size_t>(n);
    }
}

void File::truncate(std::uint64_t length) {
    if (::ftruncate(m_handle, static_cast<off_t>(length)) != 0)
        throw DbfError(describe(m_path, "Die Datei kann nicht gekürzt werden:"));
}

void File::sync() {
    if (::fdatasync(m_handle) != 0)
        throw DbfError(describe(m_path, "Die Datei kann nicht gesichert werden:"));
}

namespace {

int setLock(int fd, short type, std::uint64_t start, std::uint64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    return ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

bool File::tryLock(std::uint64_t start, std::uint64_t length) {
    if (setLock(m_handle, F_WRLCK, start, length) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw DbfError(describe(m_path, "Die Sperre kann nicht gesetzt werden:"));
}

bool File::tryLockShared(std::uint64_t start, std::uint64_t length) {
    if (setLock(m_handle, F_RDLCK, start, length) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw DbfError(describe(m_path, "Die Sperre kann nicht gesetzt werden:"));
}

void File::unlock(std::uint64_t start, std::uint64_t length) {
    setLock(m_handle, F_UNLCK, start, length);
}

std::unique_ptr<File::Mapping> File::map(std::uint64_t start, std::uint64_t end) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = start / page * page;
    const auto length = static_cast<std::size_t>(end - first);
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_handle,
                        static_cast<off_t>(first));
    if (base == MAP_FAILED) return nullptr;
    return std::unique_ptr<Mapping>(new Mapping(static_cast<std::uint8_t*>(base), first, length));
}

File::Mapping::~Mapping() { ::munmap(m_base, m_length); }

bool File::Mapping::sync() const { return ::msync(m_base, m_length, MS_SYNC) == 0; }

void syncDirectory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Date localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace kimset::dbf
