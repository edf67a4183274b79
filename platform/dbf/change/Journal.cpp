#include "platform/dbf/change/Journal.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/dbf/change/JournalFormat.h"
#include "platform/dbf/change/JournalRestore.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/FileSystem.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/TableHeader.h"

namespace kimset::dbf {

namespace {

using namespace journal;

constexpr std::uint64_t kJournalLockByte = FoxProLock::journal().start;
// A second writer retries the journal lock this often, this far apart.
constexpr int kLockTries = 40;
constexpr auto kLockPause = std::chrono::milliseconds(50);
// Opening a table waits as long for the journal of another process to go,
// looking more often: each of a writer's changes removes its own.
constexpr int kReaderTries = 200;
constexpr auto kReaderPause = std::chrono::milliseconds(10);
// A journal is written in one call when its head lies in its first sector
// and its body is small enough to copy.
constexpr std::size_t kOneWriteHead = 512;
constexpr std::size_t kOneWriteBody = std::size_t{1} << 20;

std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// Overwrites the journal's mark and syncs: from then on it holds nothing to
// play back, wherever it stays (a deletion a file server defers, or one
// refused while a scanner holds the file open). This is the commit.
void invalidate(File& journal) {
    const std::uint8_t none[kMarkSize] = {};
    journal.writeExact(0, none, sizeof none);
    journal.sync();
}

// Removes the name of a journal that holds nothing to play back; where that
// fails the journal is harmless and the next writer removes it. Nor is the
// folder synced: should the removal be lost, what stays holds no mark.
void removeSpent(const std::filesystem::path& path) { removeName(path); }

// Whether the regular file at `path` holds no journal's mark: emptied, cut
// before its head was written, or committed and left where it could not be
// removed. Nothing in it is played back.
bool holdsNoMark(const std::filesystem::path& path) {
    const File file(path, File::Mode::ReadOnly);
    std::uint8_t mark[kMarkSize] = {};
    const std::size_t read = file.readSome(0, mark, sizeof mark);
    return markOf(mark, read) == Mark::None;
}

}  // namespace

Journal::Journal(const std::filesystem::path& path, File& table, const std::vector<Target>& targets,
                 const std::vector<std::uint32_t>& tags, const Ranges& ranges)
    : m_path(path), m_table(&table) {
    const std::string tableName = pathText(table.path().filename());
    bool locked = false;
    for (int i = 0; i < kLockTries && !(locked = table.tryLock(kJournalLockByte, 1)); ++i)
        std::this_thread::sleep_for(kLockPause);
    if (!locked) {
        m_table = nullptr;
        throw LockError("Die Tabelle „" + tableName +
                        "“ wird gerade von einem anderen Vorgang geändert. Bitte später noch "
                        "einmal versuchen.");
    }
    try {
        const EntryKind kind = nameKind(path);
        if (kind == EntryKind::Link)
            throw DbfError("An der Stelle der Journaldatei „" + pathText(path) +
                           "“ liegt ein symbolischer Verweis; die Tabelle „" + tableName +
                           "“ wird nicht geändert.");
        // Committed or rolled back where it could not be removed: nothing in it.
        if (kind == EntryKind::File && holdsNoMark(path)) {
            if (const std::string why = removeName(path); !why.empty())
                throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" +
                               tableName + "“ kann nicht entfernt werden (" + why +
                               "). Die Tabelle braucht Schreibrecht in ihrem Verzeichnis.");
        } else if (kind != EntryKind::Missing)
            throw DbfError("Neben der Tabelle „" + tableName + "“ liegt die Journaldatei „" +
                           pathText(path) +
                           "“ einer unterbrochenen Änderung. Bitte die Tabelle neu öffnen, "
                           "damit sie zurückgenommen wird.");
        m_file = File(path, File::Mode::CreateNew);
        const Bytes head = journal::head(targets, tags, ranges.count());
        // Head, body and checksum. A crash may leave any part of what is
        // written unwritten, so a mark must never stand before a whole head
        // (that is damage). A small journal whose head fits in its first
        // sector goes out in one write, one round trip on a file server; a
        // crash there leaves no mark or a head whose checksum fails, and
        // nothing of the table is touched before the journal is synced.
        // Otherwise the body, often megabytes, is not copied, and the head
        // goes last.
        const Bytes& body = ranges.body();
        Checksum sum;
        sum.add(head.data(), head.size());
        sum.add(body.data(), body.size());
        std::uint8_t tail[8];
        writeLE64(tail, sum.value());
        if (head.size() <= kOneWriteHead && body.size() <= kOneWriteBody) {
            Bytes whole;
            whole.reserve(head.size() + body.size() + sizeof tail);
            whole.insert(whole.end(), head.begin(), head.end());
            whole.insert(whole.end(), body.begin(), body.end());
            whole.insert(whole.end(), tail, tail + sizeof tail);
            m_file.writeExact(0, whole.data(), whole.size());
        } else {
            m_file.writeExact(head.size(), body.data(), body.size());
            m_file.writeExact(head.size() + body.size(), tail, sizeof tail);
            m_file.writeExact(0, head.data(), head.size());
        }
        m_file.sync();
        syncDirectory(folderOf(path));
    } catch (...) {
        if (m_file.isOpen()) {
            // Created by us and not yet complete: no byte of the table was touched.
            if (m_file.isAt(path)) removeName(path);
        }
        table.unlock(kJournalLockByte, 1);
        m_table = nullptr;
        throw;
    }
}

void Journal::commit() {
    invalidate(m_file);
    m_file = File();
    removeSpent(m_path);
}

void Journal::rollBack(const std::vector<File*>& files) {
    Bytes data(m_file.size());
    m_file.readExact(0, data.data(), data.size());
    const Parsed parsed = parse(data);
    // Each file is synced by its restore, before the mark goes.
    if (parsed.complete && parsed.targets.size() == files.size()) {
        restoreTable(*files[0], parsed);
        for (std::size_t i = 1; i < files.size(); ++i)
            if (files[i]) restoreBeside(*files[i], parsed, static_cast<std::uint8_t>(i));
    }
    commit();
}

Journal::~Journal() {
    if (m_table && m_table->isOpen()) m_table->unlock(kJournalLockByte, 1);
}

void Journal::seal(Bytes& journal) {
    const Mark mark = markOf(journal.data(), journal.size());
    if ((mark != Mark::Crc && mark != Mark::Fnv) || journal.size() < kMarkSize + 8) return;
    writeLE64(journal.data() + journal.size() - 8,
              checksum(journal.data(), journal.size() - 8, mark == Mark::Fnv));
}

std::filesystem::path Journal::pathFor(const std::filesystem::path& table) {
    auto path = table;
    path += "-journal";
    return path;
}

bool Journal::isComplete(const Bytes& journal) {
    const Parsed parsed = parse(journal);
    return parsed.complete;
}

Journal::Recovery::~Recovery() {
    m_locks.release();
    if (m_table && m_table->isOpen()) m_table->unlock(kJournalLockByte, 1);
}

void Journal::Recovery::finish() {
    if (m_finished) return;
    if (m_index.isOpen()) m_index.sync();
    if (m_lockedOut) throw LockError(*m_lockedOut);
    if (m_memo.isOpen()) m_memo.sync();
    m_table->sync();
    // Its mark overwritten, a journal can never be played back over what
    // others write later, wherever it stays; only a file of its own, whose
    // bytes no other name shares, is written.
    try {
        if (m_journal.writable() && m_journal.linkCount() == 1 && m_journal.isAt(m_path)) {
            invalidate(m_journal);
            m_journal.close();
            removeSpent(m_path);
            m_finished = true;
            return;
        }
    } catch (const DbfError&) {
        // Not written: then only its removal keeps it from playing again.
    }
    if (const std::string why = removeName(m_path); !why.empty())
        throw DbfError("Eine unterbrochene Änderung an der Tabelle „" +
                       pathText(m_table->path().filename()) +
                       "“ wurde zurückgenommen, aber ihre Journaldatei „" + pathText(m_path) +
                       "“ kann nicht entfernt werden (" + why +
                       "). Die Tabelle braucht Schreibrecht in ihrem Verzeichnis.");
    syncDirectory(folderOf(m_path));
    m_finished = true;
}

std::unique_ptr<Journal::Recovery> Journal::recover(const std::filesystem::path& path,
                                                    File& table) {
    const EntryKind kind = nameKind(path);
    if (kind == EntryKind::Missing) return nullptr;
    const std::string tableName = pathText(table.path().filename());
    // Something else at the journal's name (a symbolic link, a directory, a
    // pipe) is never followed, nor taken for "no journal": the table beside
    // it may hold half a change.
    if (kind != EntryKind::File)
        throw DbfError("An der Stelle der Journaldatei „" + pathText(path) + "“ der Tabelle „" +
                       tableName +
                       "“ liegt keine gewöhnliche Datei, sondern ein symbolischer Verweis, ein "
                       "Verzeichnis oder ein anderer Eintrag. Die Tabelle kann eine unterbrochene "
                       "Änderung enthalten und wird nicht geöffnet; bitte prüfen und den Eintrag "
                       "entfernen.");
    const bool writable = table.writable();
    // The journal lock is held while a writer applies its change and while
    // another process rolls a hot journal back: either way the table holds
    // half a change, so this waits until the journal is gone, as a writer
    // waits for the lock. The journal is not held open meanwhile: on
    // Windows its name would outlive the writer's removal.
    for (int i = 0;; ++i) {
        if (writable ? table.tryLock(kJournalLockByte, 1)
                     : table.tryLockShared(kJournalLockByte, 1))
            break;
        if (nameKind(path) == EntryKind::Missing) return nullptr;  // committed and removed: not hot
        if (i == kReaderTries)
            throw LockError("Die Tabelle „" + tableName +
                            "“ wird gerade von einem anderen Vorgang geändert oder nach einer "
                            "unterbrochenen Änderung wiederhergestellt. Bitte später noch "
                            "einmal versuchen.");
        std::this_thread::sleep_for(kReaderPause);
    }
    std::unique_ptr<Recovery> recovery(new Recovery());
    recovery->m_table = &table;
    recovery->m_path = path;
    try {
        recovery->m_journal =
            File(path, writable ? File::Mode::ReadWriteNoFollow : File::Mode::ReadOnly);
    } catch (const DbfError&) {
        if (nameKind(path) == EntryKind::Missing) return nullptr;
        throw;
    }
    File& journal = recovery->m_journal;
    // Committed and removed (or replaced) between looking and locking: not hot.
    if (!journal.isAt(path)) return nullptr;
    // A journal shares its bytes with no other name: emptying or writing it
    // must never reach a file elsewhere.
    if (journal.linkCount() != 1)
        throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                       "“ hat weitere Namen (harte Verweise) und wird weder angewendet noch "
                       "geleert. Die Tabelle wird nicht geöffnet; bitte prüfen und die "
                       "Journaldatei entfernen.");
    Bytes data(journal.size());
    journal.readExact(0, data.data(), data.size());
    const Mark mark = markOf(data.data(), data.size());
    if (mark == Mark::None) {
        // Committed, rolled back or cut before its head: nothing to play back.
        if (writable) removeSpent(path);
        return nullptr;
    }
    if (mark == Mark::Newer)
        throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                       "“ stammt von einer neueren Version von KimSet, bei der eine Änderung "
                       "unterbrochen wurde. Diese Version kann sie nicht zurücknehmen und öffnet "
                       "die Tabelle nicht; bitte die Tabelle mit der neueren Version öffnen.");
    if (!writable)
        throw DbfError("Die Tabelle „" + pathText(table.path()) +
                       "“ wurde bei einer Änderung unterbrochen und muss erst mit Schreibrecht "
                       "geöffnet werden, damit die Änderung zurückgenommen wird.");
    const Parsed parsed = parse(data);
    if (!parsed.complete) {
        if (parsed.headCut)
            throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                           "“ ist beschädigt: ihr Kopf ist unvollständig, sie sagt nicht, was "
                           "geändert wurde. Es wird nichts zurückgenommen; bitte die Tabelle "
                           "prüfen und die Journaldatei erst danach entfernen.");
        // Cut short before the change touched anything, unless the table
        // says otherwise: then nobody can tell what happened.
        const std::string found = firstDifference(table, parsed);
        if (!found.empty())
            throw DbfError(
                "Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                "“ ist unvollständig oder beschädigt, und die Tabelle weicht schon mit Bytes "
                "dieser Änderung von den darin gesicherten Originalen ab (" +
                found +
                "). Es wird nichts zurückgenommen; bitte die Tabelle prüfen und die "
                "Journaldatei erst danach entfernen.");
        recovery->finish();
        return nullptr;
    }
    // The files beside the table, in the journal's order; one that is gone
    // keeps its place, unopened.
    std::vector<std::uint64_t> sizes{table.size()};
    std::vector<File*> beside(parsed.targets.size(), nullptr);
    for (std::size_t i = 1; i < parsed.targets.size(); ++i) {
        const auto& name = parsed.targets[i].name;
        File& file = kindOf(name) == TargetKind::Memo ? recovery->m_memo : recovery->m_index;
        const auto besidePath = folderOf(path) / name;
        if (kindOf(name) != TargetKind::Unknown && !file.isOpen() &&
            name.find_first_of("/\\") == std::string::npos &&
            nameKind(besidePath) == EntryKind::File) {
            file = File(besidePath, File::Mode::ReadWriteNoFollow);
            beside[i] = &file;
        }
        sizes.push_back(beside[i] ? file.size() : parsed.targets[i].originalSize);
    }
    if (const std::string why = refusal(parsed, tableName); !why.empty())
        throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                       "“ ist ungültig (" + why + ") und wird nicht angewendet.");

    // Recovery writes as a writer of the whole table does: under its locks.
    std::uint8_t bytes[dbfLayout::kHeaderSize] = {};
    table.readSome(0, bytes, sizeof bytes);
    const TableHeader head = TableHeader::decode(bytes);
    const std::uint64_t headerLength = head.headerLength;
    const std::uint64_t recordLength = std::max<std::uint16_t>(1, head.recordLength);
    const std::uint64_t size = std::max(table.size(), parsed.targets[0].changedSize);
    const std::uint64_t inFile = size > headerLength ? (size - headerLength) / recordLength + 1 : 0;
    const std::uint64_t records = std::min<std::uint64_t>(
        FoxProLock::kHeaderByte - 1, std::max<std::uint64_t>(head.recordCount, inFile));
    const std::string stem = pathText(table.path().stem());
    try {
        recovery->m_locks.lock(table, FoxProLock::table(static_cast<std::uint32_t>(records)),
                               "Die Tabelle „" + stem + "“");
    } catch (const LockError& e) {
        // A user of the host holds a record: nothing is rolled back now. The
        // tags the change rebuilt may disagree with the table meanwhile (a
        // crash after the table was written, before the tags were switched):
        // they are brought in line with the table as it stands, under the
        // header and the index lock (no append of the host's half done), and
        // the journal stays for the next open.
        if (!recovery->m_index.isOpen() || parsed.tags.empty()) throw;
        recovery->m_locks.lock(table, FoxProLock::header(), "Die Tabelle „" + stem + "“");
        recovery->m_locks.lock(recovery->m_index, FoxProLock::index(),
                               "Der Index der Tabelle „" + stem + "“");
        recovery->m_lockedOut = std::string(e.what()) +
                                " Eine unterbrochene Änderung der Tabelle wird zurückgenommen, "
                                "sobald niemand mehr einen Datensatz sperrt.";
        recovery->m_tags = parsed.tags;
        return recovery;
    }
    if (recovery->m_index.isOpen())
        recovery->m_locks.lock(recovery->m_index, FoxProLock::index(),
                               "Der Index der Tabelle „" + stem + "“");
    if (recovery->m_memo.isOpen())
        recovery->m_locks.lock(recovery->m_memo, FoxProLock::memo(),
                               "Die Memodatei der Tabelle „" + stem + "“");
    // A change only appends. A file shorter now than before the change was
    // rewritten by the host since (PACK, ZAP, REINDEX): its records or pages
    // have moved, nothing of the journal applies to it any more, and it is
    // left as the host wrote it; the tags are brought in line with the table.
    const auto rewritten = [&](std::size_t i) { return sizes[i] < parsed.targets[i].originalSize; };
    // A record whose memo the host rewrote in blocks the change appended
    // keeps its pointer to them.
    Pointers keep;
    for (std::size_t i = 1; i < beside.size(); ++i)
        if (beside[i] && !rewritten(i) && kindOf(parsed.targets[i].name) == TargetKind::Memo)
            keep = memosTakenOver(*beside[i], parsed, static_cast<std::uint8_t>(i));
    if (!rewritten(0)) restoreTable(table, parsed, keep);
    for (std::size_t i = 1; i < beside.size(); ++i)
        if (beside[i] && !rewritten(i))
            restoreBeside(*beside[i], parsed, static_cast<std::uint8_t>(i));
    recovery->m_tags = parsed.tags;
    return recovery;
}

}  // namespace kimset::dbf
