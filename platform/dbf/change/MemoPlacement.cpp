#include "platform/dbf/change/MemoPlacement.h"

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

void MemoPlacement::requireWritable(const Table& table, const Field& field) {
    const std::string label = "„" + field.displayName() + "“ der Tabelle „" + table.name() + "“";
    if (!table.hasFoxProMemoFormat())
        throw DbfError("Das Memofeld " + label +
                       " wird nicht geändert: Memodateien von dBase (.dbt) werden nur gelesen.");
    if (!table.memoFilePath())
        throw DbfError("Das Memofeld " + label +
                       " kann nicht geändert werden: die Memodatei fehlt.");
    if (!tagsDependingOn(table, &field).empty())
        throw DbfError("Das Memofeld " + label +
                       " wird nicht geändert: ein Index-Tag der Tabelle liest es.");
}

void MemoPlacement::forget(std::uint32_t record, const Field& field) {
    std::erase_if(m_memos,
                  [&](const Pending& m) { return m.record == record && m.field == &field; });
}

void MemoPlacement::queue(std::uint32_t record, const Field& field, Bytes data,
                          std::size_t pointerAt) {
    m_memos.push_back({record, &field, std::move(data), pointerAt});
}

std::unique_ptr<MemoWriter> MemoPlacement::place(const Table& table, std::uint32_t base,
                                                 std::uint8_t* patchData,
                                                 std::uint8_t* appendedRecords) const {
    if (m_memos.empty()) return nullptr;
    const auto path = table.memoFilePath();
    if (!path)
        throw DbfError("Die Memodatei der Tabelle „" + table.name() +
                       "“ fehlt; Memofelder können nicht geändert werden.");
    auto memos = std::make_unique<MemoWriter>(*path, table.name());
    for (const Pending& m : m_memos) {
        const bool appended = m.record > base;
        std::uint8_t* pointer = appended ? appendedRecords + m.pointerAt : patchData + m.pointerAt;
        // The memo the record points to now, read under the record's lock.
        const std::uint32_t oldBlock =
            appended
                ? 0
                : FieldCodec::memoBlock(*m.field, table.recordData(m.record) + m.field->offset);
        FieldCodec::writeMemoBlock(*m.field, memos->place(oldBlock, m.data), pointer);
    }
    return memos;
}

}  // namespace kimset::dbf
