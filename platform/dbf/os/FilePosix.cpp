#include "platform/dbf/os/File.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/FileSystem.h"

namespace kimset::dbf {

namespace {

// The descriptor a File keeps in its handle.
int fd(std::intptr_t handle) { return static_cast<int>(handle); }

// What went wrong, in German words: the user reads these messages, and the
// system's own texts are English (or whatever the C library's locale gives).
std::string reasonOf(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "keine Berechtigung";
        case EROFS:
            return "das Dateisystem ist schreibgeschützt";
        case ENOSPC:
            return "der Datenträger ist voll";
        case EDQUOT:
            return "das Speicherkontingent ist erschöpft";
        case EIO:
            return "Ein-/Ausgabefehler des Datenträgers";
        case EFBIG:
            return "die Datei würde zu groß";
        case ENOENT:
            return "die Datei oder ein Verzeichnis auf dem Weg dorthin fehlt";
        case EISDIR:
            return "das ist ein Verzeichnis";
        case ENOTDIR:
            return "ein Teil des Pfades ist kein Verzeichnis";
        case EEXIST:
            return "die Datei gibt es schon";
        case ELOOP:
            return "zu viele symbolische Verweise";
        case ENAMETOOLONG:
            return "der Name ist zu lang";
        case EMFILE:
        case ENFILE:
            return "zu viele offene Dateien";
        case ETXTBSY:
        case EBUSY:
            return "die Datei ist belegt";
        case EAGAIN:
            return "die Datei ist vorübergehend nicht verfügbar";
        case ESTALE:
            return "die Netzwerkverbindung zur Datei ist veraltet";
        default:
            if (const char* name = ::strerrorname_np(error))
                return std::string("Systemfehler ") + name;
            return "Systemfehler " + std::to_string(error);
    }
}

// How long an open waits for another program to give up its lease on the
// file. Samba with `kernel oplocks = yes` holds one for each workstation that
// caches the file; an open that would break it fails at once (O_NONBLOCK) and
// starts the break, which a workstation that answers ends within milliseconds.
// Without O_NONBLOCK, the open would wait for the kernel's lease-break-time
// (45 s) and Samba for an answer that may never come.
constexpr auto kLeaseWait = std::chrono::seconds(5);
constexpr auto kLeasePoll = std::chrono::milliseconds(20);

// The files whose lease was not given up in time, with when that was: a
// workstation that did not answer a moment ago is not waited for again by
// the next open of the same file (a statement may open a table twice).
std::mutex stubbornMutex;
std::map<std::string, std::chrono::steady_clock::time_point> stubbornLeases;
constexpr auto kStubbornFor = std::chrono::minutes(1);

std::chrono::steady_clock::time_point leaseDeadline(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(stubbornMutex);
    const auto found = stubbornLeases.find(path);
    if (found != stubbornLeases.end() && now - found->second < kStubbornFor) return now;
    return now + kLeaseWait;
}

void rememberStubborn(const std::string& path) {
    const std::lock_guard lock(stubbornMutex);
    stubbornLeases[path] = std::chrono::steady_clock::now();
}

// "Die Datei „path“ <what>: <reason>." for the error in errno.
DbfError failure(const std::filesystem::path& path, const std::string& what) {
    return DbfError("Die Datei „" + pathText(path) + "“ " + what + ": " + reasonOf(errno) + ".");
}

}  // namespace

File::File(const std::filesystem::path& path, Mode mode) : m_path(path) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::ReadOnly:
            flags |= O_RDONLY;
            break;
        case Mode::ReadWrite:
        case Mode::ReadWriteInFolder:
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
    const auto deadline = leaseDeadline(path.string());
    while ((m_handle = ::open(path.c_str(), flags | O_NONBLOCK, 0644)) < 0 &&
           errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kLeasePoll);
    if (m_handle < 0 && errno == EWOULDBLOCK) {
        rememberStubborn(path.string());
        throw DbfError("Die Datei „" + pathText(path) +
                       "“ ist auf einem Arbeitsplatz zwischengespeichert geöffnet, und der "
                       "Arbeitsplatz gibt sie nicht frei; bitte Tarvo überall beenden.");
    }
    if (m_handle < 0) {
        if (mode == Mode::CreateNew || mode == Mode::Create)
            throw failure(path, "kann nicht angelegt werden");
        if (mode == Mode::ReadWriteNoFollow && errno == ELOOP)
            throw DbfError("„" + pathText(path) +
                           "“ ist ein symbolischer Verweis; ihm wird nicht gefolgt.");
        if (errno == ENOENT)
            throw DbfError("Die Datei „" + pathText(path) + "“ wurde nicht gefunden.");
        if (errno == EISDIR)
            throw DbfError("„" + pathText(path) + "“ ist ein Verzeichnis, keine Datei.");
        throw failure(path, mode == Mode::ReadOnly ? "kann nicht geöffnet werden"
                                                   : "kann nicht zum Schreiben geöffnet werden");
    }
    // Reads and writes wait as usual (a pipe planted at a file's name included).
    ::fcntl(fd(m_handle), F_SETFL, ::fcntl(fd(m_handle), F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd(m_handle), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd(m_handle));
        m_handle = -1;
        throw DbfError("„" + pathText(path) + "“ ist ein Verzeichnis, keine Datei.");
    }
    m_writable = mode != Mode::ReadOnly;
    if (mode == Mode::ReadWriteInFolder) requireInFolder();
}

File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_writable(other.m_writable), m_path(std::move(other.m_path)) {
    other.m_handle = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) ::close(fd(m_handle));
        m_handle = other.m_handle;
        m_writable = other.m_writable;
        m_path = std::move(other.m_path);
        other.m_handle = -1;
    }
    return *this;
}

File::~File() {
    if (m_handle >= 0) ::close(fd(m_handle));
}

void File::close() {
    if (m_handle >= 0 && ::close(fd(m_handle)) != 0) {
        m_handle = -1;
        throw failure(m_path, "kann nicht geschlossen werden");
    }
    m_handle = -1;
}

bool File::isAt(const std::filesystem::path& path) const {
    struct stat open {
    }, named{};
    if (::fstat(fd(m_handle), &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return open.st_nlink > 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::uint64_t File::size() const {
    struct stat st {};
    if (::fstat(fd(m_handle), &st) != 0) throw failure(m_path, "hat keine lesbare Größe");
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::readSome(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n =
            ::pread(fd(m_handle), out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw failure(m_path, "kann nicht gelesen werden");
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
        ssize_t n =
            ::pwrite(fd(m_handle), in + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw failure(m_path, "kann nicht geschrieben werden");
        }
        done += static_cast<std::size_t>(n);
    }
}

void File::truncate(std::uint64_t length) {
    if (::ftruncate(fd(m_handle), static_cast<off_t>(length)) != 0)
        throw failure(m_path, "kann nicht gekürzt werden");
}

void File::sync() {
    if (::fdatasync(fd(m_handle)) != 0)
        throw failure(m_path, "kann nicht auf den Datenträger geschrieben werden");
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
    if (setLock(fd(m_handle), F_WRLCK, start, length) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw failure(m_path, "kann nicht gesperrt werden");
}

bool File::tryLockShared(std::uint64_t start, std::uint64_t length) {
    if (setLock(fd(m_handle), F_RDLCK, start, length) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw failure(m_path, "kann nicht gesperrt werden");
}

void File::unlock(std::uint64_t start, std::uint64_t length) {
    setLock(fd(m_handle), F_UNLCK, start, length);
}

bool File::lockedElsewhere(std::uint64_t start, std::uint64_t length) const {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(fd(m_handle), F_OFD_GETLK, &fl) != 0)
        throw failure(m_path, "kann nicht geprüft werden");
    return fl.l_type != F_UNLCK;
}

bool File::sameFileAs(const File& other) const {
    struct stat mine {
    }, theirs{};
    if (::fstat(fd(m_handle), &mine) != 0) throw failure(m_path, "kann nicht geprüft werden");
    if (::fstat(fd(other.m_handle), &theirs) != 0)
        throw failure(other.m_path, "kann nicht geprüft werden");
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::uint64_t File::linkCount() const {
    struct stat st {};
    if (::fstat(fd(m_handle), &st) != 0) throw failure(m_path, "kann nicht geprüft werden");
    return static_cast<std::uint64_t>(st.st_nlink);
}

std::unique_ptr<File::Mapping> File::map(std::uint64_t start, std::uint64_t end) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = start / page * page;
    const auto length = static_cast<std::size_t>(end - first);
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd(m_handle),
                        static_cast<off_t>(first));
    if (base == MAP_FAILED) return nullptr;
    return std::unique_ptr<Mapping>(
        new Mapping(static_cast<std::uint8_t*>(base), first, length, m_handle));
}

File::Mapping::~Mapping() { ::munmap(m_base, m_length); }

bool File::Mapping::sync() const { return ::msync(m_base, m_length, MS_SYNC) == 0; }

std::string removeName(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return reasonOf(errno);
}

void syncDirectory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool directoryReadable(const std::filesystem::path& directory) {
    return ::access(directory.c_str(), R_OK | X_OK) == 0;
}

namespace {

EntryKind kindOf(const std::filesystem::file_status& status) {
    switch (status.type()) {
        case std::filesystem::file_type::not_found:
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::unknown:
            return EntryKind::Missing;
        case std::filesystem::file_type::regular:
            return EntryKind::File;
        case std::filesystem::file_type::directory:
            return EntryKind::Directory;
        case std::filesystem::file_type::symlink:
            return EntryKind::Link;
        default:
            return EntryKind::Other;
    }
}

}  // namespace

EntryKind entryKind(const std::filesystem::path& path) {
    std::error_code ec;
    return kindOf(std::filesystem::status(path, ec));
}

EntryKind nameKind(const std::filesystem::path& path) {
    std::error_code ec;
    return kindOf(std::filesystem::symlink_status(path, ec));
}

std::optional<std::uint64_t> fileSizeAt(const std::filesystem::path& path) {
    if (nameKind(path) != EntryKind::File) return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

std::optional<std::vector<std::filesystem::path>> directoryEntries(
    const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    if (ec) return std::nullopt;
    return entries;
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path() : resolved;
}

Date localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace kimset::dbf
