/*
 * Refuses a change when an index tag reading the changed data cannot be kept up to date.
 * AdmittedFields::admit gathers the tags that depend on a field and hands them to
 * admitIndexChange, which returns quietly or throws a DbfError. A field that passed is remembered
 * until clear().
 */
#include "platform/dbf/change/IndexAdmission.h"

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/KeyEncoding.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

void admitIndexChange(const Table& table, const std::vector<IndexTag>& tags) {
    // Must precede the next check, whose condition also holds here and would report a missing
    // index instead.
    if (table.structuralIndexMissing() && !table.hasCompactIndexFormat())
        throw DbfError("Die Tabelle „" + table.name() +
                       "“ hat einen dBase-Produktionsindex (.mdx); solche Indexe werden nicht "
                       "mitgepflegt, daher wird die Tabelle nicht geändert.");
    if (table.structuralIndexMissing())
        throw DbfError("Der Strukturindex der Tabelle „" + table.name() +
                       "“ fehlt; ohne ihn wird die Tabelle nicht geändert.");
    // Only expressions that are evaluated exactly, in a collation whose
    // weights are known, can be kept up to date.
    for (const auto& tag : tags) {
        try {
            // Built for the exceptions they raise; the filter object and the collation result are
            // discarded.
            const KeyExpression key(tag.keyExpression, table);
            KeyExpression(tag.forExpression, table);
            keyCollation(tag, key, table);
        } catch (const UnsupportedCollation& e) {
            throw DbfError(
                "Der Index-Tag „" + tag.name + "“ der Tabelle „" + table.name() +
                "“ kann nicht mitgepflegt werden, daher wird nichts geändert: " + e.what());
        } catch (const UnsupportedExpression& e) {
            throw DbfError("Der Index-Tag „" + tag.name + "“ der Tabelle „" + table.name() +
                           "“ kann nicht mitgepflegt werden, daher wird nichts geändert. " +
                           e.what());
        }
    }
}

void AdmittedFields::admit(const Table& table, const Field& field) {
    const auto index = static_cast<std::size_t>(field.descriptorIndex);
    // Empty at first and after clear(), so the first field sizes it; descriptorIndex must be below
    // fields().size().
    if (m_changed.size() <= index) m_changed.resize(table.fields().size(), false);
    if (m_changed[index]) return;
    admitIndexChange(table, tagsDependingOn(table, &field));
    // Set only after admission, so a refused field is checked again next time.
    m_changed[index] = true;
}

}  // namespace kimset::dbf
