#include "provider/SqliteConnection.h"

#include <cstring>
#include <set>

#include "dbf/Companion.h"
#include "provider/ProviderError.h"
#include "provider/SqlMessages.h"
#include "provider/SqlStatement.h"

namespace kimset::provider {

namespace {

constexpr std::string_view kNoSuchTable = "no such table: ";

// The table SQLite missed, without the schema it may have been looked for in.
std::string missingTable(const std::string& message) {
    std::string name = message.substr(kNoSuchTable.size());
    for (const char* schema : {"main.", "temp."})
        if (name.starts_with(schema)) return name.substr(std::strlen(schema));
    return name;
}

}  // namespace

SqliteConnection::SqliteConnection(ModuleContext context) : m_context(std::move(context)) {
    if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK ||
        registerFoxProModule(m_db, &m_context) != SQLITE_OK) {
        sqlite3_close(m_db);
        throw ProviderError("Die SQL-Maschine kann nicht gestartet werden.");
    }
}

SqliteConnection::~SqliteConnection() { sqlite3_close(m_db); }

void SqliteConnection::raise(const std::string& sql) {
    std::vector<std::string> tables;
    for (const auto& name : SqlStatement(sql).names())
        if (m_context.tables.count(dbf::toLower(name))) tables.push_back(name);
    throw ProviderError(germanSqlMessage(sqlite3_errmsg(m_db), tables));
}

// Only a plain name can become a table: it is looked up in the data directory
// and nowhere else.
void SqliteConnection::connectTable(const std::string& name) {
    const auto file = dbf::findInDirectory(m_context.directory, name + ".dbf");
    if (!file)
        throw ProviderError("Die Tabelle „" + name + "“ gibt es im Datenverzeichnis „" +
                            m_context.directory.string() + "“ nicht.");
    char* create = sqlite3_mprintf("CREATE VIRTUAL TABLE temp.\"%w\" USING foxpro(%Q)",
                                   name.c_str(), file->filename().c_str());
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, create, nullptr, nullptr, &error);
    sqlite3_free(create);
    const std::string text = error ? error : sqlite3_errmsg(m_db);
    sqlite3_free(error);
    if (rc != SQLITE_OK) throw ProviderError(text);
}

Statement SqliteConnection::prepare(const std::string& sql) {
    std::set<std::string> connected;
    for (;;) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) ==
            SQLITE_OK) {
            Statement prepared(stmt);
            if (!prepared) throw ProviderError("Die SQL-Anweisung ist leer.");
            if (tail &&
                std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos)
                throw ProviderError("Es kann nur eine SQL-Anweisung auf einmal ausgeführt werden.");
            return prepared;
        }
        const std::string message = sqlite3_errmsg(m_db);
        if (!message.starts_with(kNoSuchTable)) raise(sql);
        const std::string name = missingTable(message);
        if (!connected.insert(dbf::toLower(name)).second)
            throw ProviderError("Die Tabelle „" + name + "“ gibt es im Datenverzeichnis „" +
                                m_context.directory.string() + "“ nicht.");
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
            sqlite3_bind_blob(stmt, at, by->data(), static_cast<int>(by->size()), SQLITE_TRANSIENT);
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
