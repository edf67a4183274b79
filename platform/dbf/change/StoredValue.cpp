#include "platform/dbf/change/StoredValue.h"

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

namespace {

std::string fieldLabel(const Table& table, const Field& field) {
    return "„" + field.displayName() + "“ der Tabelle „" + table.name() + "“";
}

}  // namespace

void StoredValue::requireChangeable(const Table& table, const Field& field) {
    if (field.system())
        throw DbfError("Das Systemfeld " + fieldLabel(table, field) +
                       " kann nicht geändert werden.");
    if (field.autoIncrement())
        throw DbfError("Das Feld " + fieldLabel(table, field) +
                       " wird automatisch hochgezählt und kann nicht geändert werden.");
}

void StoredValue::encode(const Table& table, const Field& field, const Value& value,
                         StoredValue& into) {
    into.null = isNull(value);
    into.shortValue = false;
    if (into.null) {
        if (!field.nullable())
            throw DbfError("Das Feld " + fieldLabel(table, field) +
                           " darf nicht leer (NULL) sein.");
        into.bytes = FieldCodec::blank(field);
        return;
    }
    into.shortValue = table.codec().write(field, value, into.bytes);
}

}  // namespace kimset::dbf
