#include "platform/dbf/change/TableChange.h"

#include <algorithm>
#include <memory>
#include <set>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/change/ChangeCommit.h"
#include "platform/dbf/change/CommitPlan.h"
#include "platform/dbf/change/StoredValue.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/KeyEncoding.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/os/SambaShare.h"
#include "platform/dbf/table/FieldCodec.h"

namespace kimset::dbf {

namespace {

using namespace dbfLayout;

}  // namespace

TableChange::TableChange(Table& table, Observer* observer)
    : m_table(table),
      m_observer(observer),
      m_patches(table),
      m_baseCount(table.recordCount()),
      m_write(table) {}

TableChange::~TableChange() = default;

void TableChange::requireWritable() const {
    if (!m_table.writable())
        throw DbfError("Die Tabelle „" + m_table.name() + "“ ist nur zum Lesen geöffnet.");
}

void TableChange::checkRecord(std::uint32_t record) const {
    if (record < 1 || record > baseCount() + m_appended)
        throw DbfError("Datensatz " + std::to_string(record) + " gibt es in der Tabelle „" +
                       m_table.name() + "“ nicht.");
}

std::uint8_t TableChange::currentByte(std::uint32_t record, std::uint32_t offset) {
    if (record > baseCount())
        return m_appendedRecords[std::size_t{record - baseCount() - 1} * m_table.recordLength() +
                                 offset];
    return m_patches.flagByte(record, offset);
}

void TableChange::putBytes(std::uint32_t record, std::uint32_t offset, const Bytes& bytes) {
    if (record > baseCount()) {
        std::copy(bytes.begin(), bytes.end(),
                  m_appendedRecords.begin() +
                      static_cast<long>(
                          std::size_t{record - baseCount() - 1} * m_table.recordLength() + offset));
        return;
    }
    m_patches.put(record, offset, bytes);
}

void TableChange::setFlagBit(std::uint32_t record, int bit, bool on) {
    if (record <= baseCount()) return m_patches.setFlagBit(record, bit, on);
    const auto place = m_table.flagBit(bit);
    if (!place) return;
    const std::uint8_t old = currentByte(record, place->offset);
    putBytes(record, place->offset,
             Bytes{static_cast<std::uint8_t>(on ? (old | place->mask) : (old & ~place->mask))});
}

void TableChange::setValue(std::uint32_t record, const Field& field, const Value& value) {
    requireWritable();
    checkRecord(record);
    StoredValue::requireChangeable(m_table, field);
    m_fieldChanged.admit(m_table, field);
    m_memos.forget(record, field);
    if (field.type == FieldType::Memo && !isNull(value)) return setMemo(record, field, value);
    StoredValue::encode(m_table, field, value, m_scratch);
    putBytes(record, field.offset, m_scratch.bytes);
    setFlagBit(record, field.nullBit, m_scratch.nullBit());
    setFlagBit(record, field.varLengthBit, m_scratch.varLengthBit());
}

void TableChange::setMemo(std::uint32_t record, const Field& field, const Value& value) {
    MemoPlacement::requireWritable(m_table, field);
    Bytes data = m_table.codec().memoContent(field, value);
    // The block number is known at commit; until then the field keeps a placeholder.
    const std::size_t at =
        record > baseCount()
            ? std::size_t{record - baseCount() - 1} * m_table.recordLength() + field.offset
            : m_patches.nextDataAt();
    putBytes(record, field.offset, FieldCodec::blank(field));
    setFlagBit(record, field.nullBit, false);
    m_memos.queue(record, field, std::move(data), at);
}

void TableChange::setDeleted(std::uint32_t record, bool deleted) {
    requireWritable();
    checkRecord(record);
    if (!m_deletionChanged) admitIndexChange(m_table, tagsDependingOn(m_table, nullptr));
    m_deletionChanged = true;
    putBytes(record, kDeletionFlag, Bytes{deleted ? kDeleted : kNotDeleted});
}

std::uint32_t TableChange::baseCount() const {
    if (m_baseCountStale) {
        m_baseCount = m_table.recordCount();
        m_baseCountStale = false;
    }
    return m_baseCount;
}

std::uint32_t TableChange::appendBlank() {
    requireWritable();
    if (m_appended == 0) {
        admitIndexChange(m_table, m_table.structuralIndex() ? m_table.structuralIndex()->tags()
                                                            : std::vector<IndexTag>{});
        m_locks.lock(m_write.file(), FoxProLock::header(), "Die Tabelle „" + m_table.name() + "“");
        m_table.refresh();
        m_baseCount = m_table.recordCount();
        m_baseCountStale = false;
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
    return baseCount() + ++m_appended;
}

void TableChange::discard() {
    m_memos.clear();
    m_patches.clear();
    m_appendedRecords.clear();
    m_appended = 0;
    m_fieldChanged.clear();
    m_deletionChanged = false;
    m_holdsEveryRecord = false;
    m_locks.release();
    // The records there are now, read when the next change first needs them.
    m_baseCountStale = true;
}

void TableChange::commit() {
    if (empty()) {
        discard();
        return;
    }
    requireWritable();
    m_patches.sortByRecord();
    try {
        takeLocks();
        // A change that changes no byte (a value written over the same
        // value) writes nothing: no journal, no sync, no new date. A memo's
        // block number is filled into its patch later: such patches stay.
        if (m_memos.empty()) m_patches.dropUnchanged();
        if (m_patches.empty() && m_appended == 0 && m_memos.empty()) {
            finish();
            return;
        }
        requireNoHiddenSharing(m_table.path());
        CommitPlan plan;
        plan.memos =
            m_memos.place(m_table, baseCount(), m_patches.data(), m_appendedRecords.data());
        planIndex(plan);
        gatherOriginals(plan);
        ChangeCommit::run(
            m_table, m_write.file(), plan, [this](File& file) { apply(file); }, m_observer);
    } catch (...) {
        finish();
        throw;
    }
    // The table's count read again first: the next change starts from the
    // records there are now, its own appended ones included.
    ChangeCommit::rereadAfterCommit(m_table);
    discard();
}

void TableChange::takeLocks() {
    const std::string table = "Die Tabelle „" + m_table.name() + "“";
    // A change that keys records for an index tag works on exactly the
    // records there are while the locks are held: under the header lock no
    // append of the host's is half done (its record written, its keys not
    // yet), and the count read then stays. Appends hold that lock since
    // their first record.
    bool refreshed = false;
    if (m_appended == 0 && !affectedTags().empty()) {
        m_locks.lock(m_write.file(), FoxProLock::header(), table);
        m_table.refresh();
        refreshed = true;
        m_baseCount = m_table.recordCount();
        m_baseCountStale = false;
    }
    // (The set takes the bytes it does not hold yet.)
    if (!m_patches.empty()) {
        const std::uint32_t first = m_patches.firstRecord();
        if (first == m_patches.lastRecord())
            m_locks.lock(
                m_write.file(), FoxProLock::record(first),
                "Datensatz " + std::to_string(first) + " der Tabelle „" + m_table.name() + "“");
        else {
            m_locks.lock(m_write.file(), FoxProLock::table(baseCount()), table);
            m_holdsEveryRecord = true;
        }
    }
    // The originals are read under the lock: records read before are
    // dropped (by the refresh under the header lock, where one was made).
    if (!refreshed) m_table.refresh();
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
        if (m_fieldChanged.changed(f)) collect(&m_table.fields()[f]);
    if (m_deletionChanged) collect(nullptr);
    for (const auto& tag : index->tags())
        if (m_appended > 0 || touched.count(tag.headerOffset)) affected.push_back(&tag);
    return affected;
}

const Bytes& TableChange::recordAfter(std::uint32_t r, RecordPatches::Overlay& overlay,
                                      Bytes& rec) const {
    const std::size_t length = m_table.recordLength();
    if (r > baseCount()) {
        const auto* data = m_appendedRecords.data() + std::size_t{r - baseCount() - 1} * length;
        rec.assign(data, data + length);
        return rec;
    }
    const std::uint8_t* data = m_table.recordData(r);
    rec.assign(data, data + length);
    overlay.layOver(r, rec);
    return rec;
}

void TableChange::planIndex(CommitPlan& plan) {
    // The records as they will be, asked for in ascending order, so the
    // patches are walked along.
    Bytes rec;
    RecordPatches::Overlay overlay(m_patches);
    const RecordSource records = [this, &rec, &overlay](std::uint32_t r) -> const Bytes& {
        return recordAfter(r, overlay, rec);
    };
    plan.planIndex(
        m_table, [this] { return affectedTags(); }, baseCount() + m_appended, records,
        [](const IndexTag&) { return RecordsAlike(); },
        [this](CommitPlan::IndexUpdate& update, const CompoundIndex& index,
               const std::vector<const IndexTag*>& tags) {
            return planIndexInPlace(update, index, tags);
        });
}

bool TableChange::planIndexInPlace(CommitPlan::IndexUpdate& update, const CompoundIndex& index,
                                   const std::vector<const IndexTag*>& affected) {
    // A few records: the keys of each before and after are evaluated alone.
    auto changed = m_patches.records(m_inPlaceRecords);
    if (!changed) return false;
    for (std::uint32_t r = 1; r <= m_appended; ++r) changed->push_back(baseCount() + r);
    if (changed->size() > m_inPlaceRecords) return false;
    for (const IndexTag* tag : affected)
        if (tag->options & cdx::kUnique) return false;  // an entry per key: others' records decide

    const std::size_t length = m_table.recordLength();
    Bytes rec;
    RecordPatches::Overlay overlay(m_patches);
    const auto after = [&](std::uint32_t r) -> const Bytes& {
        return recordAfter(r, overlay, rec);
    };
    const auto before = [&](std::uint32_t r) -> const Bytes& {
        const std::uint8_t* data = m_table.recordData(r);
        rec.assign(data, data + length);
        return rec;
    };
    // The tag's entry for record r as `source` gives it, if the tag holds
    // one; `filler` turns blank once a key is text that leaves are packed
    // with blanks (a record the tag leaves out says nothing of it).
    const auto entryOf = [&](const IndexTag& tag, std::uint32_t r, const RecordSource& source,
                             std::uint8_t& filler) -> std::optional<IndexEntry> {
        const auto one = [&](std::uint32_t) -> const Bytes& { return source(r); };
        std::uint8_t keyFiller = 0;
        auto entries = expectedEntries(m_table, tag, &keyFiller, 1, one);
        filler = std::max(filler, keyFiller);
        if (entries.empty()) return std::nullopt;
        entries.front().record = r;
        return entries.front();
    };

    // The index was read under the lock just taken: its pages come from that read.
    update.inPlace.emplace(index);
    InPlaceIndexEdit& plan = *update.inPlace;
    for (const IndexTag* tag : affected) {
        std::uint8_t filler = 0;
        std::vector<IndexEntry> removed, inserted;
        for (const std::uint32_t r : *changed) {
            std::optional<IndexEntry> old;
            if (r <= baseCount()) old = entryOf(*tag, r, before, filler);
            const std::optional<IndexEntry> now = entryOf(*tag, r, after, filler);
            if (old == now) continue;
            if (old) removed.push_back(*old);
            if (now) inserted.push_back(*now);
        }
        // A text tag's leaves are packed with blanks; where none of the
        // records edited gives the tag a key to tell that by, the tag is
        // rebuilt rather than read and packed with the wrong filler.
        if (filler != ' ' && tagPacksWithBlanks(m_table, *tag)) return false;
        std::sort(removed.begin(), removed.end(), entryBefore);
        std::sort(inserted.begin(), inserted.end(), entryBefore);
        if (tag->options & cdx::kCandidate)
            for (std::size_t i = 0; i < inserted.size(); ++i) {
                // Another record holding the key, and keeping it, or two new ones.
                const auto holders = plan.recordsWithKey(*tag, filler, inserted[i].key);
                if (!holders) return false;
                std::uint32_t other = 0;
                for (const std::uint32_t h : *holders)
                    if (std::none_of(removed.begin(), removed.end(),
                                     [&](const IndexEntry& e) { return e.record == h; }))
                        other = h;
                if (i > 0 && inserted[i - 1].key == inserted[i].key) other = inserted[i - 1].record;
                if (other != 0)
                    throw DbfError("Der Wert in Datensatz " +
                                   std::to_string(std::max(other, inserted[i].record)) +
                                   " verletzt die Eindeutigkeit des Index-Tags „" + tag->name +
                                   "“ (" + tag->keyExpression + ") der Tabelle „" + m_table.name() +
                                   "“.");
            }
        if (!plan.addTag(*tag, filler, removed, inserted)) return false;
        update.tags.push_back(tag->headerOffset);
    }
    return plan.finish();
}

void TableChange::gatherOriginals(CommitPlan& plan) {
    File& file = m_write.file();
    auto& ranges = plan.ranges;
    plan.reserve(m_patches.journalBytes() + 2 * m_appendedRecords.size());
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
    m_patches.addOriginals(ranges);
    m_tail.clear();
    if (m_appended > 0) {
        // The new records (and the end mark, if the table had one) replace
        // what followed the last record.
        const std::uint64_t end = recordOffset(baseCount() + 1);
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
    plan.targets.push_back({pathText(m_table.path().filename()), originalSize, changedSize});
    plan.addIndexAndMemoOriginals();
}

TableHeaderWriter TableChange::headerUpdate() const {
    TableHeaderWriter header(m_table.isVisualFoxPro());
    if (m_appended > 0) {
        header.recordCount(baseCount() + m_appended);
        for (std::size_t i = 0; i < m_table.fields().size(); ++i) {
            const Field& f = m_table.fields()[i];
            if (f.autoIncrement()) header.autoIncrementNext(f, m_nextAutoIncrement[i]);
        }
    }
    header.lastUpdate(m_today);
    return header;
}

void TableChange::apply(File& file) const {
    // A mapping writes whole pages back, with the bytes of the records
    // beside the changed ones: on a file server those would overwrite what
    // the host wrote there meanwhile. So it serves only a change that holds
    // every record; one that holds a single record writes its bytes alone.
    std::unique_ptr<File::Mapping> map;
    if (!m_patches.empty() && m_holdsEveryRecord)
        map = file.map(recordOffset(m_patches.firstRecord()),
                       recordOffset(m_patches.lastRecord() + 1));
    m_patches.writeInto(file, map.get());
    if (map && !map->sync())
        throw DbfError("Die Tabelle „" + m_table.name() + "“ kann nicht gesichert werden.");
    if (!m_tail.empty())
        file.writeExact(recordOffset(baseCount() + 1), m_tail.data(), m_tail.size());
    headerUpdate().write(file);
    file.sync();
}

void TableChange::finish() {
    discard();
    m_table.refreshWhenAsked();
    m_table.rereadIndexWhenAsked();
}

std::uint64_t TableChange::recordOffset(std::uint32_t record) const {
    return m_table.headerLength() + std::uint64_t{record - 1} * m_table.recordLength();
}

}  // namespace kimset::dbf
