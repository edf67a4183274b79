#include "provider/DataSource.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <set>

#include "dbf/Companion.h"
#include "dbf/DbfError.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/Table.h"
#include "provider/ConnectionString.h"
#include "provider/ProviderError.h"

namespace kimset::provider {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

bool parseBoolean(const std::string& keyword, const std::string& value) {
    const std::string v = dbf::toLower(value);
    if (v == "true" || v == "yes" || v == "1" || v == ".t." || v == "on") return true;
    if (v == "false" || v == "no" || v == "0" || v == ".f." || v == "off") return false;
    throw ProviderError("Der Wert „" + value + "“ für „" + keyword + "“ ist weder wahr noch falsch.");
}

constexpr const char* kNoSuchTable = "no such table: ";
constexpr const char* kNoSuchColumn = "no such column: ";

// The provider names this stands in for; any other is refused.
bool isKnownProvider(const std::string& name) {
    return dbf::equalsIgnoringCase(name, "VFPOLEDB.1") || dbf::equalsIgnoringCase(name, "VFPOLEDB");
}

}  // namespace

DataSource::DataSource(const std::string& connectionString) {
    const ConnectionString settings(connectionString);
    const auto provider = settings.value("Provider");
    if (!provider || !isKnownProvider(*provider))
        throw ProviderError("Der Provider „" + provider.value_or("") + "“ ist nicht bekannt.");
    const auto source = settings.value("Data Source");
    if (!source || source->empty())
        throw ProviderError("In der Verbindung ist kein Datenverzeichnis (Data Source) angegeben.");
    std::filesystem::path path(*source);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && dbf::equalsIgnoringCase(path.extension().string(), ".dbc")) {
        try {
            dbf::Table container(path, dbf::Table::Access::ReadOnly);
            if (!(container.tableFlags() & 0x04)) throw dbf::DbfError("keine Datenbank");
        } catch (const dbf::DbfError&) {
            throw ProviderError("„" + *source + "“ ist keine gültige Datenbank (.dbc).");
        }
        path = path.parent_path();
        if (path.empty()) path = ".";
    } else if (!std::filesystem::is_directory(path, ec)) {
        throw ProviderError("Das Datenverzeichnis „" + *source + "“ wurde nicht gefunden.");
    }
    if (::access(path.c_str(), R_OK | X_OK) != 0)
        throw ProviderError("Das Datenverzeichnis „" + *source + "“ kann nicht gelesen werden.");
    m_context.directory = path;

    if (const auto mode = settings.value("Mode")) {
        const std::string m = dbf::toLower(*mode);
        if (m.find("write") != std::string::npos || m.find("share") != std::string::npos) m_context.readOnly = false;
        else if (m.find("read") != std::string::npos) m_context.readOnly = true;
        else throw ProviderError("Der Zugriffsmodus „" + *mode + "“ ist nicht bekannt.");
    }
    if (const auto collation = settings.value("Collating Sequence");
        collation && !dbf::equalsIgnoringCase(*collation, "MACHINE"))
        throw ProviderError("Die Sortierfolge „" + *collation + "“ wird nicht unterstützt; nur MACHINE.");
    if (const auto deleted = settings.value("Deleted")) m_context.hideDeleted = parseBoolean("Deleted", *deleted);

    if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        registerFoxProModule(m_db, &m_context) != SQLITE_OK) {
        sqlite3_close(m_db);
        throw ProviderError("Die SQL-Maschine kann nicht gestartet werden.");
    }
}

DataSource::~DataSource() { sqlite3_close(m_db); }

void DataSource::raise(const std::string& message) {
    if (message.starts_with(kNoSuchColumn))
        throw ProviderError("Die Spalte „" + message.substr(std::strlen(kNoSuchColumn)) +
                            "“ gibt es nicht (Datenverzeichnis „" + m_context.directory.string() + "“).");
    if (message.find("syntax error") != std::string::npos || message.find("incomplete input") != std::string::npos ||
        message.find("unrecognized token") != std::string::npos)
        throw ProviderError("Die SQL-Anweisung ist fehlerhaft: " + message);
    throw ProviderError(message);
}

sqlite3_stmt* DataSource::prepare(const std::string& sql) {
    std::set<std::string> created;
    for (;;) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) == SQLITE_OK) {
            if (!stmt) throw ProviderError("Die SQL-Anweisung ist leer.");
            if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
                sqlite3_finalize(stmt);
                throw ProviderError("Es kann nur eine SQL-Anweisung auf einmal ausgeführt werden.");
            }
            return stmt;
        }
        const std::string message = sqlite3_errmsg(m_db);
        if (!message.starts_with(kNoSuchTable)) raise(message);
        std::string name = message.substr(std::strlen(kNoSuchTable));
        if (const auto dot = name.find('.'); dot != std::string::npos && (name.starts_with("main.") || name.starts_with("temp.")))
            name = name.substr(dot + 1);
        // Only a plain name can become a table: it is looked up in the data directory and nowhere else.
        const auto file = dbf::findInDirectory(m_context.directory, name + ".dbf");
        if (!file || !created.insert(dbf::toLower(name)).second)
            throw ProviderError("Die Tabelle „" + name + "“ gibt es im Datenverzeichnis „" +
                                m_context.directory.string() + "“ nicht.");
        char* create = sqlite3_mprintf("CREATE VIRTUAL TABLE temp.\"%w\" USING foxpro(%Q)", name.c_str(),
                                       file->filename().c_str());
        char* error = nullptr;
        const int rc = sqlite3_exec(m_db, create, nullptr, nullptr, &error);
        sqlite3_free(create);
        if (rc != SQLITE_OK) {
            const std::string text = error ? error : sqlite3_errmsg(m_db);
            sqlite3_free(error);
            throw ProviderError(text);
        }
    }
}

void DataSource::bind(sqlite3_stmt* stmt, const std::vector<dbf::Value>& parameters) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (static_cast<int>(parameters.size()) != count)
        throw ProviderError("Die SQL-Anweisung erwartet " + std::to_string(count) + " Parameter, übergeben wurden " +
                            std::to_string(parameters.size()) + ".");
    for (int i = 0; i < count; ++i) {
        const dbf::Value& v = parameters[i];
        const int at = i + 1;
        if (auto* n = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(stmt, at, *n);
        else if (auto* d = std::get_if<double>(&v)) sqlite3_bind_double(stmt, at, *d);
        else if (auto* b = std::get_if<bool>(&v)) sqlite3_bind_int(stmt, at, *b ? 1 : 0);
        else if (auto* s = std::get_if<std::string>(&v))
            sqlite3_bind_text(stmt, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (auto* by = std::get_if<dbf::Bytes>(&v))
            sqlite3_bind_blob(stmt, at, by->data(), static_cast<int>(by->size()), SQLITE_TRANSIENT);
        else if (dbf::isNull(v)) sqlite3_bind_null(stmt, at);
        else if (auto* c = std::get_if<dbf::Currency>(&v)) sqlite3_bind_double(stmt, at, static_cast<double>(c->scaled) / 1e4);
        else {
            const std::string text = dbf::toDisplayText(v);
            sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
    }
}

int DataSource::parameterCount(const std::string& sql) {
    Statement stmt(prepare(sql));
    return sqlite3_bind_parameter_count(stmt.get());
}

std::vector<DataSource::IndexReport> DataSource::checkIndexes(const std::string& table) {
    std::vector<std::filesystem::path> files;
    if (!table.empty()) {
        const auto file = dbf::findInDirectory(m_context.directory, table + ".dbf");
        if (!file)
            throw ProviderError("Die Tabelle „" + table + "“ gibt es im Datenverzeichnis „" +
                                m_context.directory.string() + "“ nicht.");
        files.push_back(*file);
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(m_context.directory)) {
            const std::string extension = dbf::toLower(entry.path().extension().string());
            if (entry.is_regular_file() && (extension == ".dbf" || extension == ".dbc")) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    }
    std::vector<IndexReport> reports;
    for (const auto& file : files) {
        IndexReport report{file.filename().string(), std::nullopt};
        try {
            dbf::Table t(file, dbf::Table::Access::ReadOnly);
            report.problem = dbf::verifyStructuralIndex(t);
        } catch (const std::exception& e) {
            report.problem = e.what();
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

bool DataSource::returnsRows(const std::string& sql) {
    Statement stmt(prepare(sql));
    return sqlite3_column_count(stmt.get()) > 0;
}

// True when the plan reads one table with one cursor and hands rows out as it
// reads them (no sorting, grouping or temporary copies), so that the cursor's
// position names the record of each result row.
bool DataSource::keepsTableOrder(const std::string& sql) {
    Statement plan(prepare("EXPLAIN " + sql));
    int tableCursors = 0;
    static const std::set<std::string> kReordering = {"SorterOpen", "OpenEphemeral", "OpenAutoindex", "AggStep",
                                                      "AggStep1", "AggFinal", "OpenPseudo", "OpenDup"};
    while (sqlite3_step(plan.get()) == SQLITE_ROW) {
        const std::string opcode = reinterpret_cast<const char*>(sqlite3_column_text(plan.get(), 1));
        if (opcode == "VOpen" || opcode == "OpenRead") ++tableCursors;
        if (kReordering.count(opcode)) return false;
    }
    return tableCursors == 1;
}

ResultSet DataSource::query(const std::string& sql, const std::vector<dbf::Value>& parameters) {
    Statement stmt(prepare(sql));
    bind(stmt.get(), parameters);
    ResultSet result;
    const int columns = sqlite3_column_count(stmt.get());
    std::string table;
    bool updatable = columns > 0 && sqlite3_stmt_readonly(stmt.get());
    for (int i = 0; i < columns; ++i) {
        result.columns.emplace_back(sqlite3_column_name(stmt.get(), i));
        const char* origin = sqlite3_column_table_name(stmt.get(), i);
        const char* column = sqlite3_column_origin_name(stmt.get(), i);
        if (!origin || !column || (i > 0 && !dbf::equalsIgnoringCase(table, origin)) || column == std::string(kVersionColumn))
            updatable = false;
        if (origin && i == 0) table = origin;
        result.sourceColumns.emplace_back(column ? column : "");
    }
    updatable = updatable && m_context.tables.count(dbf::toLower(table)) && keepsTableOrder(sql);
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) raise(sqlite3_errmsg(m_db));
        std::vector<dbf::Value> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            switch (sqlite3_column_type(stmt.get(), i)) {
                case SQLITE_INTEGER: row.emplace_back(std::int64_t{sqlite3_column_int64(stmt.get(), i)}); break;
                case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt.get(), i)); break;
                case SQLITE_TEXT:
                    row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i)),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i))));
                    break;
                case SQLITE_BLOB: {
                    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.get(), i));
                    row.emplace_back(dbf::Bytes(p, p + sqlite3_column_bytes(stmt.get(), i)));
                    break;
                }
                default: row.emplace_back(dbf::Null{});
            }
        }
        result.rows.push_back(std::move(row));
        if (updatable) {
            const auto identity = currentRow(m_context, dbf::toLower(table));
            if (!identity) updatable = false;
            else result.identities.push_back(*identity);
        }
    }
    if (updatable) {
        result.table = table;
    } else {
        result.sourceColumns.clear();
        result.identities.clear();
    }
    return result;
}

std::optional<ExecResult> DataSource::fillColumn(const std::string& sql,
                                                 const std::vector<dbf::Value>& parameters) {
    // One plain table, one plain column, one parameter or literal, nothing else.
    static const std::regex kShape(
        R"(\s*update\s+([A-Za-z_][A-Za-z0-9_]*)\s+set\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*)"
        R"((\?[0-9]*|[:@$][A-Za-z_][A-Za-z0-9_]*|[-+]?[0-9]+(\.[0-9]+)?|'([^']|'')*'|null)\s*;?\s*)",
        std::regex::icase);
    std::smatch match;
    if (m_context.readOnly || !m_context.hideDeleted || !std::regex_match(sql, match, kShape))
        return std::nullopt;
    // SQLite gives the value, as it would hand it to the table row by row.
    Statement value(prepare("select " + match[3].str()));
    bind(value.get(), parameters);
    if (sqlite3_step(value.get()) != SQLITE_ROW) raise(sqlite3_errmsg(m_db));
    const auto written = provider::fillColumn(m_context, match[1].str(), match[2].str(),
                                              sqlite3_column_value(value.get(), 0));
    if (!written) return std::nullopt;
    return ExecResult{*written, 0};
}

ExecResult DataSource::execute(const std::string& sql, const std::vector<dbf::Value>& parameters) {
    if (auto filled = fillColumn(sql, parameters)) return *filled;
    Statement stmt(prepare(sql));
    bind(stmt.get(), parameters);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) raise(sqlite3_errmsg(m_db));
    return {sqlite3_changes64(m_db), sqlite3_last_insert_rowid(m_db)};
}

}  // namespace kimset::provider
