#pragma once
// The SQLite side of the provider; nothing above the provider includes this.
#include <set>
#include <string>
#include <utility>

#include "platform/provider/FoxProModule.h"

namespace kimset::provider {

// What SQLite told about a statement while it prepared it: each action its
// authorizer allowed, and what its planner asked of the tables. Whether a
// result can be changed, and whether an UPDATE is a whole-column write, are
// read off these facts.
struct StatementFacts {
    int selects = 0;         // SELECTs: subqueries and the parts of a compound count
    bool readsRows = false;  // a column, a record number or a whole table is read
    bool callsFunctions = false;
    bool insertsOrDeletes = false;
    std::set<std::pair<std::string, std::string>> updates;  // (table, column), lower case
    ScanPlan plan;

    // Notes an action the authorizer allowed (its arguments as SQLite passes
    // them). SQLite's own schema table, which it reads and marks as it
    // connects a table, is no fact of the statement.
    void note(int action, const char* a, const char* b);
};

// SQLite's own table of the schema, which it reads and marks as it connects
// a table, and writes before it asks about a CREATE, DROP or ALTER.
bool isSchemaTable(const char* name);

}  // namespace kimset::provider
