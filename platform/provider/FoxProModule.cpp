// SQLite virtual tables over the FoxPro table engine, in the manner of SQLite's
// own ext/misc/csv.c: one struct per table and per cursor, each callback a few
// lines, and every engine error carried to zErrMsg by one helper. The engine
// knows nothing of SQLite; this file only calls it.
#include "provider/FoxProModule.h"

#include <memory>
#include <string>

#include "dbf/Companion.h"
#include "dbf/DbfError.h"
#include "dbf/Table.h"
#include "dbf/TableChange.h"
#include "provider/ProviderError.h"
#include "provider/SqlIdentifier.h"

namespace kimset::provider {

using namespace kimset::dbf;

struct FoxCursor;

struct FoxTable {
    sqlite3_vtab base;  // must come first
    ModuleContext* context = nullptr;
    std::string key;  // lower-case name in context->tables
    std::unique_ptr<Table> table;
    std::unique_ptr<TableChange> change;
    FoxCursor* lastCursor = nullptr;
};

struct FoxCursor {
    sqlite3_vtab_cursor base;  // must come first
    std::uint32_t record = 0;
    std::uint32_t last = 0;
    Bytes bytes;
};

namespace {

enum IndexPlan { kFullScan = 0, kByRecordNumber = 1 };

FoxTable* tableOf(sqlite3_vtab* vtab) { return reinterpret_cast<FoxTable*>(vtab); }
FoxCursor* cursorOf(sqlite3_vtab_cursor* cur) { return reinterpret_cast<FoxCursor*>(cur); }
FoxTable* tableOf(sqlite3_vtab_cursor* cur) { return tableOf(cur->pVtab); }

int fail(sqlite3_vtab* vtab, const std::string& message, int code = SQLITE_ERROR) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
    return code;
}

std::int64_t fingerprint(const Bytes& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (auto b : bytes) h = (h ^ b) * 1099511628211ull;
    return static_cast<std::int64_t>(h >> 1);
}

std::string dequoted(const char* arg) {
    std::string s(arg);
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
        const char q = s.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == q && s[i + 1] == q) ++i;
        }
        return out;
    }
    return s;
}

const char* declaredType(const Field& f) {
    switch (f.type) {
        case FieldType::Integer: return "INTEGER";
        case FieldType::Numeric: return f.decimals == 0 ? "INTEGER" : "REAL";
        case FieldType::Float: case FieldType::Double: case FieldType::Currency: return "REAL";
        case FieldType::Varbinary: case FieldType::General: case FieldType::Blob: case FieldType::Picture:
            return "BLOB";
        case FieldType::Logical: return "BOOLEAN";
        case FieldType::Date: return "DATE";
        case FieldType::DateTime: return "DATETIME";
        default: return "TEXT";
    }
}

void setResult(sqlite3_context* ctx, const Value& v) {
    struct Visitor {
        sqlite3_context* ctx;
        void operator()(const Null&) const { sqlite3_result_null(ctx); }
        void operator()(const std::string& s) const {
            sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        void operator()(const Bytes& b) const {
            sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        }
        void operator()(std::int64_t i) const { sqlite3_result_int64(ctx, i); }
        void operator()(double d) const { sqlite3_result_double(ctx, d); }
        void operator()(const Currency& c) const { sqlite3_result_double(ctx, static_cast<double>(c.scaled) / 1e4); }
        void operator()(const Date& d) const {
            if (d.empty()) sqlite3_result_null(ctx);
            else (*this)(toDisplayText(d));
        }
        void operator()(const DateTime& t) const {
            if (t.date.empty()) sqlite3_result_null(ctx);
            else (*this)(toDisplayText(t));
        }
        void operator()(bool b) const { sqlite3_result_int(ctx, b ? 1 : 0); }
    };
    std::visit(Visitor{ctx}, v);
}

// An SQL value as the engine should store it into `field`.
Value fieldValue(sqlite3_value* v, const Field& field) {
    const bool textual = field.type == FieldType::Character || field.type == FieldType::Varchar ||
                         field.type == FieldType::Memo;
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL: return Null{};
        case SQLITE_INTEGER:
            if (textual) return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)));
            return std::int64_t{sqlite3_value_int64(v)};
        case SQLITE_FLOAT:
            if (textual) return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)));
            return sqlite3_value_double(v);
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
            return Bytes(p, p + sqlite3_value_bytes(v));
        }
        default: {
            std::string text(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                             static_cast<std::size_t>(sqlite3_value_bytes(v)));
            const bool numeric = field.type == FieldType::Integer || field.type == FieldType::Numeric ||
                                 field.type == FieldType::Float || field.type == FieldType::Double ||
                                 field.type == FieldType::Currency;
            if (numeric) {
                // Numeric text converts as SQL's affinity would; anything else is refused by the engine.
                char* end = nullptr;
                const long long i = std::strtoll(text.c_str(), &end, 10);
                if (!text.empty() && end && *end == '\0') return std::int64_t{i};
                const double d = std::strtod(text.c_str(), &end);
                if (!text.empty() && end && *end == '\0') return d;
            }
            return text;
        }
    }
}

int openTable(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    auto* context = static_cast<ModuleContext*>(aux);
    if (argc != 4) {
        *err = sqlite3_mprintf("foxpro: genau ein Tabellenname wird erwartet");
        return SQLITE_ERROR;
    }
    auto t = std::make_unique<FoxTable>();
    t->context = context;
    t->key = toLower(argv[2]);
    try {
        const std::string file = dequoted(argv[3]);
        const auto path = findInDirectory(context->directory, file);
        if (!path) throw DbfError("Die Tabelle „" + file + "“ wurde nicht gefunden.");
        t->table = std::make_unique<Table>(*path, context->readOnly ? Table::Access::ReadOnly
                                                                    : Table::Access::ReadWrite);
        std::string schema = "CREATE TABLE x(";
        for (int i : t->table->columns()) {
            const Field& f = t->table->fields()[i];
            schema += sqlIdentifier(toLower(f.displayName())) + " " + declaredType(f) + ", ";
        }
        schema += std::string(kVersionColumn) + " INTEGER HIDDEN)";
        if (int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK) {
            *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
            return rc;
        }
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    context->tables[t->key] = t.get();
    *out = &t.release()->base;
    return SQLITE_OK;
}

int xCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    return openTable(db, aux, argc, argv, out, err);
}

int xDisconnect(sqlite3_vtab* vtab) {
    FoxTable* t = tableOf(vtab);
    t->context->tables.erase(t->key);
    delete t;
    return SQLITE_OK;
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = kByRecordNumber;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            return SQLITE_OK;
        }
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
    FoxTable* t = tableOf(cur);
    if (t->lastCursor == cursorOf(cur)) t->lastCursor = nullptr;
    delete cursorOf(cur);
    return SQLITE_OK;
}

// Moves to the first visible record at or after the cursor's record.
int settle(sqlite3_vtab_cursor* cur) {
    FoxCursor* c = cursorOf(cur);
    FoxTable* t = tableOf(cur);
    t->lastCursor = c;
    try {
        for (; c->record <= c->last; ++c->record) {
            c->bytes = t->table->readRecord(c->record);
            if (!t->context->hideDeleted || !Table::isDeleted(c->bytes)) break;
        }
    } catch (const std::exception& e) {
        return fail(cur->pVtab, e.what());
    }
    return SQLITE_OK;
}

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
    if (idxNum == kByRecordNumber && argc == 1) {
        const sqlite3_int64 wanted = sqlite3_value_int64(argv[0]);
        const bool valid = sqlite3_value_type(argv[0]) == SQLITE_INTEGER && wanted >= 1 && wanted <= c->last;
        c->record = valid ? static_cast<std::uint32_t>(wanted) : 1;
        c->last = valid ? c->record : 0;
    }
    return settle(cur);
}

int xNext(sqlite3_vtab_cursor* cur) {
    ++cursorOf(cur)->record;
    return settle(cur);
}

int xEof(sqlite3_vtab_cursor* cur) { return cursorOf(cur)->record > cursorOf(cur)->last; }

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int column) {
    FoxCursor* c = cursorOf(cur);
    FoxTable* t = tableOf(cur);
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;  // an UPDATE that leaves this column alone
    const auto& columns = t->table->columns();
    if (column == static_cast<int>(columns.size())) {
        sqlite3_result_int64(ctx, fingerprint(c->bytes));
        return SQLITE_OK;
    }
    try {
        setResult(ctx, t->table->value(c->bytes, t->table->fields()[columns[column]]));
    } catch (const std::exception& e) {
        return fail(cur->pVtab, e.what());
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
    *rowid = cursorOf(cur)->record;
    return SQLITE_OK;
}

int xUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    FoxTable* t = tableOf(vtab);
    if (t->context->readOnly)
        return fail(vtab, "Die Tabelle „" + t->table->name() + "“ ist schreibgeschützt geöffnet (Mode=Read).",
                    SQLITE_READONLY);
    try {
        if (!t->change) t->change = std::make_unique<TableChange>(*t->table);
        const auto& columns = t->table->columns();
        if (argc == 1) {
            t->change->setDeleted(static_cast<std::uint32_t>(sqlite3_value_int64(argv[0])), true);
            return SQLITE_OK;
        }
        std::uint32_t record;
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
                return fail(vtab, "Die Satznummer eines neuen Datensatzes kann nicht vorgegeben werden.");
            record = t->change->appendBlank();
            *rowid = record;
        } else {
            record = static_cast<std::uint32_t>(sqlite3_value_int64(argv[0]));
            if (sqlite3_value_int64(argv[1]) != record)
                return fail(vtab, "Die Satznummer eines Datensatzes kann nicht geändert werden.");
        }
        const bool inserting = sqlite3_value_type(argv[0]) == SQLITE_NULL;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            sqlite3_value* v = argv[2 + i];
            if (sqlite3_value_nochange(v) || (inserting && sqlite3_value_type(v) == SQLITE_NULL)) continue;
            t->change->setValue(record, t->table->fields()[columns[i]], fieldValue(v, t->table->fields()[columns[i]]));
        }
        if (!inserting && !sqlite3_value_nochange(argv[2 + columns.size()]))
            return fail(vtab, std::string("Die Spalte ") + kVersionColumn + " kann nicht geändert werden.");
    } catch (const std::exception& e) {
        return fail(vtab, e.what());
    }
    return SQLITE_OK;
}

int xBegin(sqlite3_vtab*) { return SQLITE_OK; }

// Everything that can fail happens here, so that a failure rolls the whole
// statement back before anything reached the file.
int xSync(sqlite3_vtab* vtab) {
    FoxTable* t = tableOf(vtab);
    if (!t->change) return SQLITE_OK;
    try {
        t->change->commit();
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
    /* xCreate     */ xCreate,
    /* xConnect    */ xCreate,
    /* xBestIndex  */ xBestIndex,
    /* xDisconnect */ xDisconnect,
    /* xDestroy    */ xDisconnect,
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
    const auto path = findInDirectory(context.directory, table + ".dbf");
    if (!path || context.readOnly || !context.hideDeleted) return std::nullopt;
    try {
        Table t(*path, Table::Access::ReadWrite);
        for (int i : t.columns()) {
            const Field& f = t.fields()[i];
            if (!equalsIgnoringCase(f.displayName(), column)) continue;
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

std::optional<RowIdentity> currentRow(const ModuleContext& context, const std::string& name) {
    const auto it = context.tables.find(name);
    if (it == context.tables.end() || !it->second->lastCursor) return std::nullopt;
    const FoxCursor* c = it->second->lastCursor;
    return RowIdentity{c->record, fingerprint(c->bytes)};
}

}  // namespace kimset::provider
