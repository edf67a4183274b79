#include "provider/DataSource.h"

#include <algorithm>
#include <filesystem>

#include "dbf/DbfError.h"
#include "dbf/change/TableOpener.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/os/File.h"
#include "dbf/os/PathText.h"
#include "dbf/table/Companion.h"
#include "dbf/table/Table.h"
#include "provider/ConnectionString.h"
#include "provider/ProviderError.h"
#include "provider/SqlStatement.h"
#include "provider/SqliteConnection.h"

namespace kimset::provider {

namespace {

bool parseBoolean(const std::string& keyword, const std::string& value) {
    const std::string v = dbf::toLower(value);
    if (v == "true" || v == "yes" || v == "1" || v == ".t." || v == "on") return true;
    if (v == "false" || v == "no" || v == "0" || v == ".f." || v == "off") return false;
    throw ProviderError("Der Wert „" + value + "“ für „" + keyword +
                        "“ ist weder wahr noch falsch.");
}

// The provider names this stands in for; any other is refused.
bool isKnownProvider(const std::string& name) {
    return dbf::equalsIgnoringCase(name, "VFPOLEDB.1") || dbf::equalsIgnoringCase(name, "VFPOLEDB");
}

// The directory a "Data Source" names: a folder, or the folder of a database container.
std::filesystem::path dataDirectory(const std::string& source) {
    std::filesystem::path path = dbf::pathFromText(source);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) &&
        dbf::equalsIgnoringCase(dbf::pathText(path.extension()), ".dbc")) {
        try {
            dbf::Table container(path, dbf::Table::Access::ReadOnly);
            if (!(container.tableFlags() & 0x04)) throw dbf::DbfError("keine Datenbank");
        } catch (const dbf::DbfError&) {
            throw ProviderError("„" + source + "“ ist keine gültige Datenbank (.dbc).");
        }
        path = path.parent_path();
        if (path.empty()) path = ".";
    } else if (!std::filesystem::is_directory(path, ec)) {
        if (std::filesystem::exists(path, ec))
            throw ProviderError("„" + source +
                                "“ ist kein Verzeichnis und keine Datenbank (.dbc).");
        throw ProviderError("Das Datenverzeichnis „" + source + "“ wurde nicht gefunden.");
    }
    if (!dbf::directoryReadable(path))
        throw ProviderError("Das Datenverzeichnis „" + source + "“ kann nicht gelesen werden.");
    return path;
}

// "Read" opens read-only; anything that writes or shares, read-write.
bool isReadOnlyMode(const std::string& mode) {
    const std::string m = dbf::toLower(mode);
    if (m.find("write") != std::string::npos || m.find("share") != std::string::npos) return false;
    if (m.find("read") != std::string::npos) return true;
    throw ProviderError("Der Zugriffsmodus „" + mode + "“ ist nicht bekannt.");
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
    ModuleContext context;
    context.directory = dataDirectory(*source);
    if (const auto mode = settings.value("Mode")) context.readOnly = isReadOnlyMode(*mode);
    if (const auto collation = settings.value("Collating Sequence");
        collation && !dbf::equalsIgnoringCase(*collation, "MACHINE"))
        throw ProviderError("Die Sortierfolge „" + *collation +
                            "“ wird nicht unterstützt; nur MACHINE.");
    if (const auto deleted = settings.value("Deleted"))
        context.hideDeleted = parseBoolean("Deleted", *deleted);
    m_connection = std::make_unique<SqliteConnection>(std::move(context));
}

DataSource::~DataSource() = default;

int DataSource::parameterCount(const std::string& sql) {
    return sqlite3_bind_parameter_count(m_connection->prepare(sql).get());
}

bool DataSource::returnsRows(const std::string& sql) {
    return sqlite3_column_count(m_connection->prepare(sql).get()) > 0;
}

RowStream DataSource::stream(const std::string& sql, const std::vector<dbf::Value>& parameters,
                             bool nameRecords) {
    return RowStream(*m_connection, sql, parameters, nameRecords);
}

ResultSet DataSource::query(const std::string& sql, const std::vector<dbf::Value>& parameters) {
    RowStream rows = stream(sql, parameters, true);
    ResultSet result;
    result.columns = rows.columns();
    result.table = rows.table();
    result.sourceColumns = rows.sourceColumns();
    while (rows.next()) {
        result.rows.push_back(rows.row());
        if (rows.updatable()) result.records.push_back(rows.record());
    }
    return result;
}

std::optional<ExecResult> DataSource::fillColumn(const std::string& sql,
                                                 const std::vector<dbf::Value>& parameters) {
    const ModuleContext& context = m_connection->context();
    if (context.readOnly || !context.hideDeleted) return std::nullopt;
    const auto update = SqlStatement(sql).wholeColumnUpdate();
    if (!update) return std::nullopt;
    // SQLite must read the statement as that update of a table of ours, too:
    // preparing it runs its tokenizer, its name lookup (its own tables, such
    // as sqlite_master, come first) and the authorizer; it throws where they
    // refuse.
    m_connection->prepare(sql);
    // SQLite gives the value, as it would hand it to the table row by row.
    const std::string valueSql = "select " + update->value;
    Statement value = m_connection->prepare(valueSql);
    m_connection->bind(value.get(), parameters);
    if (sqlite3_step(value.get()) != SQLITE_ROW) m_connection->raise(valueSql);
    const auto written = provider::fillColumn(context, update->table, update->column,
                                              sqlite3_column_value(value.get(), 0));
    if (!written) return std::nullopt;
    return ExecResult{*written, 0};
}

ExecResult DataSource::execute(const std::string& sql, const std::vector<dbf::Value>& parameters) {
    if (auto filled = fillColumn(sql, parameters)) return *filled;
    Statement stmt = m_connection->prepare(sql);
    m_connection->bind(stmt.get(), parameters);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) m_connection->raise(sql);
    sqlite3* db = m_connection->db();
    return {sqlite3_changes64(db), sqlite3_last_insert_rowid(db)};
}

std::vector<DataSource::IndexReport> DataSource::checkIndexes(const std::string& table) {
    const auto& directory = m_connection->context().directory;
    std::vector<std::filesystem::path> files;
    if (!table.empty()) {
        const auto file = dbf::findTable(directory, table);
        if (!file)
            throw ProviderError("Die Tabelle „" + table + "“ gibt es im Datenverzeichnis „" +
                                dbf::pathText(directory) + "“ nicht.");
        files.push_back(*file);
    } else {
        // A name that cannot be followed to a file (a link to nowhere or to
        // itself) is no table; a folder that cannot be read is an error.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string extension = dbf::toLower(dbf::pathText(it->path().extension()));
            std::error_code fileError;
            if ((extension == ".dbf" || extension == ".dbc") && it->is_regular_file(fileError))
                files.push_back(it->path());
        }
        if (ec)
            throw ProviderError("Das Datenverzeichnis „" + dbf::pathText(directory) +
                                "“ kann nicht gelesen werden.");
        std::sort(files.begin(), files.end());
        if (files.empty())
            throw ProviderError("Im Datenverzeichnis „" + dbf::pathText(directory) +
                                "“ gibt es keine Tabellen.");
    }
    std::vector<IndexReport> reports;
    for (const auto& file : files) {
        IndexReport report{dbf::pathText(file.filename()), std::nullopt};
        try {
            const dbf::Table t = dbf::TableOpener::open(file, dbf::Table::Access::ReadOnly);
            report.problem = dbf::verifyStructuralIndex(t);
        } catch (const std::exception& e) {
            report.problem = e.what();
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace kimset::provider
