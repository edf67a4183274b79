#include "dbf/Journal.h"

#include <unistd.h>

#include <cstring>
#include <system_error>

#include "dbf/DbfError.h"

namespace kimset::dbf {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr std::uint64_t kOwnerLockByte = 0;

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

void append64(Bytes& out, std::uint64_t v) {
    const auto at = out.size();
    out.resize(at + 8);
    writeLE64(out.data() + at, v);
}

void append32(Bytes& out, std::uint32_t v) {
    const auto at = out.size();
    out.resize(at + 4);
    writeLE32(out.data() + at, v);
}

// Parses a complete journal; false when it is incomplete or damaged.
bool parse(const Bytes& data, std::uint64_t& originalSize, std::vector<Journal::Range>& ranges) {
    if (data.size() < 8 + 8 + 4 + 8 || std::memcmp(data.data(), kMagic, 8) != 0) return false;
    const std::size_t body = data.size() - 8;
    if (fnv1a(data.data(), body) != readLE64(data.data() + body)) return false;
    originalSize = readLE64(data.data() + 8);
    const std::uint32_t count = readLE32(data.data() + 16);
    std::size_t pos = 20;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos + 12 > body) return false;
        const std::uint64_t offset = readLE64(data.data() + pos);
        const std::uint32_t length = readLE32(data.data() + pos + 8);
        pos += 12;
        if (length > body - pos) return false;
        ranges.push_back({offset, Bytes(data.begin() + static_cast<long>(pos),
                                        data.begin() + static_cast<long>(pos + length))});
        pos += length;
    }
    return pos == body;
}

void restore(File& table, std::uint64_t originalSize, const std::vector<Journal::Range>& ranges) {
    for (const auto& r : ranges) table.writeExact(r.offset, r.original.data(), r.original.size());
    if (table.size() != originalSize) table.truncate(originalSize);
    table.sync();
}

}  // namespace

Journal::Journal(const std::filesystem::path& path, std::uint64_t originalSize,
                 const std::vector<Range>& ranges)
    : m_file(path, File::Mode::Create), m_path(path) {
    if (!m_file.tryLock(kOwnerLockByte, 1))
        throw LockError("Die Journaldatei „" + path.string() + "“ wird von einem anderen Programm benutzt.");
    Bytes data(kMagic, kMagic + 8);
    append64(data, originalSize);
    append32(data, static_cast<std::uint32_t>(ranges.size()));
    for (const auto& r : ranges) {
        append64(data, r.offset);
        append32(data, static_cast<std::uint32_t>(r.original.size()));
        data.insert(data.end(), r.original.begin(), r.original.end());
    }
    append64(data, fnv1a(data.data(), data.size()));
    m_file.writeExact(0, data.data(), data.size());
    m_file.sync();
    syncDirectory(path.parent_path().empty() ? "." : path.parent_path());
}

void Journal::commit() {
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
    if (ec) throw DbfError("Die Journaldatei „" + m_path.string() + "“ kann nicht entfernt werden.");
    syncDirectory(m_path.parent_path().empty() ? "." : m_path.parent_path());
    m_done = true;
}

void Journal::rollBack(File& table) {
    Bytes data(m_file.size());
    m_file.readExact(0, data.data(), data.size());
    std::uint64_t originalSize = 0;
    std::vector<Range> ranges;
    if (parse(data, originalSize, ranges)) restore(table, originalSize, ranges);
    commit();
}

Journal::~Journal() {
    // A journal that was neither committed nor rolled back stays: the next
    // open of the table rolls it back.
}

void Journal::recover(const std::filesystem::path& path, File& table) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    File journal(path, File::Mode::ReadWrite);
    // Held by a live process that is applying its change right now: not hot.
    if (!journal.tryLock(kOwnerLockByte, 1)) return;
    if (!table.writable())
        throw DbfError("Die Tabelle „" + table.path().string() +
                       "“ wurde bei einer Änderung unterbrochen und muss erst mit Schreibrecht "
                       "geöffnet werden, damit die Änderung zurückgenommen wird.");
    Bytes data(journal.size());
    journal.readExact(0, data.data(), data.size());
    std::uint64_t originalSize = 0;
    std::vector<Range> ranges;
    if (parse(data, originalSize, ranges)) restore(table, originalSize, ranges);
    std::filesystem::remove(path, ec);
    syncDirectory(path.parent_path().empty() ? "." : path.parent_path());
}

}  // namespace kimset::dbf
