#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "maintenance/RowReceiver.h"
#include "provider/SqlSession.h"

namespace kimset::maintenance {

inline constexpr const char* kListStatement = "select acc_mail, acc_cmid from kom_acc";
inline constexpr const char* kUpdateStatement = "update kom_acc set acc_cmid = :cid";
inline constexpr const char* kRestartPrompt = "Bitte Tarvo neu starten.";

// How a connection opens the directory: for reading and writing, as the
// actions do, or only for reading, as the index check does.
enum class AccessMode { ReadWrite, Read };

// "Provider=VFPOLEDB.1;Data Source=<directory>;Mode=ReadWrite;Collating Sequence=MACHINE"
// ("Mode=Read" for AccessMode::Read). The directory goes in exactly as given;
// only a text that would otherwise change the string's keywords (";" or a
// quote) is quoted.
std::string buildConnectionString(std::string_view directory,
                                  AccessMode mode = AccessMode::ReadWrite);

// The stored connection string in force before the first connect: the one
// built for Y:\Tarvo114\Data, stored with a final ";".
inline const std::string kDefaultConnectionString =
    buildConnectionString("Y:\\Tarvo114\\Data") + ";";

// The connect action: reopens `vais` on the directory and opens `q1ais` on the
// list of accounts.
void connectAndList(data::TADOConnection& vais, data::TADOQuery& q1ais, std::string_view directory);

// The update action: writes the number in `numberText` into acc_cmid of every
// account through `q1ais`, against the connection string in force. The caller
// shows kRestartPrompt afterwards.
void setClientModuleNumber(data::TADOQuery& q1ais, std::string_view numberText);

// The accounts of a directory, as the connect action lists them, handed to
// `out` row by row as they are read.
void listAccounts(std::string_view directory, RowReceiver& out);

// Any statement on a directory, "?" markers bound in order to `values`, each
// as text (a numeric column makes a number of it, as SQLite's affinity does).
// The rows of a SELECT go to `out` as they are read, and nothing is returned;
// for any other statement, the number of rows it changed.
std::optional<std::int64_t> runStatement(std::string_view directory, const std::string& sql,
                                         const std::vector<std::string>& values, RowReceiver& out);

// Checks the structural indexes of a directory's tables (or of one table)
// against their data, reading only.
std::vector<provider::SqlSession::IndexReport> checkIndexes(std::string_view directory,
                                                            const std::string& table);

}  // namespace kimset::maintenance
