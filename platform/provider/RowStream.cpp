#include "platform/provider/RowStream.h"

#include "platform/dbf/core/LetterCase.h"
#include "platform/provider/SqliteConnection.h"

namespace kimset::provider {

struct RowStream::State {
    SqliteConnection* connection = nullptr;
    std::string sql;
    Statement stmt;
    std::vector<std::string> columns;
    std::vector<dbf::Value> row;
    bool rowRead = false;  // whether `row` holds the current row
    std::string table;     // empty unless updatable
    std::vector<std::string> sourceColumns;
    std::int64_t record = 0;
};

namespace {

// The table every result column comes from as it is, one of the data
// source's, and the column behind each; nothing when a column is computed or
// comes from elsewhere.
std::optional<std::pair<std::string, std::vector<std::string>>> columnsOfOneTable(
    sqlite3_stmt* stmt, const ModuleContext& context) {
    std::string table;
    std::vector<std::string> source;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const char* database = sqlite3_column_database_name(stmt, i);
        const char* origin = sqlite3_column_table_name(stmt, i);
        const char* column = sqlite3_column_origin_name(stmt, i);
        if (!database || !origin || !column || std::string_view(database) != "main" ||
            !context.tables.count(dbf::toLower(origin)) ||
            (i > 0 && !dbf::equalsIgnoringCase(origin, table)))
            return std::nullopt;
        table = origin;
        source.emplace_back(column);
    }
    if (table.empty()) return std::nullopt;
    return std::pair{table, source};
}

void readValue(sqlite3_stmt* stmt, int i, dbf::Value& out) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            out = std::int64_t{sqlite3_column_int64(stmt, i)};
            break;
        case SQLITE_FLOAT:
            out = sqlite3_column_double(stmt, i);
            break;
        case SQLITE_TEXT: {
            // Text asked for as a blob is the same bytes, unconverted, without
            // the terminator sqlite3_column_text would first append (and grow
            // the value for). The database is UTF-8, as the text is.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            const std::string_view text(bytes ? bytes : "",
                                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            if (auto* s = std::get_if<std::string>(&out))
                s->assign(text);  // keeps its buffer
            else
                out = std::string(text);
            break;
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
            out = dbf::Bytes(p, p + sqlite3_column_bytes(stmt, i));
            break;
        }
        default:
            out = dbf::Null{};
    }
}

}  // namespace

RowStream::RowStream(SqliteConnection& connection, const std::string& sql,
                     const std::vector<dbf::Value>& parameters, bool nameRecords)
    : m(std::make_unique<State>()) {
    m->connection = &connection;
    m->sql = sql;
    Prepared prepared = connection.prepare(sql);
    m->stmt = std::move(prepared.statement);
    const int count = sqlite3_column_count(m->stmt.get());
    for (int i = 0; i < count; ++i) m->columns.emplace_back(sqlite3_column_name(m->stmt.get(), i));
    m->row.resize(static_cast<std::size_t>(count));
    // A result can be changed when SQLite says each row is read straight from
    // the one scan of one table: one SELECT without subqueries, whose rows
    // the planner neither makes distinct, groups nor sorts, and whose columns
    // are that table's own. Each row's record is then the one the scan stands
    // on when SQLite hands out the row.
    const StatementFacts& facts = prepared.facts;
    if (nameRecords && facts.selects == 1 && !facts.plan.distinct && !facts.plan.ordered) {
        if (auto source = columnsOfOneTable(m->stmt.get(), connection.context())) {
            m->table = std::move(source->first);
            m->sourceColumns = std::move(source->second);
        }
    }
    connection.bind(m->stmt.get(), parameters);
}

RowStream::~RowStream() = default;
RowStream::RowStream(RowStream&&) noexcept = default;
RowStream& RowStream::operator=(RowStream&&) noexcept = default;

const std::vector<std::string>& RowStream::columns() const { return m->columns; }

bool RowStream::next() {
    const int rc = sqlite3_step(m->stmt.get());
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) m->connection->raise(m->sql);
    m->rowRead = false;
    if (updatable()) {
        // A row handed out after its scan ended (an aggregate) is no record's.
        const auto record = soleScanRecord(m->connection->context());
        if (record) {
            m->record = *record;
        } else {
            m->table.clear();
            m->sourceColumns.clear();
        }
    }
    return true;
}

const std::vector<dbf::Value>& RowStream::row() const {
    if (!m->rowRead) {
        for (std::size_t i = 0; i < m->row.size(); ++i)
            readValue(m->stmt.get(), static_cast<int>(i), m->row[i]);
        m->rowRead = true;
    }
    return m->row;
}

ColumnValue RowStream::column(std::size_t i) const {
    // One call into the statement; the value's own accessors then read the
    // result register directly. The connection is used by one thread at a
    // time (it is opened without SQLite's mutex), so the value needs no
    // protection of its own.
    sqlite3_value* value = sqlite3_column_value(m->stmt.get(), static_cast<int>(i));
    const int type = sqlite3_value_type(value);
    switch (type) {
        case SQLITE_INTEGER:
            return {ColumnValue::Kind::Integer, sqlite3_value_int64(value), 0, {}};
        case SQLITE_FLOAT:
            return {ColumnValue::Kind::Real, 0, sqlite3_value_double(value), {}};
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // Text asked for as a blob is the same bytes, without the
            // terminator sqlite3_value_text would first append. The bytes
            // are asked for after the pointer, as SQLite advises.
            const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            return {type == SQLITE_TEXT ? ColumnValue::Kind::Text : ColumnValue::Kind::Blob, 0, 0,
                    std::string_view(bytes ? bytes : "", size)};
        }
        default:
            return {};
    }
}

bool RowStream::updatable() const { return !m->table.empty(); }
const std::string& RowStream::table() const { return m->table; }
const std::vector<std::string>& RowStream::sourceColumns() const { return m->sourceColumns; }

std::int64_t RowStream::record() const { return updatable() ? m->record : 0; }

}  // namespace kimset::provider
