#include "provider/SqliteConnection.h"

#include <array>
#include <cctype>
#include <cstring>
#include <set>

#include "dbf/os/PathText.h"
#include "dbf/table/Companion.h"
#include "provider/ProviderError.h"
#include "provider/SqlMessages.h"
#include "provider/SqlStatement.h"

namespace kimset::provider {

namespace {

constexpr std::string_view kNoSuchTable = "no such table: ";

// SQLite's statements other than those carried out; refused by their first
// word before SQLite sees them (VACUUM has no authorizer action of its own).
constexpr std::array kRefusedStatements = {"vacuum", "attach",   "detach",    "begin",   "commit",
                                           "end",    "rollback", "savepoint", "release", "create",
                                           "drop",   "alter",    "analyze",   "reindex"};

// Pragmas that only describe; every other pragma is refused.
constexpr std::array kDescribingPragmas = {"table_info",     "table_xinfo",    "table_list",
                                           "function_list",  "module_list",    "pragma_list",
                                           "collation_list", "compile_options"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& words, std::string_view word) {
    for (const char* w : words)
        if (dbf::equalsIgnoringCase(w, word)) return true;
    return false;
}

// `subject` is refused: "Die Anweisung ATTACH", "Der Zugriff auf „t“".
std::string refusal(const std::string& subject) {
    return subject +
           " ist nicht erlaubt: ausgeführt werden nur SELECT, INSERT, UPDATE und DELETE auf den "
           "Tabellen des Datenverzeichnisses.";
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
            return "DROP VIRTUAL TABLE";
        default:
            return "(Art " + std::to_string(action) + ")";
    }
}

// The table SQLite missed, without the schema it may have been looked for in.
std::string missingTable(const std::string& message) {
    std::string name = message.substr(kNoSuchTable.size());
    for (const char* schema : {"main.", "temp."})
        if (name.starts_with(schema)) return name.substr(std::strlen(schema));
    return name;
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

// True when what follows a statement holds no other: only ";", blanks and comments.
bool onlySeparators(std::string_view tail) {
    const SqlStatement rest(tail);
    for (const auto& token : rest.tokens())
        if (token.kind != SqlStatement::Token::Kind::Symbol || token.text != ";") return false;
    return true;
}

}  // namespace

SqliteConnection::SqliteConnection(ModuleContext context) : m_context(std::move(context)) {
    // A connection is used by one thread at a time, its owner's: without the
    // connection's mutex, reading a row's values takes no lock per value.
    if (sqlite3_open_v2(":memory:", &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        registerFoxProModule(m_db, &m_context) != SQLITE_OK ||
        sqlite3_exec(m_db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        throw ProviderError("Die SQL-Maschine kann nicht gestartet werden.");
    }
    // No file beyond the tables: no attached databases, no extensions,
    // temporary data in memory, and every statement past the authorizer.
    sqlite3_limit(m_db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(m_db, &SqliteConnection::authorize, this);
}

int SqliteConnection::authorize(void* self, int action, const char* a, const char* b, const char*,
                                const char*) {
    return static_cast<SqliteConnection*>(self)->authorize(action, a, b);
}

int SqliteConnection::authorize(int action, const char* a, const char*) {
    if (m_connecting) return SQLITE_OK;
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_READ:
        case SQLITE_UPDATE:
            // SQLite itself reads and marks its schema table while it connects
            // a built-in virtual table; defensive mode keeps it from being written.
            if (a && std::string_view(a) == "sqlite_master") return SQLITE_OK;
            [[fallthrough]];
        case SQLITE_INSERT:
        case SQLITE_DELETE:
            if (a && m_context.tables.count(dbf::toLower(a))) return SQLITE_OK;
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

SqliteConnection::~SqliteConnection() { sqlite3_close(m_db); }

void SqliteConnection::raise(const std::string& sql) {
    std::vector<std::string> tables;
    std::set<std::string> named;
    for (const auto& name : SqlStatement(sql).names())
        if (m_context.tables.count(dbf::toLower(name)) && named.insert(dbf::toLower(name)).second)
            tables.push_back(name);
    throw ProviderError(germanSqlMessage(sqlite3_errmsg(m_db), tables));
}

// Only a plain name can become a table: it is looked up in the data directory
// and nowhere else.
void SqliteConnection::connectTable(const std::string& name) {
    const auto file = dbf::findTable(m_context.directory, name);
    if (!file)
        throw ProviderError("Die Tabelle „" + name + "“ gibt es im Datenverzeichnis „" +
                            dbf::pathText(m_context.directory) + "“ nicht.");
    char* create = sqlite3_mprintf("CREATE VIRTUAL TABLE temp.\"%w\" USING foxpro(%Q)",
                                   name.c_str(), dbf::pathText(file->filename()).c_str());
    char* error = nullptr;
    m_connecting = true;
    const int rc = sqlite3_exec(m_db, create, nullptr, nullptr, &error);
    m_connecting = false;
    sqlite3_free(create);
    const std::string text = error ? error : sqlite3_errmsg(m_db);
    sqlite3_free(error);
    if (rc != SQLITE_OK) throw ProviderError(germanSqlMessage(text, {name}));
}

Statement SqliteConnection::prepare(const std::string& sql) {
    const std::string first = SqlStatement(sql).firstKeyword();
    if (contains(kRefusedStatements, first)) {
        std::string word = first;
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        throw ProviderError(refusal("Die Anweisung " + word));
    }
    std::set<std::string> connected;
    for (;;) {
        m_refusal.clear();
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) ==
            SQLITE_OK) {
            Statement prepared(stmt);
            if (!prepared) throw ProviderError("Die SQL-Anweisung ist leer.");
            if (tail && !onlySeparators(tail))
                throw ProviderError("Es kann nur eine SQL-Anweisung auf einmal ausgeführt werden.");
            return prepared;
        }
        if (!m_refusal.empty()) throw ProviderError(m_refusal);
        const std::string message = sqlite3_errmsg(m_db);
        if (!message.starts_with(kNoSuchTable)) raise(sql);
        const std::string name = missingTable(message);
        if (!connected.insert(dbf::toLower(name)).second)
            throw ProviderError("Die Tabelle „" + name + "“ gibt es im Datenverzeichnis „" +
                                dbf::pathText(m_context.directory) + "“ nicht.");
        connectTable(name);
    }
}

void SqliteConnection::bind(sqlite3_stmt* stmt, const std::vector<dbf::Value>& parameters) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (static_cast<int>(parameters.size()) != count)
        throw ProviderError("Die SQL-Anweisung erwartet " + std::to_string(count) +
                            " Parameter, übergeben wurden " + std::to_string(parameters.size()) +
                            ".");
    for (int i = 0; i < count; ++i) {
        const dbf::Value& v = parameters[i];
        const int at = i + 1;
        if (auto* n = std::get_if<std::int64_t>(&v)) {
            sqlite3_bind_int64(stmt, at, *n);
        } else if (auto* d = std::get_if<double>(&v)) {
            sqlite3_bind_double(stmt, at, *d);
        } else if (auto* b = std::get_if<bool>(&v)) {
            sqlite3_bind_int(stmt, at, *b ? 1 : 0);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            sqlite3_bind_text(stmt, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        } else if (auto* by = std::get_if<dbf::Bytes>(&v)) {
            // Empty bytes have no data, and a blob without data binds NULL.
            if (by->empty())
                sqlite3_bind_zeroblob(stmt, at, 0);
            else
                sqlite3_bind_blob(stmt, at, by->data(), static_cast<int>(by->size()),
                                  SQLITE_TRANSIENT);
        } else if (dbf::isNull(v)) {
            sqlite3_bind_null(stmt, at);
        } else if (auto* c = std::get_if<dbf::Currency>(&v)) {
            sqlite3_bind_double(stmt, at, static_cast<double>(c->scaled) / 1e4);
        } else {
            const std::string text = dbf::toDisplayText(v);
            sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
    }
}

}  // namespace kimset::provider
