#include "platform/provider/LimitedPrintf.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kimset::provider {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// SQLite's own printf, on a database of its own that holds nothing.
struct BuiltinPrintf {
    explicit BuiltinPrintf(int limit) : longest(limit) {}
    int longest;
    sqlite3* db = nullptr;
    std::map<int, std::unique_ptr<sqlite3_stmt, StatementDeleter>> statements;  // by argument count

    ~BuiltinPrintf() {
        statements.clear();
        sqlite3_close(db);
    }
    // "SELECT printf(?1, ..., ?argc)", prepared once per argument count.
    sqlite3_stmt* statement(int argc) {
        auto& stmt = statements[argc];
        if (stmt) return stmt.get();
        if (!db) {
            if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK)
                return nullptr;
            sqlite3_limit(db, SQLITE_LIMIT_LENGTH, longest);
        }
        std::string sql = "SELECT printf(?1";
        for (int i = 2; i <= argc; ++i) sql += ", ?" + std::to_string(i);
        sql += ")";
        sqlite3_stmt* prepared = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr);
        stmt.reset(prepared);
        return prepared;
    }
};

// Whether the format asks for more than `longest` characters in one
// conversion: a width, or a precision that is not just the most a text may
// take (as for %s). Read as SQLite's printf reads a format: "%%" is no
// conversion, "*" takes the next argument as a number, every other
// conversion takes one argument.
bool asksTooMuch(std::string_view format, int argc, sqlite3_value** args, int longest) {
    int next = 1;
    const auto number = [&](std::size_t& i) -> sqlite3_int64 {
        if (i < format.size() && format[i] == '*') {
            ++i;
            return next < argc ? std::llabs(sqlite3_value_int64(args[next++])) : 0;
        }
        sqlite3_int64 n = 0;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
            n = std::min<sqlite3_int64>(n * 10 + (format[i] - '0'), sqlite3_int64{1} << 40);
        return n;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() &&
               std::string_view("-+ #0!,").find(format[i]) != std::string_view::npos)
            ++i;
        const sqlite3_int64 width = number(i);
        sqlite3_int64 precision = 0;
        if (i < format.size() && format[i] == '.') precision = number(++i);
        while (i < format.size() && format[i] == 'l') ++i;
        if (i >= format.size() || format[i] == '%') continue;
        const bool textMaximum =
            std::string_view("sqQwz").find(format[i]) != std::string_view::npos;
        if (width > longest || (!textMaximum && precision > longest)) return true;
        ++next;
    }
    return false;
}

void limitedPrintf(sqlite3_context* ctx, int argc, sqlite3_value** args) {
    auto& builtin = *static_cast<BuiltinPrintf*>(sqlite3_user_data(ctx));
    const auto* format =
        reinterpret_cast<const char*>(argc > 0 ? sqlite3_value_text(args[0]) : nullptr);
    if (!format) return sqlite3_result_null(ctx);
    if (asksTooMuch(format, argc, args, builtin.longest)) return sqlite3_result_error_toobig(ctx);
    sqlite3_stmt* stmt = builtin.statement(argc);
    if (!stmt) return sqlite3_result_error_nomem(ctx);
    for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, args[i]);
    if (sqlite3_step(stmt) == SQLITE_ROW)
        sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
    else
        sqlite3_result_error_code(ctx, sqlite3_errcode(builtin.db));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

}  // namespace

int registerLimitedPrintf(sqlite3* db, int longest) {
    for (const char* name : {"printf", "format"}) {
        auto* builtin = new BuiltinPrintf(longest);
        const int rc = sqlite3_create_function_v2(
            db, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, builtin, limitedPrintf, nullptr,
            nullptr, [](void* p) { delete static_cast<BuiltinPrintf*>(p); });
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace kimset::provider
