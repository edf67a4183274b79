#pragma once
// The SQLite side of the provider; nothing above the provider includes this.
#include <sqlite3.h>

namespace kimset::provider {

// Makes printf() and format() of `db` refuse at once (SQLITE_TOOBIG) a width
// or a repetition longer than `longest` characters: SQLite's own printf
// repeats a character its precision's number of times even when the text has
// long passed SQLite's length limit, for half a minute and more. Everything
// else is SQLite's own printf, which runs on a private database of its own.
int registerLimitedPrintf(sqlite3* db, int longest);

}  // namespace kimset::provider
