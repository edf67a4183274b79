#include "platform/provider/SqliteConnection.h"

#include <array>

#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/PathText.h"
#include "platform/provider/LimitedPrintf.h"
#include "platform/provider/ProviderError.h"
#include "platform/provider/SqlMessages.h"
#include "platform/provider/TableDirectory.h"

namespace kimset::provider {

namespace {

// Visual FoxPro's longest character string (its documented capacity): no
// value its tables hand to the host, or take from it, is longer. Text or
// bytes beyond it fail at once, where SQLite would first build up to a
// gigabyte; so does a printf() that asks for more.
constexpr int kLongestValue = 16'777'184;

// Pragmas that only describe; every other pragma is refused.
constexpr std::array kDescribingPragmas = {"table_info",     "table_xinfo",      "table_list",
                                           "index_list",     "index_info",       "index_xinfo",
                                           "function_list",  "module_list",      "pragma_list",
                                           "collation_list", "foreign_key_list", "compile_options"};

// Functions that reach beyond the tables: fts3_tokenizer hands out and takes
// addresses in the program's memory, load_extension would load a library
// (SQLite refuses it anyway, in English).
constexpr std::array kRefusedFunctions = {"fts3_tokenizer", "load_extension"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& words, std::string_view word) {
    for (const char* w : words)
        if (dbf::equalsIgnoringCase(w, word)) return true;
    return false;
}

// The statement an authorizer action stands for, in SQL's words.
std::string statementName(int action, const char* a) {
    switch (action) {
        case SQLITE_ATTACH:
            return "ATTACH";
        case SQLITE_DETACH:
            return "DETACH";
        case SQLITE_ALTER_TABLE:
            return "ALTER TABLE";
        case SQLITE_ANALYZE:
            return "ANALYZE";
        case SQLITE_REINDEX:
            return "REINDEX";
        case SQLITE_TRANSACTION:
            return a ? a : "BEGIN";
        case SQLITE_SAVEPOINT:
            return "SAVEPOINT";
        case SQLITE_PRAGMA:
            return std::string("PRAGMA ") + (a ? a : "");
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TEMP_INDEX:
            return "CREATE INDEX";
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_TABLE:
            // ANALYZE first creates SQLite's table of statistics.
            if (a && std::string_view(a).starts_with("sqlite_stat")) return "ANALYZE";
            return "CREATE TABLE";
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_TEMP_TRIGGER:
            return "CREATE TRIGGER";
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_TEMP_VIEW:
            return "CREATE VIEW";
        case SQLITE_CREATE_VTABLE:
            return "CREATE VIRTUAL TABLE";
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TEMP_INDEX:
            return "DROP INDEX";
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_TABLE:
            return "DROP TABLE";
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_TEMP_TRIGGER:
            return "DROP TRIGGER";
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_TEMP_VIEW:
            return "DROP VIEW";
        case SQLITE_DROP_VTABLE:
            return "DROP TABLE";  // as it was written: the directory's tables are virtual ones
        default:
            return "(Art " + std::to_string(action) + ")";
    }
}

// What was refused: "Die Anweisung ATTACH", "Der Zugriff auf „t“", ...
std::string refusedSubject(int action, const char* a) {
    const std::string name = a ? a : "";
    switch (action) {
        case SQLITE_READ:
            return "Der Zugriff auf „" + name + "“";
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            return "Das Ändern von „" + name + "“";
        default:
            return "Die Anweisung " + statementName(action, a);
    }
}

}  // namespace

SqliteConnection::SqliteConnection(ModuleContext context) : m_context(std::move(context)) {
    // A connection is used by one thread at a time, its owner's: without the
    // connection's mutex, reading a row's values takes no lock per value.
    if (sqlite3_open_v2(":memory:", &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(m_db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK ||
        registerLimitedPrintf(m_db, kLongestValue) != SQLITE_OK || !registerNewTables()) {
        sqlite3_close(m_db);
        throw ProviderError("Die SQL-Maschine kann nicht gestartet werden.");
    }
    // No file beyond the tables: no attached databases, no extensions,
    // temporary data in memory, and every statement past the authorizer.
    sqlite3_limit(m_db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, kLongestValue);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(m_db, &SqliteConnection::authorize, this);
}

SqliteConnection::~SqliteConnection() { sqlite3_close(m_db); }

bool SqliteConnection::registerNewTables() {
    const TableDirectory directory(m_context.directory);
    for (const auto& [name, file] : directory.tables()) {
        if (m_tableNames.count(name)) continue;
        if (registerFoxProTable(m_db, &m_context, name, file) != SQLITE_OK) return false;
        m_tableNames.insert(name);
    }
    return true;
}

bool SqliteConnection::isTable(const char* name) const {
    return name && m_tableNames.count(dbf::toLower(name));
}

int SqliteConnection::authorize(void* self, int action, const char* a, const char* b, const char*,
                                const char*) {
    auto* connection = static_cast<SqliteConnection*>(self);
    connection->m_consulted = true;
    const int verdict = connection->enforce(action, a, b);
    if (verdict == SQLITE_OK) connection->m_facts.note(action, a, b);
    return verdict;
}

int SqliteConnection::enforce(int action, const char* a, const char* b) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            if (b && contains(kRefusedFunctions, b)) {
                m_refusal = "Die Funktion „" + std::string(b) + "“ ist nicht erlaubt.";
                return SQLITE_DENY;
            }
            return SQLITE_OK;
        case SQLITE_READ:
            // SQLite reads its schema table (which holds nothing) as it
            // connects a table.
            if (isSchemaTable(a) || isTable(a)) return SQLITE_OK;
            break;
        case SQLITE_UPDATE:
            if (isTable(a)) return SQLITE_OK;
            // SQLite marks its schema table as it connects a table; defensive
            // mode keeps statements from writing it.
            if (isSchemaTable(a)) return SQLITE_OK;
            break;
        case SQLITE_INSERT:
        case SQLITE_DELETE:
            if (isTable(a)) return SQLITE_OK;
            // A schema change writes the schema table first: let it pass, so
            // that the refusal names the statement SQLite asks about next.
            if (isSchemaTable(a)) {
                if (m_refusal.empty()) m_refusal = refusal(refusedSubject(action, a));
                return SQLITE_OK;
            }
            break;
        case SQLITE_PRAGMA:
            if (a && contains(kDescribingPragmas, a)) return SQLITE_OK;
            break;
        default:
            break;
    }
    m_refusal = refusal(refusedSubject(action, a));  // SQLite's own message would be English
    return SQLITE_DENY;
}

Prepared SqliteConnection::prepare(const std::string& sql) {
    Prepared prepared;
    const char* tail = nullptr;
    int rc = SQLITE_OK;
    // A statement SQLite cannot prepare may name a table put into the
    // directory since it was read: read it again, and try once more if so.
    for (bool retried = false;; retried = true) {
        m_consulted = false;
        m_facts = {};
        m_refusal.clear();
        m_context.plan = {};
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
        prepared = {Statement(stmt), m_facts};
        prepared.facts.plan = m_context.plan;
        if (!m_refusal.empty()) throw ProviderError(m_refusal);
        if (rc == SQLITE_OK || retried) break;
        const std::size_t known = m_tableNames.size();
        registerNewTables();
        if (m_tableNames.size() == known) break;
    }
    if (rc != SQLITE_OK) raise(sql);
    if (!prepared.statement) throw ProviderError("Die SQL-Anweisung ist leer.");
    // SQLite asks the authorizer about every statement but VACUUM.
    if (!m_consulted) throw ProviderError(refusal("Die Anweisung VACUUM"));
    // What follows may only be empty statements and comments: SQLite prepares
    // nothing from them.
    sqlite3_stmt* next = nullptr;
    const int tailRc = sqlite3_prepare_v2(m_db, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    if (tailRc != SQLITE_OK || next)
        throw ProviderError("Es kann nur eine SQL-Anweisung auf einmal ausgeführt werden.");
    return prepared;
}

std::vector<std::string> SqliteConnection::connectedTables() const {
    std::vector<std::string> names;
    for (const auto& [name, table] : m_context.tables) names.push_back(name);
    return names;
}

void SqliteConnection::raise(const std::string& sql) {
    const std::string message = sqlite3_errmsg(m_db);
    if (message == m_context.engineError) {
        if (m_context.engineLocked) throw LockRefused(message);
        throw ProviderError(message);
    }
    throw ProviderError(
        germanSqlMessage({sqlite3_extended_errcode(m_db), message, sqlite3_error_offset(m_db)}, sql,
                         connectedTables(), m_context.directory));
}

int bindValue(sqlite3_stmt* stmt, int at, const dbf::Value& v) {
    if (auto* n = std::get_if<std::int64_t>(&v)) return sqlite3_bind_int64(stmt, at, *n);
    if (auto* d = std::get_if<double>(&v)) return sqlite3_bind_double(stmt, at, *d);
    if (auto* b = std::get_if<bool>(&v)) return sqlite3_bind_int(stmt, at, *b ? 1 : 0);
    if (auto* s = std::get_if<std::string>(&v))
        return sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (auto* by = std::get_if<dbf::Bytes>(&v)) {
        // Empty bytes have no data, and a blob without data binds NULL.
        return by->empty()
                   ? sqlite3_bind_zeroblob(stmt, at, 0)
                   : sqlite3_bind_blob64(stmt, at, by->data(), by->size(), SQLITE_TRANSIENT);
    }
    if (dbf::isNull(v)) return sqlite3_bind_null(stmt, at);
    if (auto* c = std::get_if<dbf::Currency>(&v))
        return sqlite3_bind_double(stmt, at, static_cast<double>(c->scaled) / 1e4);
    const std::string text = dbf::toDisplayText(v);
    return sqlite3_bind_text64(stmt, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteConnection::bind(sqlite3_stmt* stmt, const std::vector<dbf::Value>& parameters) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (static_cast<int>(parameters.size()) != count)
        throw ProviderError("Die SQL-Anweisung erwartet " + std::to_string(count) +
                            " Parameter, übergeben wurden " + std::to_string(parameters.size()) +
                            ".");
    for (int i = 0; i < count; ++i)
        if (bindValue(stmt, i + 1, parameters[i]) != SQLITE_OK) raise(sqlite3_sql(stmt));
}

}  // namespace kimset::provider
