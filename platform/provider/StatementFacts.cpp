#include "platform/provider/StatementFacts.h"

#include "platform/dbf/core/LetterCase.h"

namespace kimset::provider {

bool isSchemaTable(const char* name) {
    for (const char* schema : {"sqlite_master", "sqlite_temp_master", "sqlite_schema"})
        if (name && dbf::equalsIgnoringCase(name, schema)) return true;
    return false;
}

void StatementFacts::note(int action, const char* a, const char* b) {
    switch (action) {
        case SQLITE_SELECT:
            ++selects;
            break;
        case SQLITE_FUNCTION:
            callsFunctions = true;
            break;
        case SQLITE_READ:
            if (!isSchemaTable(a)) readsRows = true;
            break;
        case SQLITE_UPDATE:
            if (!isSchemaTable(a))
                updates.emplace(dbf::toLower(a ? a : ""), dbf::toLower(b ? b : ""));
            break;
        case SQLITE_INSERT:
        case SQLITE_DELETE:
            if (!isSchemaTable(a)) insertsOrDeletes = true;
            break;
        default:
            break;
    }
}

}  // namespace kimset::provider
