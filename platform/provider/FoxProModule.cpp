// SQLite virtual tables over the FoxPro table engine, in the manner of SQLite's
// own ext/misc/csv.c: one struct per table and per cursor, short callbacks that
// call the engine, and every engine error carried to zErrMsg by one helper.
// The engine knows nothing of SQLite; this file only calls it.
#include "platform/provider/FoxProModule.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "platform/dbf/change/ColumnFill.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/Table.h"
#include "platform/provider/ProviderError.h"
#include "platform/provider/SqlIdentifier.h"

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

// The table file a name stands for, as registered; one per module.
struct TableSource {
    ModuleContext* context;
    std::string name;
    std::filesystem::path file;
};

enum IndexPlan { kFullScan = 0, kByRecordNumber = 1 };

// xUpdate's arguments: the old rowid, the new rowid, then the columns.
enum UpdateArgument { kOldRowid = 0, kNewRowid = 1, kFirstColumn = 2 };

FoxTable* tableOf(sqlite3_vtab* vtab) { return reinterpret_cast<FoxTable*>(vtab); }
FoxCursor* cursorOf(sqlite3_vtab_cursor* cur) { return reinterpret_cast<FoxCursor*>(cur); }
FoxTable* tableOf(sqlite3_vtab_cursor* cur) { return tableOf(cur->pVtab); }

// Hands the engine's message to SQLite, which passes it on as its own.
int fail(sqlite3_vtab* vtab, const std::string& message, int code = SQLITE_ERROR) {
    tableOf(vtab)->context->engineError = message;
    tableOf(vtab)->context->engineLocked = false;
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
    return code;
}

// The same for an exception of the engine, remembering whether it was a lock
// another program holds (worth trying again).
int fail(sqlite3_vtab* vtab, const std::exception& error) {
    const int code = fail(vtab, std::string(error.what()));
    tableOf(vtab)->context->engineLocked = dynamic_cast<const LockError*>(&error) != nullptr;
    return code;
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

// The table's columns: lower case, quoted, with their affinity. A name that
// comes twice (as in some dBase files) cannot be a column of SQL.
std::string schemaOf(const Table& table, const std::string& name) {
    std::string schema = "CREATE TABLE x(";
    std::set<std::string> names;
    for (int i : table.columns()) {
        const Field& f = table.fields()[i];
        const std::string column = toLower(f.displayName());
        if (!names.insert(column).second)
            throw DbfError("Die Spalte „" + column + "“ kommt in der Tabelle „" + name +
                           "“ mehrfach vor; die Tabelle kann nicht geöffnet werden.");
        schema += sqlIdentifier(column) + " " + declaredType(f) + ", ";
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

// Opens the table file when a statement first names the table. The engine
// reads it through a read-only handle and opens it for writing only when a
// change is committed, so a user who may only read can list; under Mode=Read
// it is never opened for writing, and the database container, the host's
// catalogue, never at all.
int connectTable(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char** err) {
    const auto& source = *static_cast<const TableSource*>(aux);
    auto t = std::make_unique<FoxTable>();
    t->context = source.context;
    t->key = source.name;
    std::string schema;
    try {
        const bool container = equalsIgnoringCase(pathText(source.file.extension()), ".dbc");
        const auto access =
            t->context->readOnly || container ? Table::Access::ReadOnly : Table::Access::ReadWrite;
        t->table = std::make_unique<Table>(TableOpener::open(source.file, access));
        schema = schemaOf(*t->table, source.name);
    } catch (const std::exception& e) {
        t->context->engineError = e.what();
        t->context->engineLocked = dynamic_cast<const LockError*>(&e) != nullptr;
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
    if (int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK) {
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
// Whether SQLite wants the rows distinct or ordered is noted for the result.
int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    ScanPlan& plan = tableOf(vtab)->context->plan;
    plan.distinct = plan.distinct || sqlite3_vtab_distinct(info) != 0;
    plan.ordered = plan.ordered || info->nOrderBy > 0;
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

int xOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    auto* c = new FoxCursor();
    tableOf(vtab)->context->cursors.push_back(c);
    *out = &c->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cur) {
    auto& cursors = tableOf(cur)->context->cursors;
    cursors.erase(std::remove(cursors.begin(), cursors.end(), cursorOf(cur)), cursors.end());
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
        return fail(cur->pVtab, e);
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
        return fail(cur->pVtab, e);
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
        return fail(cur->pVtab, e);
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
        return fail(vtab, e);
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
        return fail(vtab, e);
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
    /* xCreate     */ nullptr,  // eponymous only: a table file is a table by its name
    /* xConnect    */ connectTable,
    /* xBestIndex  */ xBestIndex,
    /* xDisconnect */ xDisconnect,
    /* xDestroy    */ xDisconnect,  // never dropped: dropping would leave the file alone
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

int registerFoxProTable(sqlite3* db, ModuleContext* context, const std::string& name,
                        const std::filesystem::path& file) {
    return sqlite3_create_module_v2(db, name.c_str(), &kModule,
                                    new TableSource{context, name, file},
                                    [](void* source) { delete static_cast<TableSource*>(source); });
}

std::optional<std::int64_t> soleScanRecord(const ModuleContext& context) {
    if (context.cursors.size() != 1) return std::nullopt;
    const FoxCursor& c = *context.cursors.front();
    if (c.record < 1 || c.record > c.last) return std::nullopt;
    return c.record;
}

std::optional<FillTarget> fillTarget(const ModuleContext& context, const std::string& table,
                                     const std::string& column) {
    const auto connected = context.tables.find(table);
    if (connected == context.tables.end() || !connected->second->table->writable())
        return std::nullopt;
    const Table& t = *connected->second->table;
    FillTarget target;
    for (int i : t.columns()) {
        target.columns.push_back(toLower(t.fields()[i].displayName()));
        // A memo is placed per record, in the memo file: row by row.
        if (target.columns.back() == column && !FieldCodec::isMemo(t.fields()[i].type))
            target.column = static_cast<int>(target.columns.size()) - 1;
    }
    if (target.column < 0) return std::nullopt;
    return target;
}

std::int64_t fillColumn(ModuleContext& context, const std::string& table, int column,
                        sqlite3_value* value) {
    Table& t = *context.tables.at(table)->table;
    const Field& field = t.fields()[t.columns()[column]];
    try {
        // (The fill reads the table's counters itself, under its locks.)
        ColumnFill change(t, field, fieldValue(value, field));
        change.commit();
        return change.filledRecords();
    } catch (const LockError& e) {
        throw LockRefused(e.what());
    } catch (const DbfError& e) {
        throw ProviderError(e.what());
    }
}

}  // namespace kimset::provider
