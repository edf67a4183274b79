#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Output.h"
#include "maintenance/RowReceiver.h"

namespace kimset::cli {

enum class RowFormat { TabSeparated, Csv, CsvExcel, Json };

// A printer for rows in `format`, writing to `out` as the rows come; the
// header goes out with the first row (or at the end), never before a failure.
// Reals are printed as SQLite prints them, with 15 significant digits.
//  - TabSeparated: a header line, then a line per row; tab, line break and
//    backslash in a name or value escaped as \t, \n, \r, \\.
//  - Csv: RFC 4180 with a header row and CR LF line ends, quoted as the
//    sqlite3 shell's ".mode csv" quotes (a value with a blank, a quote, a
//    comma, a control or non-ASCII character, and the empty text); NULL is empty.
//  - CsvExcel: the same with ";" between fields, a decimal comma in reals
//    and a UTF-8 byte-order mark first, as a spreadsheet under a German
//    locale reads it.
//  - Json: an array of one object per row, keys in column order, as the
//    sqlite3 shell's ".mode json" writes it.
std::unique_ptr<maintenance::RowReceiver> makeRowPrinter(RowFormat format, Output& out);

}  // namespace kimset::cli
