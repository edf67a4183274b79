#include "dbf/change/TableChange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <set>

#include "dbf/cdx/CdxLayout.h"
#include "dbf/change/Journal.h"
#include "dbf/core/ByteCursor.h"
#include "dbf/core/DbfError.h"
#include "dbf/expression/KeyExpression.h"
#include "dbf/index/IndexEntry.h"
#include "dbf/index/KeyEncoding.h"
#include "dbf/os/PathText.h"
#include "dbf/os/SambaShare.h"
#include "dbf/table/FieldCodec.h"
#include "dbf/table/TableHeaderWriter.h"

namespace kimset::dbf {

namespace {

using namespace dbfLayout;

// Journals one write to a file beside the table: what it overwrites with the
// original bytes, and what reaches past the file's original end as appended.
void journalWrite(Journal::Ranges& ranges, std::uint8_t target, const File& file,
                  std::uint64_t originalSize, std::uint64_t offset, const Bytes& bytes) {
    const std::uint64_t end = offset + bytes.size();
    if (offset < originalSize) {
        const auto inside =
            static_cast<std::size_t>(std::min<std::uint64_t>(end, originalSize) - offset);
        const Bytes old = file.read(offset, inside);
        ranges.add(target, offset, old.data(), bytes.data(), inside);
    }
    if (end > originalSize) {
        const std::uint64_t from = std::max(offset, originalSize);
        ranges.addAppended(target, from, bytes.data() + (from - offset),
                           static_cast<std::size_t>(end - from));
    }
}

// Copies a value into the mapped table. One of 1, 2, 4 or 8 bytes goes in
// one store, so that a kill never leaves it half written: a rollback takes
// such a value for ours only when it is wholly ours.
void storeValue(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
    switch (length) {
        case 1:
            std::memcpy(to, from, 1);
            break;
        case 2:
            std::memcpy(to, from, 2);
            break;
        case 4:
            std::memcpy(to, from, 4);
            break;
        case 8:
            std::memcpy(to, from, 8);
            break;
        default:
            std::memcpy(to, from, length);
    }
}

std::string fieldLabel(const Table& table, const Field& field) {
    return "„" + field.displayName() + "“ der Tabelle „" + table.name() + "“";
}

// Whether a tag's key and FOR expressions read `field` and nothing else but
// the deletion mark. The records a fill writes are all live and hold the same
// bytes in that field, null bits included: such a tag gives them one key.
bool readsOnly(const Table& table, const IndexTag& tag, const Field& field) {
    const auto inputs = tagInputs(tag, table);  // none: left to the evaluation, which refuses it
    return inputs && std::all_of(inputs->fields.begin(), inputs->fields.end(),
                                 [&](const Field* read) { return read == &field; });
}

}  // namespace

TableChange::TableChange(Table& table, Observer* observer)
    : m_table(table), m_observer(observer), m_baseCount(table.recordCount()) {}

TableChange::~TableChange() = default;

void TableChange::requireWritable() const {
    if (!m_table.writable())
        throw DbfError("Die Tabelle „" + m_table.name() + "“ ist nur zum Lesen geöffnet.");
}

void TableChange::checkRecord(std::uint32_t record) const {
    if (record < 1 || record > m_baseCount + m_appended)
        throw DbfError("Datensatz " + std::to_string(record) + " gibt es in der Tabelle „" +
                       m_table.name() + "“ nicht.");
}

std::uint8_t TableChange::currentByte(std::uint32_t record, std::uint32_t offset) {
    if (record > m_baseCount)
        return m_appendedRecords[std::size_t{record - m_baseCount - 1} * m_table.recordLength() +
                                 offset];
    if (auto it = m_pendingBytes.find((std::uint64_t{record} << 32) | offset);
        it != m_pendingBytes.end())
        return it->second;
    return m_table.recordData(record)[offset];
}

void TableChange::putBytes(std::uint32_t record, std::uint32_t offset, const Bytes& bytes) {
    if (record > m_baseCount) {
        std::copy(bytes.begin(), bytes.end(),
                  m_appendedRecords.begin() +
                      static_cast<long>(
                          std::size_t{record - m_baseCount - 1} * m_table.recordLength() + offset));
        return;
    }
    if (m_patchData.size() + bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw DbfError("Die Änderung an der Tabelle „" + m_table.name() +
                       "“ ist zu groß für einen Schritt.");
    m_patches.push_back({record, static_cast<std::uint16_t>(offset),
                         static_cast<std::uint16_t>(bytes.size()),
                         static_cast<std::uint32_t>(m_patchData.size())});
    m_patchData.insert(m_patchData.end(), bytes.begin(), bytes.end());
    // Flag bytes (deletion mark, _NullFlags) may be changed again by later calls.
    if (bytes.size() == 1) m_pendingBytes[(std::uint64_t{record} << 32) | offset] = bytes[0];
}

void TableChange::setFlagBit(std::uint32_t record, int bit, bool on) {
    const Field* flags = m_table.nullFlags();
    if (bit < 0 || !flags) return;
    const std::uint32_t offset = flags->offset + static_cast<std::uint32_t>(bit / 8);
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
    const std::uint8_t old = currentByte(record, offset);
    const std::uint8_t now = on ? (old | mask) : (old & ~mask);
    if (now != old) putBytes(record, offset, Bytes{now});
}

void TableChange::requireChangeable(const Field& field) const {
    if (field.system())
        throw DbfError("Das Systemfeld " + fieldLabel(m_table, field) +
                       " kann nicht geändert werden.");
    if (field.autoIncrement())
        throw DbfError("Das Feld " + fieldLabel(m_table, field) +
                       " wird automatisch hochgezählt und kann nicht geändert werden.");
}

void TableChange::refuseAfterFill() const {
    // A fill is journaled as one value over its records; nothing may overlay it.
    if (m_fill)
        throw DbfError(
            "Eine Änderung der ganzen Spalte lässt sich nicht mit anderen Änderungen "
            "verbinden.");
}

void TableChange::setValue(std::uint32_t record, const Field& field, const Value& value) {
    requireWritable();
    refuseAfterFill();
    checkRecord(record);
    requireChangeable(field);
    checkIndexFor(field);
    // A later value of the same memo replaces a queued one.
    std::erase_if(m_memos,
                  [&](const PendingMemo& m) { return m.record == record && m.field == &field; });
    if (field.type == FieldType::Memo && !isNull(value)) return setMemo(record, field, value);
    if (isNull(value)) {
        if (!field.nullable())
            throw DbfError("Das Feld " + fieldLabel(m_table, field) +
                           " darf nicht leer (NULL) sein.");
        putBytes(record, field.offset, FieldCodec::blank(field));
        setFlagBit(record, field.nullBit, true);
        setFlagBit(record, field.varLengthBit, true);
        return;
    }
    const bool shortValue = m_table.codec().write(field, value, m_scratch);
    putBytes(record, field.offset, m_scratch);
    setFlagBit(record, field.nullBit, false);
    setFlagBit(record, field.varLengthBit, shortValue);
}

void TableChange::setMemo(std::uint32_t record, const Field& field, const Value& value) {
    const std::string label = fieldLabel(m_table, field);
    if (!m_table.hasFoxProMemoFormat())
        throw DbfError("Das Memofeld " + label +
                       " wird nicht geändert: Memodateien von dBase (.dbt) werden nur gelesen.");
    if (!m_table.memoFilePath())
        throw DbfError("Das Memofeld " + label +
                       " kann nicht geändert werden: die Memodatei fehlt.");
    if (!tagsDependingOn(m_table, &field).empty())
        throw DbfError("Das Memofeld " + label +
                       " wird nicht geändert: ein Index-Tag der Tabelle liest es.");
    Bytes data = m_table.codec().memoContent(field, value);
    // The block number is known at commit; until then the field keeps a placeholder.
    const std::size_t at =
        record > m_baseCount
            ? std::size_t{record - m_baseCount - 1} * m_table.recordLength() + field.offset
            : m_patchData.size();
    putBytes(record, field.offset, FieldCodec::blank(field));
    setFlagBit(record, field.nullBit, false);
    m_memos.push_back({record, &field, std::move(data), at});
}

void TableChange::planMemos(std::unique_ptr<MemoWriter>& memos) {
    if (m_memos.empty()) return;
    const auto path = m_table.memoFilePath();
    if (!path)
        throw DbfError("Die Memodatei der Tabelle „" + m_table.name() +
                       "“ fehlt; Memofelder können nicht geändert werden.");
    memos = std::make_unique<MemoWriter>(*path, m_table.name());
    for (const PendingMemo& m : m_memos) {
        const bool appended = m.record > m_baseCount;
        std::uint8_t* pointer =
            appended ? m_appendedRecords.data() + m.pointerAt : m_patchData.data() + m.pointerAt;
        // The memo the record points to now, read under the record's lock.
        const std::uint32_t oldBlock =
            appended
                ? 0
                : FieldCodec::memoBlock(*m.field, m_table.recordData(m.record) + m.field->offset);
        FieldCodec::writeMemoBlock(*m.field, memos->place(oldBlock, m.data), pointer);
    }
}

void TableChange::writeMemos(MemoWriter* memos) {
    if (!memos) return;
    for (const auto& w : memos->writes())
        memos->file().writeExact(w.offset, w.bytes.data(), w.bytes.size());
    memos->file().sync();
}

void TableChange::checkIndexFor(const Field& field) {
    const auto index = static_cast<std::size_t>(field.descriptorIndex);
    if (m_fieldChanged.size() <= index) m_fieldChanged.resize(m_table.fields().size(), false);
    if (m_fieldChanged[index]) return;
    admitIndexChange(tagsDependingOn(m_table, &field));
    m_fieldChanged[index] = true;
}

void TableChange::admitIndexChange(const std::vector<IndexTag>& tags) const {
    if (m_table.structuralIndexMissing() && !m_table.hasCompactIndexFormat())
        throw DbfError("Die Tabelle „" + m_table.name() +
                       "“ hat einen dBase-Produktionsindex (.mdx); solche Indexe werden nicht "
                       "mitgepflegt, daher wird die Tabelle nicht geändert.");
    if (m_table.structuralIndexMissing())
        throw DbfError("Der Strukturindex der Tabelle „" + m_table.name() +
                       "“ fehlt; ohne ihn wird die Tabelle nicht geändert.");
    // Only expressions that are evaluated exactly, in a collation whose
    // weights are known, can be kept up to date.
    for (const auto& tag : tags) {
        try {
            const KeyExpression key(tag.keyExpression, m_table);
            KeyExpression(tag.forExpression, m_table);
            keyCollation(tag, key, m_table);
        } catch (const UnsupportedCollation& e) {
            throw DbfError(
                "Der Index-Tag „" + tag.name + "“ der Tabelle „" + m_table.name() +
                "“ kann nicht mitgepflegt werden, daher wird nichts geändert: " + e.what());
        } catch (const UnsupportedExpression& e) {
            throw DbfError("Der Index-Tag „" + tag.name + "“ der Tabelle „" + m_table.name() +
                           "“ kann nicht mitgepflegt werden, daher wird nichts geändert. " +
                           e.what());
        }
    }
}

void TableChange::setDeleted(std::uint32_t record, bool deleted) {
    requireWritable();
    refuseAfterFill();
    checkRecord(record);
    if (!m_deletionChanged) admitIndexChange(tagsDependingOn(m_table, nullptr));
    m_deletionChanged = true;
    putBytes(record, kDeletionFlag, Bytes{deleted ? kDeleted : kNotDeleted});
}

void TableChange::setColumn(const Field& field, const Value& value) {
    requireWritable();
    if (!empty())
        throw DbfError("Eine Änderung der ganzen Spalte " + fieldLabel(m_table, field) +
                       " lässt sich nicht mit anderen Änderungen verbinden.");
    requireChangeable(field);
    Fill fill{&field, {}, isNull(value), false, {}, {}};
    if (fill.null) {
        if (!field.nullable())
            throw DbfError("Das Feld " + fieldLabel(m_table, field) +
                           " darf nicht leer (NULL) sein.");
        fill.value = FieldCodec::blank(field);
    } else {
        fill.shortValue = m_table.codec().write(field, value, fill.value);
    }
    checkIndexFor(field);
    m_fill = std::move(fill);
}

void TableChange::planFill() {
    Fill& fill = *m_fill;
    fill.runs.clear();
    fill.originals.clear();
    m_filled = 0;
    const Field& field = *fill.field;
    // One pass over the records: the live ones, and what they hold in the field.
    fill.originals.resize(std::size_t{m_baseCount} * field.length);
    std::uint8_t* original = fill.originals.data();
    for (std::uint32_t r = 1; r <= m_baseCount; ++r) {
        const std::uint8_t* stored = m_table.recordData(r);
        if (stored[kDeletionFlag] == kDeleted) continue;
        if (!fill.runs.empty() && fill.runs.back().first + fill.runs.back().second == r)
            ++fill.runs.back().second;
        else
            fill.runs.push_back({r, 1});
        ++m_filled;
        std::memcpy(original, stored + field.offset, field.length);
        original += field.length;
        setFlagBit(r, field.nullBit, fill.null);
        setFlagBit(r, field.varLengthBit, fill.null || fill.shortValue);
    }
    fill.originals.resize(static_cast<std::size_t>(original - fill.originals.data()));
}

std::uint32_t TableChange::filledFrom(std::uint32_t record) const {
    if (!m_fill) return 0;
    const auto& runs = m_fill->runs;
    auto it =
        std::upper_bound(runs.begin(), runs.end(), record,
                         [](std::uint32_t r, const std::pair<std::uint32_t, std::uint32_t>& run) {
                             return r < run.first;
                         });
    if (it == runs.begin()) return 0;
    --it;
    return record < it->first + it->second ? it->first + it->second - record : 0;
}

std::uint32_t TableChange::appendBlank() {
    requireWritable();
    refuseAfterFill();
    if (m_appended == 0) {
        admitIndexChange(m_table.structuralIndex() ? m_table.structuralIndex()->tags()
                                                   : std::vector<IndexTag>{});
        m_locks.lock(m_table.file(), FoxProLock::header(), "Die Tabelle „" + m_table.name() + "“");
        m_table.refresh();
        m_baseCount = m_table.recordCount();
        m_nextAutoIncrement.clear();
        for (const auto& f : m_table.fields()) m_nextAutoIncrement.push_back(f.autoIncrementNext);
    }
    Bytes record(m_table.recordLength(), ' ');
    const Field* flags = m_table.nullFlags();
    for (std::size_t i = 0; i < m_table.fields().size(); ++i) {
        const Field& f = m_table.fields()[i];
        if (f.type == FieldType::NullFlags) {
            std::fill_n(record.begin() + f.offset, f.length, 0);
            continue;
        }
        Bytes blank = FieldCodec::blank(f);
        if (f.autoIncrement()) {
            m_table.codec().write(f, std::int64_t{m_nextAutoIncrement[i]}, blank);
            m_nextAutoIncrement[i] += f.autoIncrementStep == 0 ? 1 : f.autoIncrementStep;
        }
        std::copy(blank.begin(), blank.end(), record.begin() + f.offset);
    }
    if (flags) {
        for (const auto& f : m_table.fields()) {
            for (int bit : {f.nullBit, f.varLengthBit})
                if (bit >= 0)
                    record[flags->offset + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        }
    }
    m_appendedRecords.insert(m_appendedRecords.end(), record.begin(), record.end());
    return m_baseCount + ++m_appended;
}

void TableChange::discard() {
    m_memos.clear();
    m_patches.clear();
    m_patchData.clear();
    m_pendingBytes.clear();
    m_appendedRecords.clear();
    m_appended = 0;
    m_fieldChanged.clear();
    m_deletionChanged = false;
    m_fill.reset();
    m_locks.release();
    m_baseCount = m_table.recordCount();
}

void TableChange::commit() {
    if (empty()) {
        discard();
        return;
    }
    requireWritable();
    // In record order, later changes of the same bytes after earlier ones.
    const auto byRecord = [](const Patch& a, const Patch& b) { return a.record < b.record; };
    if (!std::is_sorted(m_patches.begin(), m_patches.end(), byRecord))
        std::stable_sort(m_patches.begin(), m_patches.end(), byRecord);
    try {
        takeLocks();
        // A change that changes no byte (a value written over the same
        // value) writes nothing: no journal, no sync, no new date.
        dropUnchanged();
        if (m_patches.empty() && m_appended == 0 && m_memos.empty() &&
            (!m_fill || m_fill->runs.empty())) {
            finish();
            return;
        }
        requireNoHiddenSharing(m_table.path());
        std::unique_ptr<MemoWriter> memos;
        planMemos(memos);
        IndexUpdate index;
        planIndexUpdate(index);
        Journal journal = writeJournal(gatherOriginals(index, memos.get()));
        try {
            writeMemos(memos.get());  // before the records point to them
            applyBesideIndexNodes(index);
            keepIndex(index);
            if (m_observer) m_observer->applied();
        } catch (...) {
            std::vector<File*> files{&m_table.file()};
            if (index.file.isOpen()) files.push_back(&index.file);
            if (memos) files.push_back(&memos->file());
            journal.rollBack(files);
            throw;
        }
        journal.commit();
    } catch (...) {
        finish();
        throw;
    }
    // Committed: what follows only rereads the files, and a failure there
    // is no failure of the change (a table whose index cannot be read again
    // refuses the next change).
    try {
        finish();
    } catch (const DbfError&) {
    }
}

void TableChange::takeLocks() {
    const std::string table = "Die Tabelle „" + m_table.name() + "“";
    // A fill, and a change that keys records for an index tag, work on
    // exactly the records there are while the locks are held: under the
    // header lock no append of the host's is half done (its record written,
    // its keys not yet), and the count read then stays. Appends hold that
    // lock since their first record.
    if (m_appended == 0 && (m_fill || !affectedTags().empty())) {
        m_locks.lock(m_table.file(), FoxProLock::header(), table);
        m_table.refresh();
        m_baseCount = m_table.recordCount();
    }
    // (The set takes the bytes it does not hold yet.)
    if (m_fill) {
        m_locks.lock(m_table.file(), FoxProLock::table(m_baseCount), table);
    } else if (!m_patches.empty()) {
        const std::uint32_t first = m_patches.front().record;
        if (first == m_patches.back().record)
            m_locks.lock(
                m_table.file(), FoxProLock::record(first),
                "Datensatz " + std::to_string(first) + " der Tabelle „" + m_table.name() + "“");
        else
            m_locks.lock(m_table.file(), FoxProLock::table(m_baseCount), table);
    }
    m_table.invalidateCache();  // read the originals under the lock
    if (m_fill) planFill();
}

void TableChange::dropUnchanged() {
    if (m_fill) {
        const Bytes& value = m_fill->value;
        bool same = true;
        for (std::size_t at = 0; same && at < m_fill->originals.size(); at += value.size())
            same = std::equal(value.begin(), value.end(), m_fill->originals.begin() + at);
        if (same) m_fill->runs.clear();
    }
    // A memo's block number is filled into its patch later: such patches stay.
    if (!m_memos.empty()) return;
    // Per record: its patches laid over what it holds give what it holds.
    std::deque<Patch> kept;
    Bytes record;
    for (auto it = m_patches.begin(); it != m_patches.end();) {
        const auto first = it;
        const std::uint8_t* stored = m_table.recordData(it->record);
        record.assign(stored, stored + m_table.recordLength());
        for (; it != m_patches.end() && it->record == first->record; ++it)
            std::copy_n(m_patchData.begin() + it->data, it->length, record.begin() + it->offset);
        if (!std::equal(record.begin(), record.end(), stored)) kept.insert(kept.end(), first, it);
    }
    m_patches = std::move(kept);
}

std::vector<const IndexTag*> TableChange::affectedTags() const {
    std::vector<const IndexTag*> affected;
    const CompoundIndex* index = m_table.structuralIndex();
    if (!index) return affected;
    // Appends touch every tag; otherwise the tags of the changed fields and of the deletion mark.
    std::set<std::uint32_t> touched;
    const auto collect = [&](const Field* field) {
        for (const auto& t : tagsDependingOn(m_table, field)) touched.insert(t.headerOffset);
    };
    for (std::size_t f = 0; f < m_fieldChanged.size(); ++f)
        if (m_fieldChanged[f]) collect(&m_table.fields()[f]);
    if (m_deletionChanged) collect(nullptr);
    for (const auto& tag : index->tags())
        if (m_appended > 0 || touched.count(tag.headerOffset)) affected.push_back(&tag);
    return affected;
}

TableChange::Originals TableChange::gatherOriginals(const IndexUpdate& index, MemoWriter* memos) {
    Originals originals;
    File& file = m_table.file();
    auto& ranges = originals.ranges;
    std::size_t indexBytes = 0;
    if (index.rebuild) {
        indexBytes += index.rebuild->undo().size() * (24 + 8);
        for (const auto& w : index.rebuild->nodes()) indexBytes += w.bytes.size() / 64 + 64;
    }
    ranges.reserve(m_patches.size() * 24 + 2 * m_patchData.size() + 2 * m_appendedRecords.size() +
                   (m_fill ? m_fill->originals.size() + 1024 : 0) + indexBytes);
    m_today = localToday();
    const std::uint64_t originalSize = file.size();
    std::uint64_t changedSize = originalSize;
    // The header's record count belongs to the header lock: only a change
    // that appends holds it and journals the header.
    if (m_appended > 0) {
        const Bytes header = file.read(0, m_table.headerLength());
        Bytes written = header;
        headerUpdate().applyTo(written);
        ranges.add(0, 0, header.data(), written.data(), header.size());
    }
    // Per record the span of its changes, before and after.
    Bytes span;
    for (auto it = m_patches.begin(); it != m_patches.end();) {
        const std::uint32_t record = it->record;
        std::uint32_t lo = it->offset, hi = lo + it->length;
        const auto first = it;
        for (; it != m_patches.end() && it->record == record; ++it) {
            lo = std::min<std::uint32_t>(lo, it->offset);
            hi = std::max<std::uint32_t>(hi, it->offset + it->length);
        }
        const std::uint8_t* original = m_table.recordData(record) + lo;
        span.assign(original, original + (hi - lo));
        for (auto p = first; p != it; ++p)
            std::copy_n(m_patchData.begin() + p->data, p->length, span.begin() + (p->offset - lo));
        ranges.add(0, recordOffset(record) + lo, original, span.data(), hi - lo);
    }
    if (m_fill) {
        const Field& field = *m_fill->field;
        const std::uint8_t* before = m_fill->originals.data();
        for (const auto& [first, count] : m_fill->runs) {
            ranges.addFill(0, recordOffset(first) + field.offset, m_table.recordLength(), count,
                           before, m_fill->value);
            before += std::size_t{count} * field.length;
        }
    }
    m_tail.clear();
    if (m_appended > 0) {
        // The new records (and the end mark, if the table had one) replace
        // what followed the last record.
        const std::uint64_t end = recordOffset(m_baseCount + 1);
        Bytes old(std::min<std::uint64_t>(originalSize - std::min(originalSize, end),
                                          m_appendedRecords.size() + 1));
        old.resize(file.readSome(end, old.data(), old.size()));
        m_tail = m_appendedRecords;
        if (!old.empty() && old[0] == kEndOfFile) m_tail.push_back(kEndOfFile);
        const std::size_t overwritten = std::min(old.size(), m_tail.size());
        if (overwritten > 0) ranges.add(0, end, old.data(), m_tail.data(), overwritten);
        ranges.addAppended(0, end, m_tail.data(), m_tail.size());
        changedSize = std::max(originalSize, end + m_tail.size());
    }
    originals.targets.push_back({pathText(m_table.path().filename()), originalSize, changedSize});
    if (index.rebuild) {
        // The old pages stay as they are until the new roots are in place:
        // a rollback needs the pointers and links it changes, and to know
        // the nodes beyond the file's old end as its own (by their checksums).
        const TreeReplacement& rebuild = *index.rebuild;
        for (const auto& u : rebuild.undo())
            ranges.add(1, u.offset, u.before.data(), u.after.data(), u.before.size());
        const std::uint64_t originalEnd = rebuild.originalSize();
        for (const auto& w : rebuild.nodes()) {
            const std::uint64_t end = w.offset + w.bytes.size();
            if (end <= originalEnd) continue;
            const std::uint64_t from = std::max(w.offset, originalEnd);
            ranges.addAppendedPages(1, from, w.bytes.data() + (from - w.offset),
                                    static_cast<std::size_t>(end - from));
        }
        originals.targets.push_back(
            {pathText(index.file.path().filename()), originalEnd, rebuild.size()});
        originals.tags = index.tags;
    }
    if (memos) {
        // What the memos overwrite, and what they append beyond the old end.
        const auto memoTarget = static_cast<std::uint8_t>(originals.targets.size());
        const std::uint64_t memoSize = memos->originalSize();
        std::uint64_t memoChangedSize = memoSize;
        // A memo file may end part-way through its last block; the hole up to
        // the first new block reads as zeros and belongs to the change too.
        std::uint64_t firstAppended = UINT64_MAX;
        for (const auto& w : memos->writes())
            if (w.offset + w.bytes.size() > memoSize)
                firstAppended = std::min(firstAppended, w.offset);
        if (firstAppended != UINT64_MAX && firstAppended > memoSize) {
            const Bytes hole(static_cast<std::size_t>(firstAppended - memoSize), 0);
            ranges.addAppended(memoTarget, memoSize, hole.data(), hole.size());
        }
        for (const auto& w : memos->writes()) {
            memoChangedSize = std::max(memoChangedSize, w.offset + w.bytes.size());
            journalWrite(ranges, memoTarget, memos->file(), memoSize, w.offset, w.bytes);
        }
        originals.targets.push_back(
            {pathText(memos->file().path().filename()), memoSize, memoChangedSize});
    }
    return originals;
}

Journal TableChange::writeJournal(const Originals& originals) {
    return Journal(Journal::pathFor(m_table.path()), m_table.file(), originals.targets,
                   originals.tags, originals.ranges);
}

TableHeaderWriter TableChange::headerUpdate() const {
    TableHeaderWriter header(m_table.isVisualFoxPro());
    if (m_appended > 0) {
        header.recordCount(m_baseCount + m_appended);
        for (std::size_t i = 0; i < m_table.fields().size(); ++i) {
            const Field& f = m_table.fields()[i];
            if (f.autoIncrement()) header.autoIncrementNext(f, m_nextAutoIncrement[i]);
        }
    }
    header.lastUpdate(m_today);
    return header;
}

void TableChange::apply() {
    File& file = m_table.file();
    std::unique_ptr<File::Mapping> map;
    std::uint32_t first = UINT32_MAX, last = 0;
    if (!m_patches.empty()) {
        first = m_patches.front().record;
        last = m_patches.back().record;
    }
    if (m_fill && !m_fill->runs.empty()) {
        first = std::min(first, m_fill->runs.front().first);
        last = std::max(last, m_fill->runs.back().first + m_fill->runs.back().second - 1);
    }
    if (first <= last) map = file.map(recordOffset(first), recordOffset(last + 1));
    if (m_fill) {
        const Field& field = *m_fill->field;
        const Bytes& value = m_fill->value;
        for (const auto& [from, count] : m_fill->runs)
            for (std::uint32_t r = from; r < from + count; ++r) {
                const std::uint64_t at = recordOffset(r) + field.offset;
                if (map)
                    storeValue(map->at(at), value.data(), value.size());
                else
                    file.writeExact(at, value.data(), value.size());
            }
    }
    for (const Patch& p : m_patches) {
        const std::uint64_t at = recordOffset(p.record) + p.offset;
        if (map)
            storeValue(map->at(at), m_patchData.data() + p.data, p.length);
        else
            file.writeExact(at, m_patchData.data() + p.data, p.length);
    }
    if (map && !map->sync())
        throw DbfError("Die Tabelle „" + m_table.name() + "“ kann nicht gesichert werden.");
    if (!m_tail.empty())
        file.writeExact(recordOffset(m_baseCount + 1), m_tail.data(), m_tail.size());
    headerUpdate().write(file);
    file.sync();
}

void TableChange::applyBesideIndexNodes(IndexUpdate& index) {
    if (!index.rebuild) {
        apply();
        return;
    }
    // The index's new nodes go where no tree leads yet: written on a second
    // thread while the table is written and synced, which takes longest.
    // Where no thread can be started they are written after the table.
    auto nodes = std::async(std::launch::async | std::launch::deferred, [&index] {
        index.rebuild->apply(index.file, 0, TreeReplacement::kUnreachedSteps);
    });
    try {
        apply();
    } catch (...) {
        if (nodes.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) nodes.wait();
        throw;
    }
    nodes.get();
}

void TableChange::keepIndex(IndexUpdate& index) {
    if (index.rebuild)
        index.rebuild->apply(index.file, TreeReplacement::kUnreachedSteps,
                             TreeReplacement::kStepCount);
}

void TableChange::finish() {
    discard();
    m_table.refresh();
    m_table.reloadIndex();
}

std::uint64_t TableChange::recordOffset(std::uint32_t record) const {
    return m_table.headerLength() + std::uint64_t{record - 1} * m_table.recordLength();
}

void TableChange::planIndexUpdate(IndexUpdate& update) {
    if (affectedTags().empty()) return;
    update.file = File(m_table.structuralIndex()->path(), File::Mode::ReadWriteInFolder);
    update.locks.lock(update.file, FoxProLock::index(),
                      "Der Index der Tabelle „" + m_table.name() + "“");
    // Others may have changed the index since the table was opened: its
    // trees are read again under the lock.
    m_table.reloadIndex();
    const CompoundIndex* index = m_table.structuralIndex();
    if (!index)
        throw DbfError("Der Strukturindex der Tabelle „" + m_table.name() +
                       "“ fehlt; ohne ihn wird die Tabelle nicht geändert.");
    const std::vector<const IndexTag*> affected = affectedTags();
    update.rebuild.emplace(update.file, *index);
    // The records as they will be: the table's, with this change laid over them.
    // They are asked for in ascending order, so the patches are walked along.
    Bytes rec;
    auto pending = m_patches.cbegin();  // the first patch past the record asked for last
    std::uint32_t last = 0;
    const RecordSource records = [this, &rec, &pending, &last](std::uint32_t r) -> const Bytes& {
        const std::size_t length = m_table.recordLength();
        if (r > m_baseCount) {
            const auto* data = m_appendedRecords.data() + std::size_t{r - m_baseCount - 1} * length;
            rec.assign(data, data + length);
            return rec;
        }
        const std::uint8_t* data = m_table.recordData(r);
        rec.assign(data, data + length);
        if (filledFrom(r) > 0)
            std::copy(m_fill->value.begin(), m_fill->value.end(),
                      rec.begin() + m_fill->field->offset);
        if (r <= last)
            pending = std::lower_bound(
                m_patches.cbegin(), m_patches.cend(), r,
                [](const Patch& p, std::uint32_t record) { return p.record < record; });
        last = r;
        while (pending != m_patches.cend() && pending->record < r) ++pending;
        for (; pending != m_patches.cend() && pending->record == r; ++pending)
            std::copy_n(m_patchData.begin() + pending->data, pending->length,
                        rec.begin() + pending->offset);
        return rec;
    };
    for (const IndexTag* tag : affected) {
        std::uint8_t filler = 0;
        RecordsAlike alike;
        if (m_fill && readsOnly(m_table, *tag, *m_fill->field))
            alike = [this](std::uint32_t r) { return filledFrom(r); };
        const IndexKeys keys =
            expectedKeys(m_table, *tag, &filler, m_baseCount + m_appended, records, alike);
        if (const std::size_t repeated = keys.firstRepeatedKey();
            (tag->options & cdx::kCandidate) && repeated < keys.size())
            throw DbfError("Der Wert in Datensatz " + std::to_string(keys.record(repeated)) +
                           " verletzt die Eindeutigkeit des Index-Tags „" + tag->name + "“ (" +
                           tag->keyExpression + ") der Tabelle „" + m_table.name() + "“.");
        // Walks the old tree, before anything is written: a damaged one is
        // refused now, not found after the table was written.
        update.rebuild->addTag(*tag, keys, filler);
        update.tags.push_back(tag->headerOffset);
    }
    update.rebuild->finish();
}

}  // namespace kimset::dbf
