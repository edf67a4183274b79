#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/FileSystem.h"
#include "platform/dbf/os/LongPath.h"

namespace kimset::dbf {

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool isExtended(const std::wstring& path) { return path.compare(0, 4, L"\\\\?\\") == 0; }

// `path` absolute, in its extended form (LongPath.h); empty when the system
// cannot make it absolute.
std::wstring extendedPath(const std::wstring& path) {
    if (isExtended(path)) return path;
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = size ? ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr) : 0;
    if (length == 0 || length >= size) return {};
    full.resize(length);
    return extendedLengthForm(full);
}

// `path` as Windows opens it at any length, whether or not the program is
// allowed long paths: a long one in its extended form. Only what reaches the
// system changes; messages keep the path as the user gave it.
std::wstring systemPath(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    // A drive's root in the extended form, without the backslash that makes
    // it the root folder, would name the volume itself.
    if (given.size() == 6 && isExtended(given) && given[5] == L':') return given + L"\\";
    if (given.size() < kLongPathLength || isExtended(given)) return given;
    const std::wstring extended = extendedPath(given);
    return extended.empty() ? given : extended;
}

// What went wrong, in German words: the user reads these messages, and the
// system's own texts come in the language of the installed Windows.
std::string reasonOf(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return "keine Berechtigung";
        case ERROR_WRITE_PROTECT:
            return "der Datenträger ist schreibgeschützt";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "der Datenträger ist voll";
        case ERROR_NOT_ENOUGH_QUOTA:
            return "das Speicherkontingent ist erschöpft";
        case ERROR_CRC:
        case ERROR_SEEK:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
            return "Ein-/Ausgabefehler des Datenträgers";
        case ERROR_FILE_TOO_LARGE:
            return "die Datei würde zu groß";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "die Datei oder ein Verzeichnis auf dem Weg dorthin fehlt";
        case ERROR_DIRECTORY:
            return "ein Teil des Pfades ist kein Verzeichnis";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "die Datei gibt es schon";
        case ERROR_CANT_RESOLVE_FILENAME:
            return "zu viele symbolische Verweise";
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return "der Name ist zu lang";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return "der Name ist ungültig";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "zu viele offene Dateien";
        case ERROR_SHARING_VIOLATION:
            return "ein anderes Programm hat die Datei für sich allein geöffnet";
        case ERROR_LOCK_VIOLATION:
            return "ein anderes Programm hat diesen Teil der Datei gesperrt";
        case ERROR_NOT_READY:
            return "der Datenträger ist nicht bereit";
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_NETWORK_UNREACHABLE:
        case ERROR_DEV_NOT_EXIST:
            return "die Netzwerkverbindung zur Datei ist gestört";
        default:
            return "Systemfehler " + std::to_string(error);
    }
}

// Whether a folder on the way to `path` is a file: Windows says only that
// the path was not found.
bool fileOnTheWay(const std::filesystem::path& path) {
    for (auto folder = path.parent_path(); !folder.empty() && folder != folder.parent_path();
         folder = folder.parent_path()) {
        const DWORD attributes = ::GetFileAttributesW(systemPath(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    return false;
}

// "Die Datei „path“ <what>: <reason>." for the error in GetLastError().
DbfError failure(const std::filesystem::path& path, const std::string& what) {
    DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && fileOnTheWay(path)) error = ERROR_DIRECTORY;
    return DbfError("Die Datei „" + pathText(path) + "“ " + what + ": " + reasonOf(error) + ".");
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

bool isDirectory(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(systemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct Identity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    DWORD links = 0;
    DWORD attributes = 0;
    bool operator==(const Identity& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// The volume's serial number and the file's index name a file on Windows, as
// device and inode do on Linux.
bool identityOf(HANDLE handle, Identity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                info.nNumberOfLinks, info.dwFileAttributes};
    return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

File::File(const std::filesystem::path& path, Mode mode) : m_path(path) {
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
        case Mode::ReadOnly:
            access = GENERIC_READ;
            break;
        case Mode::ReadWrite:
        case Mode::ReadWriteInFolder:
            break;
        case Mode::Create:
            disposition = CREATE_ALWAYS;
            break;
        case Mode::CreateNew:
            // Fails where the name exists, a symbolic link included.
            disposition = CREATE_NEW;
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
        case Mode::ReadWriteNoFollow:
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
    }
    // Others may go on reading, writing and even renaming the file, as the
    // host does with its own tables.
    HANDLE handle = ::CreateFileW(systemPath(path).c_str(), access, kShareAll, nullptr, disposition,
                                  flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (mode == Mode::CreateNew || mode == Mode::Create)
            throw failure(path, "kann nicht angelegt werden");
        if (error == ERROR_FILE_NOT_FOUND)
            throw DbfError("Die Datei „" + pathText(path) + "“ wurde nicht gefunden.");
        if (error == ERROR_ACCESS_DENIED && isDirectory(path))
            throw DbfError("„" + pathText(path) + "“ ist ein Verzeichnis, keine Datei.");
        ::SetLastError(error);
        throw failure(path, mode == Mode::ReadOnly ? "kann nicht geöffnet werden"
                                                   : "kann nicht zum Schreiben geöffnet werden");
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    Identity identity;
    if (mode == Mode::ReadWriteNoFollow && identityOf(handle, identity) &&
        (identity.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(handle);
        m_handle = kClosed;
        throw DbfError("„" + pathText(path) +
                       "“ ist ein symbolischer Verweis; ihm wird nicht gefolgt.");
    }
    m_writable = mode != Mode::ReadOnly;
    if (mode == Mode::ReadWriteInFolder) requireInFolder();
}

File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_writable(other.m_writable), m_path(std::move(other.m_path)) {
    other.m_handle = kClosed;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) ::CloseHandle(handleOf(m_handle));
        m_handle = other.m_handle;
        m_writable = other.m_writable;
        m_path = std::move(other.m_path);
        other.m_handle = kClosed;
    }
    return *this;
}

File::~File() {
    if (isOpen()) ::CloseHandle(handleOf(m_handle));
}

void File::close() {
    if (isOpen() && !::CloseHandle(handleOf(m_handle))) {
        m_handle = kClosed;
        throw failure(m_path, "kann nicht geschlossen werden");
    }
    m_handle = kClosed;
}

bool File::isAt(const std::filesystem::path& path) const {
    // A file removed while open lingers, marked for deletion, until its last
    // handle closes: it no longer counts as being at its name.
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handleOf(m_handle), FileStandardInfo, &standard,
                                        sizeof standard) ||
        standard.DeletePending || standard.NumberOfLinks == 0)
        return false;
    // The name itself, not what a symbolic link there points to.
    HANDLE named =
        ::CreateFileW(systemPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    Identity open, found;
    const bool same = identityOf(handleOf(m_handle), open) && identityOf(named, found) &&
                      open == found && !(found.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    ::CloseHandle(named);
    return same;
}

std::uint64_t File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(m_handle), &size))
        throw failure(m_path, "hat keine lesbare Größe");
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::readSome(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        OVERLAPPED where = at(offset + done);
        DWORD n = 0;
        if (!::ReadFile(handleOf(m_handle), out + done, chunk, &n, &where)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            throw failure(m_path, "kann nicht gelesen werden");
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

void File::writeExact(std::uint64_t offset, const void* buffer, std::size_t length) {
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        OVERLAPPED where = at(offset + done);
        DWORD n = 0;
        if (!::WriteFile(handleOf(m_handle), in + done, chunk, &n, &where) || n == 0)
            throw failure(m_path, "kann nicht geschrieben werden");
        done += n;
    }
}

void File::truncate(std::uint64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof end))
        throw failure(m_path, "kann nicht gekürzt werden");
}

void File::sync() {
    if (!::FlushFileBuffers(handleOf(m_handle)))
        throw failure(m_path, "kann nicht auf den Datenträger geschrieben werden");
}

namespace {

// Locks are mandatory on Windows: another handle's read or write inside a
// locked range fails. FoxPro's lock bytes lie beyond the data of any table,
// so only the journal's and the memo file's locks (see LockSet.h) meet data.
bool lockRange(HANDLE handle, DWORD flags, std::uint64_t start, std::uint64_t length) {
    OVERLAPPED where = at(start);
    return ::LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length),
                        static_cast<DWORD>(length >> 32), &where);
}

bool unlockRange(HANDLE handle, std::uint64_t start, std::uint64_t length) {
    OVERLAPPED where = at(start);
    return ::UnlockFileEx(handle, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                          &where);
}

bool conflicts(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING; }

}  // namespace

bool File::tryLock(std::uint64_t start, std::uint64_t length) {
    if (lockRange(handleOf(m_handle), LOCKFILE_EXCLUSIVE_LOCK, start, length)) return true;
    if (conflicts(::GetLastError())) return false;
    throw failure(m_path, "kann nicht gesperrt werden");
}

bool File::tryLockShared(std::uint64_t start, std::uint64_t length) {
    if (lockRange(handleOf(m_handle), 0, start, length)) return true;
    if (conflicts(::GetLastError())) return false;
    throw failure(m_path, "kann nicht gesperrt werden");
}

void File::unlock(std::uint64_t start, std::uint64_t length) {
    unlockRange(handleOf(m_handle), start, length);
}

bool File::lockedElsewhere(std::uint64_t start, std::uint64_t length) const {
    // Windows cannot be asked who holds a lock: the range is locked for a
    // moment instead, shared, so that only another's exclusive lock refuses it.
    HANDLE handle = handleOf(m_handle);
    if (lockRange(handle, 0, start, length)) {
        unlockRange(handle, start, length);
        return false;
    }
    if (conflicts(::GetLastError())) return true;
    throw failure(m_path, "kann nicht geprüft werden");
}

bool File::sameFileAs(const File& other) const {
    Identity mine, theirs;
    if (!identityOf(handleOf(m_handle), mine)) throw failure(m_path, "kann nicht geprüft werden");
    if (!identityOf(handleOf(other.m_handle), theirs))
        throw failure(other.m_path, "kann nicht geprüft werden");
    return mine == theirs;
}

std::uint64_t File::linkCount() const {
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handleOf(m_handle), FileStandardInfo, &standard,
                                        sizeof standard))
        throw failure(m_path, "kann nicht geprüft werden");
    return standard.DeletePending ? 0 : standard.NumberOfLinks;
}

std::unique_ptr<File::Mapping> File::map(std::uint64_t start, std::uint64_t end) {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const std::uint64_t granularity = system.dwAllocationGranularity;
    const std::uint64_t first = start / granularity * granularity;
    const auto length = static_cast<std::size_t>(end - first);
    HANDLE mapping =
        ::CreateFileMappingW(handleOf(m_handle), nullptr, PAGE_READWRITE,
                             static_cast<DWORD>(end >> 32), static_cast<DWORD>(end), nullptr);
    if (!mapping) return nullptr;
    void* base = ::MapViewOfFile(mapping, FILE_MAP_WRITE, static_cast<DWORD>(first >> 32),
                                 static_cast<DWORD>(first), length);
    // The view keeps the mapping object alive.
    ::CloseHandle(mapping);
    if (!base) return nullptr;
    return std::unique_ptr<Mapping>(
        new Mapping(static_cast<std::uint8_t*>(base), first, length, m_handle));
}

File::Mapping::~Mapping() { ::UnmapViewOfFile(m_base); }

bool File::Mapping::sync() const {
    // The view's pages go to the file, then the file to the disk.
    return ::FlushViewOfFile(m_base, m_length) && ::FlushFileBuffers(handleOf(m_file));
}

std::string removeName(const std::filesystem::path& path) {
    if (::DeleteFileW(systemPath(path).c_str())) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {};
    return reasonOf(error);
}

void syncDirectory(const std::filesystem::path&) {
    // A created or removed name is made durable by the file system's own
    // journal on Windows; a directory cannot be flushed like a file.
}

bool directoryReadable(const std::filesystem::path& directory) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(systemPath(directory / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return true;
}

namespace {

EntryKind kindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

bool attributesOf(const std::filesystem::path& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return ::GetFileAttributesExW(systemPath(path).c_str(), GetFileExInfoStandard, &data);
}

}  // namespace

EntryKind entryKind(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!attributesOf(path, data)) return EntryKind::Missing;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return kindOf(data.dwFileAttributes);
    // A link: what the system reaches through it. (Only then a handle: one
    // on a file another program holds for itself alone could not be had.)
    HANDLE handle = ::CreateFileW(systemPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return EntryKind::Missing;
    Identity identity;
    const bool known = identityOf(handle, identity);
    ::CloseHandle(handle);
    return known ? kindOf(identity.attributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT})
                 : EntryKind::Missing;
}

EntryKind nameKind(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return attributesOf(path, data) ? kindOf(data.dwFileAttributes) : EntryKind::Missing;
}

std::optional<std::uint64_t> fileSizeAt(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!attributesOf(path, data) || kindOf(data.dwFileAttributes) != EntryKind::File)
        return std::nullopt;
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

std::optional<std::vector<std::filesystem::path>> directoryEntries(
    const std::filesystem::path& directory) {
    WIN32_FIND_DATAW found{};
    HANDLE search =
        ::FindFirstFileExW(systemPath(directory / L"*").c_str(), FindExInfoBasic, &found,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<std::filesystem::path> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(directory / found.cFileName);
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return std::nullopt;
    return entries;
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
    const std::wstring extended = extendedPath(path.native());
    if (extended.empty()) return {};
    HANDLE handle = ::CreateFileW(systemPath(extended).c_str(), 0, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    // The system itself follows the links: the name it gives the handle is
    // in one spelling (\\?\C:\..., \\?\UNC\server\...) for every form of a
    // path that leads there.
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
        length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length < name.size()) break;
        name.resize(length);  // too small: the length asked for, its end included
    }
    ::CloseHandle(handle);
    name.resize(length);
    if (length > 0) return std::filesystem::path(name);
    // Some systems name no handle (Wine none beyond 260 characters, some file
    // servers none at all): the nearest folder above that they name, and the
    // rest as written, never followed: File::isAt refuses a link found there.
    const std::filesystem::path full(extended);
    const auto parent = full.parent_path();
    if (parent.empty() || parent == full || !full.has_filename()) return full;
    const auto resolvedParent = resolvedPath(parent);
    return resolvedParent.empty() ? full : resolvedParent / full.filename();
}

Date localToday() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return Date{now.wYear, now.wMonth, now.wDay};
}

}  // namespace kimset::dbf
