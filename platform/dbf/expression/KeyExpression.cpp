#include "platform/dbf/expression/KeyExpression.h"

#include <algorithm>

#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/expression/ExpressionEvaluator.h"
#include "platform/dbf/expression/ExpressionNode.h"
#include "platform/dbf/expression/ExpressionParser.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

KeyExpression::KeyExpression(std::string text, const Table& table)
    : m_text(std::move(text)), m_table(&table) {
    m_root = parseExpression(m_text, table, m_fields, m_usesDeleted);
}
KeyExpression::~KeyExpression() = default;
KeyExpression::KeyExpression(KeyExpression&&) noexcept = default;

bool KeyExpression::yieldsText() const { return m_root && m_root->type == expression::Type::Text; }

KeyExpression::Result KeyExpression::evaluate(const Bytes& record) const {
    if (!m_root) return Null{};
    return evaluateExpression(*m_root, *m_table, record, m_text);
}

std::optional<TagInputs> tagInputs(const IndexTag& tag, const Table& table) {
    TagInputs inputs;
    try {
        for (const auto* text : {&tag.keyExpression, &tag.forExpression}) {
            const KeyExpression expression(*text, table);
            for (const Field* field : expression.fields())
                if (std::find(inputs.fields.begin(), inputs.fields.end(), field) ==
                    inputs.fields.end())
                    inputs.fields.push_back(field);
            inputs.deleted = inputs.deleted || expression.usesDeleted();
        }
    } catch (const UnsupportedExpression&) {
        return std::nullopt;
    }
    return inputs;
}

std::vector<IndexTag> tagsDependingOn(const Table& table, const Field* field) {
    std::vector<IndexTag> result;
    const CompoundIndex* index = table.structuralIndex();
    if (!index) return result;
    for (const auto& tag : index->tags()) {
        const auto inputs = tagInputs(tag, table);
        // What an expression not evaluated reads is unknown: it may read anything.
        const bool depends =
            !inputs || (field ? std::find(inputs->fields.begin(), inputs->fields.end(), field) !=
                                    inputs->fields.end()
                              : inputs->deleted);
        if (depends) result.push_back(tag);
    }
    return result;
}

}  // namespace kimset::dbf
