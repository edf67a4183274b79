#include "dbf/Journal.h"

#include <cstring>
#include <functional>
#include <system_error>

#include "dbf/ByteCursor.h"
#include "dbf/DbfError.h"

namespace kimset::dbf {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '2'};
constexpr std::uint64_t kOwnerLockByte = 0;
constexpr std::size_t kRunStride = 1 + 8 + 4;  // in a run entry: after file, offset, length
constexpr std::size_t kRunCount = kRunStride + 4;

// FNV-1a over 64-bit words (the tail bytewise): only to tell a complete
// journal from one cut short, so speed matters more than spread.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size,
                    std::uint64_t h = 1469598103934665603ull) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        h ^= readLE64(data + i);
        h *= 1099511628211ull;
    }
    for (; i < size; ++i) {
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

// A journal read back: the files it names and, once checked, its runs.
struct Parsed {
    std::vector<Journal::Target> targets;
    std::size_t runs = 0;  // where the run count stands
    std::size_t body = 0;  // where the checksum starts
};

// Summed as written: the head, then the runs.
std::uint64_t checksumOf(const Bytes& data, const Parsed& parsed) {
    const std::size_t headEnd = parsed.runs + 4;
    return fnv1a(data.data() + headEnd, parsed.body - headEnd, fnv1a(data.data(), headEnd));
}

bool parseHead(const Bytes& data, Parsed& parsed) {
    if (data.size() < sizeof kMagic + 4 + 4 + 8 ||
        std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
        return false;
    parsed.body = data.size() - 8;
    ByteCursor head(data.data(), parsed.body);  // the checksum is not part of the head
    head.skip(sizeof kMagic);
    const std::uint32_t files = head.le32();
    for (std::uint32_t i = 0; i < files && head.ok(); ++i) {
        const std::uint64_t size = head.le64();
        const std::uint16_t nameLength = head.le16();
        std::string name = head.text(nameLength);
        if (head.ok()) parsed.targets.push_back({std::move(name), size});
    }
    if (!head.has(4) || parsed.targets.empty()) return false;
    parsed.runs = head.position();
    ByteCursor checksum(data);
    return checksumOf(data, parsed) == checksum.seek(parsed.body).le64();
}

// Checks every run's bounds (pass 0), then writes the originals back (pass 1).
bool restoreRuns(const Bytes& data, const Parsed& parsed, const std::vector<File*>& files,
                 bool write) {
    ByteCursor runs(data.data(), parsed.body);
    const std::uint32_t count = runs.seek(parsed.runs).le32();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t file = runs.u8();
        const std::uint64_t offset = runs.le64();
        const std::uint32_t length = runs.le32();
        const std::uint32_t stride = runs.le32();
        const std::uint32_t repeat = runs.le32();
        if (!runs.ok() || file >= files.size() || repeat == 0 ||
            std::uint64_t{length} * repeat > runs.remaining())
            return false;
        if (length == 0) continue;  // nothing to restore, however often repeated
        for (std::uint32_t k = 0; k < repeat; ++k) {
            const std::uint8_t* original = runs.take(length);
            if (write && files[file])
                files[file]->writeExact(offset + std::uint64_t{k} * stride, original, length);
        }
    }
    return runs.ok() && runs.remaining() == 0;
}

void restore(const Bytes& data, const Parsed& parsed, const std::vector<File*>& files) {
    if (!restoreRuns(data, parsed, files, false)) return;
    restoreRuns(data, parsed, files, true);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i]) continue;
        if (files[i]->size() != parsed.targets[i].originalSize)
            files[i]->truncate(parsed.targets[i].originalSize);
        files[i]->sync();
    }
}

}  // namespace

void Journal::Ranges::add(std::uint8_t file, std::uint64_t offset, const std::uint8_t* original,
                          std::size_t length) {
    const bool extends = m_count > 0 && file == m_runFile && length == m_runLength &&
                         offset > m_runOffset &&
                         (m_runCount == 1 ? offset - m_runOffset >= length
                                          : offset == m_runOffset + m_runCount * m_runStride);
    if (extends) {
        if (m_runCount == 1) m_runStride = offset - m_runOffset;
        ++m_runCount;
        writeLE32(m_body.data() + m_run + kRunStride, static_cast<std::uint32_t>(m_runStride));
        writeLE32(m_body.data() + m_run + kRunCount, m_runCount);
    } else {
        m_run = m_body.size();
        m_runFile = file;
        m_runOffset = offset;
        m_runLength = static_cast<std::uint32_t>(length);
        m_runStride = 0;
        m_runCount = 1;
        m_body.push_back(file);
        append64(m_body, offset);
        append32(m_body, m_runLength);
        append32(m_body, 0);
        append32(m_body, 1);
        ++m_count;
    }
    m_body.insert(m_body.end(), original, original + length);
}

Journal::Journal(const std::filesystem::path& path, const std::vector<Target>& targets,
                 const Ranges& ranges)
    : m_file(path, File::Mode::Create), m_path(path) {
    if (!m_file.tryLock(kOwnerLockByte, 1))
        throw LockError("Die Journaldatei „" + path.string() +
                        "“ wird von einem anderen Programm benutzt.");
    Bytes head(kMagic, kMagic + 8);
    append32(head, static_cast<std::uint32_t>(targets.size()));
    for (const auto& t : targets) {
        append64(head, t.originalSize);
        head.resize(head.size() + 2);
        writeLE16(head.data() + head.size() - 2, static_cast<std::uint16_t>(t.name.size()));
        head.insert(head.end(), t.name.begin(), t.name.end());
    }
    append32(head, ranges.count());
    Bytes tail;
    append64(tail,
             fnv1a(ranges.body().data(), ranges.body().size(), fnv1a(head.data(), head.size())));
    m_file.writeExact(0, head.data(), head.size());
    m_file.writeExact(head.size(), ranges.body().data(), ranges.body().size());
    m_file.writeExact(head.size() + ranges.body().size(), tail.data(), tail.size());
    m_file.sync();
    syncDirectory(path.parent_path().empty() ? "." : path.parent_path());
}

void Journal::commit() {
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
    if (ec)
        throw DbfError("Die Journaldatei „" + m_path.string() + "“ kann nicht entfernt werden.");
    syncDirectory(m_path.parent_path().empty() ? "." : m_path.parent_path());
}

void Journal::rollBack(const std::vector<File*>& files) {
    Bytes data(m_file.size());
    m_file.readExact(0, data.data(), data.size());
    Parsed parsed;
    if (parseHead(data, parsed) && parsed.targets.size() == files.size())
        restore(data, parsed, files);
    commit();
}

Journal::~Journal() {
    // A journal that was neither committed nor rolled back stays: the next
    // open of the table rolls it back.
}

bool Journal::isComplete(const Bytes& journal) {
    Parsed parsed;
    if (!parseHead(journal, parsed)) return false;
    const std::vector<File*> none(parsed.targets.size(), nullptr);
    return restoreRuns(journal, parsed, none, false);
}

void Journal::seal(Bytes& journal) {
    Parsed parsed;
    if (parseHead(journal, parsed) || parsed.runs == 0) return;
    writeLE64(journal.data() + parsed.body, checksumOf(journal, parsed));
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
    Parsed parsed;
    if (parseHead(data, parsed)) {
        std::vector<File> others;
        others.reserve(parsed.targets.size());
        std::vector<File*> files{&table};
        const auto dir =
            path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
        for (std::size_t i = 1; i < parsed.targets.size(); ++i) {
            const auto& name = parsed.targets[i].name;
            if (name.find('/') != std::string::npos || !std::filesystem::exists(dir / name)) {
                files.push_back(nullptr);
                continue;
            }
            others.emplace_back(dir / name, File::Mode::ReadWrite);
            files.push_back(&others.back());
        }
        restore(data, parsed, files);
    }
    std::filesystem::remove(path, ec);
    syncDirectory(path.parent_path().empty() ? "." : path.parent_path());
}

}  // namespace kimset::dbf
