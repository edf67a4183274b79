#include "platform/dbf/change/ColumnFill.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/dbf/change/ChangeCommit.h"
#include "platform/dbf/change/CommitPlan.h"
#include "platform/dbf/change/IndexAdmission.h"
#include "platform/dbf/change/StoredValue.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/os/SambaShare.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableHeaderWriter.h"

namespace kimset::dbf {

namespace {

using namespace dbfLayout;

// Whether a tag's key and FOR expressions read `field` and nothing else but
// the deletion mark. The records a fill writes are all live and hold the same
// bytes in that field, null bits included: such a tag gives them one key.
bool readsOnly(const Table& table, const IndexTag& tag, const Field& field) {
    const auto inputs = tagInputs(tag, table);  // none: left to the evaluation, which refuses it
    return inputs && std::all_of(inputs->fields.begin(), inputs->fields.end(),
                                 [&](const Field* read) { return read == &field; });
}

}  // namespace

ColumnFill::ColumnFill(Table& table, const Field& field, const Value& value,
                       CommitObserver* observer)
    : m_table(table), m_observer(observer), m_field(field), m_flags(table), m_write(table) {
    if (!table.writable())
        throw DbfError("Die Tabelle „" + table.name() + "“ ist nur zum Lesen geöffnet.");
    StoredValue::requireChangeable(table, field);
    StoredValue::encode(table, field, value, m_stored);
    admitIndexChange(table, tagsDependingOn(table, &field));
}

void ColumnFill::commit() {
    try {
        takeLocks();
        // A fill that changes no byte (the value every record holds already)
        // writes nothing: no journal, no sync, no new date.
        const bool same = [&] {
            for (std::size_t at = 0; at < m_originals.size(); at += m_stored.bytes.size())
                if (!std::equal(m_stored.bytes.begin(), m_stored.bytes.end(),
                                m_originals.begin() + at))
                    return false;
            return true;
        }();
        if (same) m_runs.clear();
        m_flags.dropUnchanged();
        if (m_runs.empty() && m_flags.empty()) {
            finish();
            return;
        }
        requireNoHiddenSharing(m_table.path());
        CommitPlan plan;
        planIndex(plan);
        gatherOriginals(plan);
        ChangeCommit::run(
            m_table, m_write.file(), plan, [this](File& file) { apply(file); }, m_observer);
    } catch (...) {
        finish();
        throw;
    }
    m_locks.release();
    ChangeCommit::rereadAfterCommit(m_table);
}

void ColumnFill::takeLocks() {
    const std::string table = "Die Tabelle „" + m_table.name() + "“";
    // A fill works on exactly the records there are while the locks are
    // held: under the header lock no append of the host's is half done (its
    // record written, its keys not yet), and the count read then stays.
    m_locks.lock(m_write.file(), FoxProLock::header(), table);
    m_table.refresh();
    m_baseCount = m_table.recordCount();
    // The refresh dropped the records read before: the originals are read
    // from here on, under both locks (the counters are the header lock's).
    m_locks.lock(m_write.file(), FoxProLock::table(m_baseCount), table);
    planFill();
}

void ColumnFill::planFill() {
    m_runs.clear();
    m_originals.clear();
    m_flags.clear();
    m_filled = 0;
    // One pass over the records: the live ones, and what they hold in the field.
    m_originals.resize(std::size_t{m_baseCount} * m_field.length);
    std::uint8_t* original = m_originals.data();
    // The flag bits the value sets: a record whose bits are as the value
    // wants them needs no patch (most, or all, of them).
    const auto differs = [](const std::uint8_t* stored, const std::optional<Table::FlagBit>& bit,
                            bool on) {
        return bit && ((stored[bit->offset] & bit->mask) != 0) != on;
    };
    const auto nullBit = m_table.flagBit(m_field.nullBit);
    const auto varLengthBit = m_table.flagBit(m_field.varLengthBit);
    for (std::uint32_t r = 1; r <= m_baseCount; ++r) {
        const std::uint8_t* stored = m_table.recordData(r);
        if (stored[kDeletionFlag] == kDeleted) continue;
        if (!m_runs.empty() && m_runs.back().first + m_runs.back().second == r)
            ++m_runs.back().second;
        else
            m_runs.push_back({r, 1});
        ++m_filled;
        RecordPatches::storeValue(original, stored + m_field.offset, m_field.length);
        original += m_field.length;
        if (differs(stored, nullBit, m_stored.nullBit()))
            m_flags.setFlagBit(r, m_field.nullBit, m_stored.nullBit());
        if (differs(stored, varLengthBit, m_stored.varLengthBit()))
            m_flags.setFlagBit(r, m_field.varLengthBit, m_stored.varLengthBit());
    }
    m_originals.resize(static_cast<std::size_t>(original - m_originals.data()));
}

std::uint32_t ColumnFill::filledFrom(std::uint32_t record) const {
    auto it =
        std::upper_bound(m_runs.begin(), m_runs.end(), record,
                         [](std::uint32_t r, const std::pair<std::uint32_t, std::uint32_t>& run) {
                             return r < run.first;
                         });
    if (it == m_runs.begin()) return 0;
    --it;
    return record < it->first + it->second ? it->first + it->second - record : 0;
}

void ColumnFill::planIndex(CommitPlan& plan) {
    const auto affected = [this] {
        std::vector<const IndexTag*> tags;
        const CompoundIndex* index = m_table.structuralIndex();
        if (!index) return tags;
        const auto reading = tagsDependingOn(m_table, &m_field);
        for (const auto& tag : index->tags())
            if (std::any_of(reading.begin(), reading.end(),
                            [&](const IndexTag& t) { return t.headerOffset == tag.headerOffset; }))
                tags.push_back(&tag);
        return tags;
    };
    // The records as they will be: the table's, with the fill laid over them.
    Bytes rec;
    RecordPatches::Overlay flags(m_flags);
    const RecordSource records = [this, &rec, &flags](std::uint32_t r) -> const Bytes& {
        const std::uint8_t* data = m_table.recordData(r);
        rec.assign(data, data + m_table.recordLength());
        if (filledFrom(r) > 0)
            std::copy(m_stored.bytes.begin(), m_stored.bytes.end(), rec.begin() + m_field.offset);
        flags.layOver(r, rec);
        return rec;
    };
    plan.planIndex(m_table, affected, m_baseCount, records, [this](const IndexTag& tag) {
        return readsOnly(m_table, tag, m_field)
                   ? RecordsAlike([this](std::uint32_t r) { return filledFrom(r); })
                   : RecordsAlike();
    });
}

void ColumnFill::gatherOriginals(CommitPlan& plan) {
    File& file = m_write.file();
    plan.reserve(m_flags.journalBytes() + m_originals.size() + 1024);
    m_today = localToday();
    const std::uint64_t size = file.size();
    m_flags.addOriginals(plan.ranges);
    const std::uint8_t* before = m_originals.data();
    for (const auto& [first, count] : m_runs) {
        plan.ranges.addFill(0, recordOffset(first) + m_field.offset, m_table.recordLength(), count,
                            before, m_stored.bytes);
        before += std::size_t{count} * m_field.length;
    }
    plan.targets.push_back({pathText(m_table.path().filename()), size, size});
    plan.addIndexAndMemoOriginals();
}

void ColumnFill::apply(File& file) const {
    std::unique_ptr<File::Mapping> map;
    std::uint32_t first = UINT32_MAX, last = 0;
    if (!m_flags.empty()) {
        first = m_flags.firstRecord();
        last = m_flags.lastRecord();
    }
    if (!m_runs.empty()) {
        first = std::min(first, m_runs.front().first);
        last = std::max(last, m_runs.back().first + m_runs.back().second - 1);
    }
    // The mapping reaches back to the header, whose date goes in with the
    // values: one sync of the table.
    if (first <= last) map = file.map(0, recordOffset(last + 1));
    for (const auto& [from, count] : m_runs)
        for (std::uint32_t r = from; r < from + count; ++r) {
            const std::uint64_t at = recordOffset(r) + m_field.offset;
            if (map)
                RecordPatches::storeValue(map->at(at), m_stored.bytes.data(),
                                          m_stored.bytes.size());
            else
                file.writeExact(at, m_stored.bytes.data(), m_stored.bytes.size());
        }
    m_flags.writeInto(file, map.get());
    TableHeaderWriter header(m_table.isVisualFoxPro());
    header.lastUpdate(m_today);
    if (map) {
        header.applyTo(map->at(0), m_table.headerLength());
        if (!map->sync())
            throw DbfError("Die Tabelle „" + m_table.name() + "“ kann nicht gesichert werden.");
    } else {
        header.write(file);
        file.sync();
    }
}

void ColumnFill::finish() {
    m_locks.release();
    m_table.refreshWhenAsked();
    m_table.rereadIndexWhenAsked();
}

std::uint64_t ColumnFill::recordOffset(std::uint32_t record) const {
    return m_table.headerLength() + std::uint64_t{record - 1} * m_table.recordLength();
}

}  // namespace kimset::dbf
