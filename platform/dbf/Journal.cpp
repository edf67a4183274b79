#include "dbf/Journal.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <system_error>

#include "dbf/DbfError.h"

namespace kimset::dbf {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr std::uint64_t kOwnerLockByte = 0;
constexpr std::size_t kHeadSize = 8 + 8 + 4;  // magic, original size, range count

// FNV-1a over 64-bit words (the tail bytewise): only to tell a complete
// journal from one cut short, so speed matters more than spread.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size, std::uint64_t h = 1469598103934665603ull) {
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

using RangeVisitor = std::function<void(std::uint64_t offset, const std::uint8_t* original, std::size_t length)>;

// Walks a journal's ranges; false (and nothing visited) when the journal is
// incomplete or damaged.
bool forEachRange(const Bytes& data, std::uint64_t& originalSize, const RangeVisitor& visit) {
    if (data.size() < kHeadSize + 8 || std::memcmp(data.data(), kMagic, 8) != 0) return false;
    const std::size_t body = data.size() - 8;
    if (fnv1a(data.data() + kHeadSize, body - kHeadSize, fnv1a(data.data(), kHeadSize)) !=
        readLE64(data.data() + body))
        return false;
    originalSize = readLE64(data.data() + 8);
    const std::uint32_t count = readLE32(data.data() + 16);
    for (int pass = 0; pass < 2; ++pass) {  // check every bound first, then visit
        std::size_t pos = kHeadSize;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (pos + 20 > body) return false;
            const std::uint64_t offset = readLE64(data.data() + pos);
            const std::uint32_t length = readLE32(data.data() + pos + 8);
            const std::uint32_t stride = readLE32(data.data() + pos + 12);
            const std::uint32_t repeat = readLE32(data.data() + pos + 16);
            pos += 20;
            if (repeat == 0 || std::uint64_t{length} * repeat > body - pos) return false;
            for (std::uint32_t k = 0; k < repeat; ++k, pos += length)
                if (pass == 1) visit(offset + std::uint64_t{k} * stride, data.data() + pos, length);
        }
        if (pos != body) return false;
    }
    return true;
}

// Copies the original bytes of a complete journal back into the table.
void restore(const Bytes& data, File& table) {
    std::uint64_t originalSize = 0;
    const bool complete = forEachRange(data, originalSize, [&](std::uint64_t offset, const std::uint8_t* original,
                                                                std::size_t length) {
        table.writeExact(offset, original, length);
    });
    if (!complete) return;
    if (table.size() != originalSize) table.truncate(originalSize);
    table.sync();
}

}  // namespace

void Journal::Ranges::add(std::uint64_t offset, const std::uint8_t* original, std::size_t length) {
    const bool extends = m_count > 0 && length == m_runLength && offset > m_runOffset &&
                         (m_runCount == 1 ? offset - m_runOffset >= length
                                          : offset == m_runOffset + m_runCount * m_runStride);
    if (extends) {
        if (m_runCount == 1) m_runStride = offset - m_runOffset;
        ++m_runCount;
        writeLE32(m_body.data() + m_run + 12, static_cast<std::uint32_t>(m_runStride));
        writeLE32(m_body.data() + m_run + 16, m_runCount);
    } else {
        m_run = m_body.size();
        m_runOffset = offset;
        m_runLength = static_cast<std::uint32_t>(length);
        m_runStride = 0;
        m_runCount = 1;
        append64(m_body, offset);
        append32(m_body, m_runLength);
        append32(m_body, 0);
        append32(m_body, 1);
        ++m_count;
    }
    m_body.insert(m_body.end(), original, original + length);
}

Journal::Journal(const std::filesystem::path& path, std::uint64_t originalSize, const Ranges& ranges)
    : m_file(path, File::Mode::Create), m_path(path) {
    if (!m_file.tryLock(kOwnerLockByte, 1))
        throw LockError("Die Journaldatei „" + path.string() + "“ wird von einem anderen Programm benutzt.");
    Bytes head(kMagic, kMagic + 8);
    append64(head, originalSize);
    append32(head, ranges.count());
    Bytes tail;
    append64(tail, fnv1a(ranges.body().data(), ranges.body().size(), fnv1a(head.data(), head.size())));
    m_file.writeExact(0, head.data(), head.size());
    m_file.writeExact(head.size(), ranges.body().data(), ranges.body().size());
    m_file.writeExact(head.size() + ranges.body().size(), tail.data(), tail.size());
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
    restore(data, table);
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
    restore(data, table);
    std::filesystem::remove(path, ec);
    syncDirectory(path.parent_path().empty() ? "." : path.parent_path());
}

}  // namespace kimset::dbf
