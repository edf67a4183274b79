// SQLite virtual tables over the FoxPro table engine, in the manner of SQLite's
// own ext/misc/csv.c: one struct per table and per cursor, short callbacks that
// call the engine, and every engine error carried to zErrMsg by one helper.
// The engine knows nothing of SQLite; this file only calls it.
#include "provider/FoxProModule.h"

#include <cmath>
#include <memory>
#include <string>

#include "dbf/DbfError.h"
#include "dbf/change/TableChange.h"
#include "dbf/change/TableOpener.h"
#include "dbf/os/PathText.h"
#include "dbf/table/Companion.h"
#include "dbf/table/Table.h"
#include "provider/ProviderError.h"
#include "provider/SqlIdentifier.h"

namespace kimset::provider {

using namespace kimset::dbf;

struct FoxTable {
    sqlite3_vtab base;  // must come first
    ModuleContext* context = nullptr;
    std::string key;  // lower-case name in context->tables
    std::unique_ptr<Table> table;
    std::unique_ptr<TableChange> change;
};

struct FoxCursor {
    sqlite3_vtab_cursor base;  // must come first
    std::uint32_t record = 0;
    std::uint32_t last = 0;
    Bytes bytes;
};

namespace {

enum IndexPlan { kFullScan = 0, kByRecordNumber = 1 };

// xUpdate's arguments: the old rowid, the new rowid, then the columns.
enum UpdateArgument { kOldRowid = 0, kNewRowid = 1, kFirstColumn = 2 };

FoxTable* tableOf(sqlite3_vtab* vtab) { return reinterpret_cast<FoxTable*>(vtab); }
FoxCursor* cursorOf(sqlite3_vtab_cursor* cur) { return reinterpret_cast<FoxCursor*>(cur); }
FoxTable* tableOf(sqlite3_vtab_cursor* cur) { return tableOf(cur->pVtab); }

int fail(sqlite3_vtab* vtab, const std::string& message, int code = SQLITE_ERROR) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
    return code;
}

std::string dequoted(const char* arg) {
    std::string s(arg);
    if (s.size() < 2 || (s.front() != '\'' && s.front() != '"') || s.back() != s.front()) return s;
    const char q = s.front();
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        out += s[i];
        if (s[i] == q && s[i + 1] == q) ++i;
    }
    return out;
}

const char* declaredType(const Field& f) {
    switch (f.type) {
        case FieldType::Integer:
            return "INTEGER";
        case FieldType::Numeric:
            return f.decimals == 0 ? "INTEGER" : "REAL";
        case FieldType::Float:
        case FieldType::Double:
        case FieldType::Currency:
            return "REAL";
        case FieldType::Varbinary:
        case FieldType::General:
        case FieldType::Blob:
        case FieldType::Picture:
            return "BLOB";
        case FieldType::Logical:
            return "BOOLEAN";
        case FieldType::Date:
            return "DATE";
        case FieldType::DateTime:
            return "DATETIME";
        default:
            return "TEXT";
    }
}

// The table's columns: lower case, quoted, with their affinity.
std::string schemaOf(const Table& table) {
    std::string schema = "CREATE TABLE x(";
    for (int i : table.columns()) {
        const Field& f = table.fields()[i];
        schema += sqlIdentifier(toLower(f.displayName())) + " " + declaredType(f) + ", ";
    }
    schema.resize(schema.size() - 2);  // the last ", "
    return schema + ")";
}

void setResult(sqlite3_context* ctx, const Value& v) {
    struct Visitor {
        sqlite3_context* ctx;
        void operator()(const Null&) const { sqlite3_result_null(ctx); }
        void operator()(const std::string& s) const {
            sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        void operator()(const Bytes& b) const {
            // An empty vector has no data, and a blob without data is NULL to SQLite.
            if (b.empty())
                sqlite3_result_zeroblob(ctx, 0);
            else
                sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        }
        void operator()(std::int64_t i) const { sqlite3_result_int64(ctx, i); }
        void operator()(double d) const { sqlite3_result_double(ctx, d); }
        void operator()(const Currency& c) const {
            sqlite3_result_double(ctx, static_cast<double>(c.scaled) / 1e4);
        }
        void operator()(const Date& d) const {
            if (d.empty())
                sqlite3_result_null(ctx);
            else
                (*this)(toDisplayText(d));
        }
        void operator()(const DateTime& t) const {
            if (t.date.empty())
                sqlite3_result_null(ctx);
            else
                (*this)(toDisplayText(t));
        }
        void operator()(bool b) const { sqlite3_result_int(ctx, b ? 1 : 0); }
    };
    std::visit(Visitor{ctx}, v);
}

bool isTextual(const Field& f) {
    return f.type == FieldType::Character || f.type == FieldType::Varchar ||
           f.type == FieldType::Memo;
}

bool isNumeric(const Field& f) {
    return f.type == FieldType::Integer || f.type == FieldType::Numeric ||
           f.type == FieldType::Float || f.type == FieldType::Double ||
           f.type == FieldType::Currency;
}

std::string textOf(sqlite3_value* v) {
    return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                       static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// An SQL value as the engine should store it into `field`. Text for a numeric
// column becomes a number where SQLite's numeric affinity makes one of it;
// other text is left for the engine to refuse.
Value fieldValue(sqlite3_value* v, const Field& field) {
    const int type = isNumeric(field) ? sqlite3_value_numeric_type(v) : sqlite3_value_type(v);
    switch (type) {
        case SQLITE_NULL:
            return Null{};
        case SQLITE_INTEGER:
            if (isTextual(field)) return textOf(v);
            return std::int64_t{sqlite3_value_int64(v)};
        case SQLITE_FLOAT:
            if (isTextual(field)) return textOf(v);
            return sqlite3_value_double(v);
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
            return Bytes(p, p + sqlite3_value_bytes(v));
        }
        default:
            return textOf(v);
    }
}

// The table file a CREATE VIRTUAL TABLE names, found in the data directory.
// The engine reads it through a read-only handle and opens it for writing
// only when a change is committed, so a user who may only read can list;
// under Mode=Read it is never opened for writing.
std::unique_ptr<Table> openTableFile(const ModuleContext& context, const char* argument) {
    const std::string file = dequoted(argument);
    const auto path = findInDirectory(context.directory, file);
    if (!path) throw DbfError("Die Tabelle „" + file + "“ wurde nicht gefunden.");
    // The database container is the host's catalogue: read, never changed here.
    const bool container = equalsIgnoringCase(pathText(path->extension()), ".dbc");
    return std::make_unique<Table>(TableOpener::open(
        *path, context.readOnly || container ? Table::Access::ReadOnly : Table::Access::ReadWrite));
}

// argv: module name, database, table name, then the one argument, the file.
int connectTable(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
                 char** err) {
    auto t = std::make_unique<FoxTable>();
    t->context = static_cast<ModuleContext*>(aux);
    t->key = toLower(argv[2]);
    try {
        if (argc != 4) throw DbfError("foxpro: genau ein Tabellenname wird erwartet");
        t->table = openTableFile(*t->context, argv[3]);
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
    if (int rc = sqlite3_declare_vtab(db, schemaOf(*t->table).c_str()); rc != SQLITE_OK) {
        *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
        return rc;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    t->context->tables[t->key] = t.get();
    *out = &t.release()->base;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vtab) {
    FoxTable* t = tableOf(vtab);
    t->context->tables.erase(t->key);
    delete t;
    return SQLITE_OK;
}

// A record number given as "rowid = ?" is looked up directly; all else scans.
int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn != -1 || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        info->aConstraintUsage[i] = {1, 1};
        info->idxNum = kByRecordNumber;
        info->estimatedCost = 1;
        info->estimatedRows = 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        return SQLITE_OK;
    }
    info->idxNum = kFullScan;
    info->estimatedRows = std::max<sqlite3_int64>(1, tableOf(vtab)->table->recordCount());
    info->estimatedCost = static_cast<double>(info->estimatedRows);
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    *out = &(new FoxCursor())->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cur) {
    delete cursorOf(cur);
    return SQLITE_OK;
}

// Moves to the first visible record at or after the cursor's record.
int settle(sqlite3_vtab_cursor* cur) {
    FoxCursor* c = cursorOf(cur);
    FoxTable* t = tableOf(cur);
    try {
        for (; c->record <= c->last; ++c->record) {
            const std::uint8_t* data = t->table->recordData(c->record);
            c->bytes.assign(data, data + t->table->recordLength());  // keeps its buffer
            if (!t->context->hideDeleted || !Table::isDeleted(c->bytes)) break;
        }
    } catch (const std::exception& e) {
        return fail(cur->pVtab, e.what());
    }
    return SQLITE_OK;
}

// The record number a rowid constraint names, compared as SQLite compares a
// rowid: text that reads as a number counts as that number (values bound as
// text included), a real only when it is whole; 0 for anything else.
sqlite3_int64 recordNumber(sqlite3_value* wanted) {
    switch (sqlite3_value_numeric_type(wanted)) {
        case SQLITE_INTEGER:
            return sqlite3_value_int64(wanted);
        case SQLITE_FLOAT: {
            const double d = sqlite3_value_double(wanted);
            return d >= 1 && d <= 4294967295.0 && d == std::floor(d) ? static_cast<sqlite3_int64>(d)
                                                                     : 0;
        }
        default:
            return 0;
    }
}

// Narrows a scan to the one record asked for, or to none when there is no such record.
void limitToRecord(FoxCursor* c, sqlite3_value* wanted) {
    const sqlite3_int64 n = recordNumber(wanted);
    const bool valid = n >= 1 && n <= c->last;
    c->record = valid ? static_cast<std::uint32_t>(n) : 1;
    c->last = valid ? c->record : 0;
}

// Other programs append: the record count is read again for every scan that
// does not follow a change of this statement's own.
int xFilter(sqlite3_vtab_cursor* cur, int idxNum, const char*, int argc, sqlite3_value** argv) {
    FoxCursor* c = cursorOf(cur);
    FoxTable* t = tableOf(cur);
    try {
        if (!t->change || t->change->empty()) t->table->refresh();
    } catch (const std::exception& e) {
        return fail(cur->pVtab, e.what());
    }
    c->record = 1;
    c->last = t->table->recordCount();
    if (idxNum == kByRecordNumber && argc == 1) limitToRecord(c, argv[0]);
    return settle(cur);
}

int xNext(sqlite3_vtab_cursor* cur) {
    ++cursorOf(cur)->record;
    return settle(cur);
}

int xEof(sqlite3_vtab_cursor* cur) { return cursorOf(cur)->record > cursorOf(cur)->last; }

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int column) {
    FoxCursor* c = cursorOf(cur);
    const Table& table = *tableOf(cur)->table;
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;  // an UPDATE that leaves this column alone
    const Field& field = table.fields()[table.columns()[column]];
    try {
        // Most text is plain ASCII: SQLite copies it straight from the record.
        if (const auto text = table.plainText(c->bytes, field))
            sqlite3_result_text(ctx, text->data(), static_cast<int>(text->size()),
                                SQLITE_TRANSIENT);
        else
            setResult(ctx, table.value(c->bytes, field));
    } catch (const std::exception& e) {
        return fail(cur->pVtab, e.what());
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
    *rowid = cursorOf(cur)->record;
    return SQLITE_OK;
}

// Stores the column values of an insert or update; an insert leaves NULL
// columns blank, an update leaves unchanged ones alone.
void writeColumns(FoxTable* t, std::uint32_t record, sqlite3_value** columns, bool inserting) {
    const Table& table = *t->table;
    for (std::size_t i = 0; i < table.columns().size(); ++i) {
        sqlite3_value* v = columns[i];
        if (sqlite3_value_nochange(v) || (inserting && sqlite3_value_type(v) == SQLITE_NULL))
            continue;
        const Field& field = table.fields()[table.columns()[i]];
        t->change->setValue(record, field, fieldValue(v, field));
    }
}

std::uint32_t recordOf(sqlite3_value* rowid) {
    return static_cast<std::uint32_t>(sqlite3_value_int64(rowid));
}

// xUpdate's four cases: delete (one argument), insert (no old rowid), and
// update in place; an update that would move a record is refused.
void gatherChange(FoxTable* t, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    if (!t->change) t->change = std::make_unique<TableChange>(*t->table);
    if (argc == 1) return t->change->setDeleted(recordOf(argv[kOldRowid]), true);
    const bool inserting = sqlite3_value_type(argv[kOldRowid]) == SQLITE_NULL;
    if (inserting && sqlite3_value_type(argv[kNewRowid]) != SQLITE_NULL)
        throw DbfError("Die Satznummer eines neuen Datensatzes kann nicht vorgegeben werden.");
    if (!inserting && sqlite3_value_int64(argv[kNewRowid]) != sqlite3_value_int64(argv[kOldRowid]))
        throw DbfError("Die Satznummer eines Datensatzes kann nicht geändert werden.");
    const std::uint32_t record = inserting ? t->change->appendBlank() : recordOf(argv[kOldRowid]);
    if (inserting) *rowid = record;
    writeColumns(t, record, argv + kFirstColumn, inserting);
}

// Gathers the statement's changes in the table change; xSync writes them.
int xUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    FoxTable* t = tableOf(vtab);
    if (t->context->readOnly)
        return fail(
            vtab,
            "Die Tabelle „" + t->table->name() + "“ ist schreibgeschützt geöffnet (Mode=Read).",
            SQLITE_READONLY);
    try {
        gatherChange(t, argc, argv, rowid);
    } catch (const std::exception& e) {
        return fail(vtab, e.what());
    }
    return SQLITE_OK;
}

// Nothing to prepare: the change is gathered by xUpdate and written by xSync.
// The slot must be filled, or SQLite calls neither xSync nor xCommit.
int xBegin(sqlite3_vtab*) { return SQLITE_OK; }

// Everything that can fail happens here, so that a failure rolls the whole
// statement back before anything reached the file.
int xSync(sqlite3_vtab* vtab) {
    FoxTable* t = tableOf(vtab);
    try {
        if (t->change) t->change->commit();
    } catch (const std::exception& e) {
        return fail(vtab, e.what());
    }
    return SQLITE_OK;
}

int xCommit(sqlite3_vtab* vtab) {
    tableOf(vtab)->change.reset();
    return SQLITE_OK;
}

int xRollback(sqlite3_vtab* vtab) {
    tableOf(vtab)->change.reset();
    return SQLITE_OK;
}

sqlite3_module kModule = {
    /* iVersion    */ 0,
    /* xCreate     */ connectTable,  // the table file exists: creating is connecting
    /* xConnect    */ connectTable,
    /* xBestIndex  */ xBestIndex,
    /* xDisconnect */ xDisconnect,
    /* xDestroy    */ xDisconnect,  // dropping leaves the file alone
    /* xOpen       */ xOpen,
    /* xClose      */ xClose,
    /* xFilter     */ xFilter,
    /* xNext       */ xNext,
    /* xEof        */ xEof,
    /* xColumn     */ xColumn,
    /* xRowid      */ xRowid,
    /* xUpdate     */ xUpdate,
    /* xBegin      */ xBegin,
    /* xSync       */ xSync,
    /* xCommit     */ xCommit,
    /* xRollback   */ xRollback,
    /* xFindMethod */ nullptr,
    /* xRename     */ nullptr,
    /* xSavepoint  */ nullptr,
    /* xRelease    */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

}  // namespace

int registerFoxProModule(sqlite3* db, ModuleContext* context) {
    return sqlite3_create_module(db, "foxpro", &kModule, context);
}

std::optional<std::int64_t> fillColumn(const ModuleContext& context, const std::string& table,
                                       const std::string& column, sqlite3_value* value) {
    // Only a .dbf: a database container is never written here.
    const auto path = findInDirectory(context.directory, table + ".dbf");
    if (!path || context.readOnly || !context.hideDeleted) return std::nullopt;
    try {
        Table t = TableOpener::open(*path, Table::Access::ReadWrite);
        for (int i : t.columns()) {
            const Field& f = t.fields()[i];
            if (!equalsIgnoringCase(f.displayName(), column)) continue;
            // A memo is placed per record, in the memo file: row by row.
            if (f.type == FieldType::Memo || f.type == FieldType::General ||
                f.type == FieldType::Picture || f.type == FieldType::Blob)
                return std::nullopt;
            TableChange change(t);
            change.setColumn(f, fieldValue(value, f));
            change.commit();
            return change.filledRecords();
        }
    } catch (const DbfError& e) {
        throw ProviderError(e.what());
    }
    return std::nullopt;
}

}  // namespace kimset::provider
