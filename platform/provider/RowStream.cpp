#include "provider/RowStream.h"

#include "dbf/text/Text.h"
#include "provider/SqlStatement.h"
#include "provider/SqliteConnection.h"

namespace kimset::provider {

struct RowStream::State {
    SqliteConnection* connection = nullptr;
    std::string sql;
    Statement stmt;
    std::vector<std::string> columns;
    std::vector<dbf::Value> row;
    std::string table;  // empty unless updatable
    std::vector<std::string> sourceColumns;
};

namespace {

// Each result column's table and column, when all come straight from `table`.
std::optional<std::vector<std::string>> columnsOfTable(sqlite3_stmt* stmt,
                                                       const std::string& table) {
    std::vector<std::string> source;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const char* origin = sqlite3_column_table_name(stmt, i);
        const char* column = sqlite3_column_origin_name(stmt, i);
        if (!origin || !column || !dbf::equalsIgnoringCase(origin, table)) return std::nullopt;
        source.emplace_back(column);
    }
    return source;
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
    m->stmt = connection.prepare(sql);
    const int count = sqlite3_column_count(m->stmt.get());
    for (int i = 0; i < count; ++i) m->columns.emplace_back(sqlite3_column_name(m->stmt.get(), i));
    m->row.resize(static_cast<std::size_t>(count));
    // A result can be changed when its shape says each row is one record of
    // one table: then the record number rides along, after the columns the
    // statement asked for.
    const auto shape = nameRecords ? SqlStatement(sql).singleTableSelect() : std::nullopt;
    if (shape && count > 0 && connection.context().tables.count(dbf::toLower(shape->table))) {
        if (auto source = columnsOfTable(m->stmt.get(), shape->table)) {
            m->table = sqlite3_column_table_name(m->stmt.get(), 0);
            m->sourceColumns = std::move(*source);
            m->stmt = connection.prepare(sql.substr(0, shape->fromOffset) + ", _rowid_ " +
                                         sql.substr(shape->fromOffset));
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
    for (std::size_t i = 0; i < m->row.size(); ++i)
        readValue(m->stmt.get(), static_cast<int>(i), m->row[i]);
    return true;
}

const std::vector<dbf::Value>& RowStream::row() const { return m->row; }
bool RowStream::updatable() const { return !m->table.empty(); }
const std::string& RowStream::table() const { return m->table; }
const std::vector<std::string>& RowStream::sourceColumns() const { return m->sourceColumns; }

std::int64_t RowStream::record() const {
    return updatable() ? sqlite3_column_int64(m->stmt.get(), static_cast<int>(m->columns.size()))
                       : 0;
}

}  // namespace kimset::provider
