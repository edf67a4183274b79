#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/LockPatience.h"
#include "maintenance/RowReceiver.h"

// The window's components, which its actions work on (the window includes them).
namespace kimset::data {
class TADOConnection;
class TADOQuery;
}  // namespace kimset::data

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

// What a set of the number `number` finds: the accounts grouped by the
// number they hold now (nothing for none), in ascending order.
struct SetPlan {
    struct Group {
        std::optional<std::int64_t> number;
        std::size_t accounts = 0;
    };
    std::int64_t number = 0;
    std::vector<Group> groups;
    std::size_t accounts() const;
    // "4 Konten von 1 auf 7, 2 Konten von 3 auf 7, 1 Konto hat schon 7."
    std::string summary() const;
};

// How a set from the command line works.
struct SetOptions {
    bool backup = true;  // the old numbers kept in the user's state folder first
    std::chrono::milliseconds lockWait = kDefaultLockWait;
};

struct SetOutcome {
    std::int64_t number = 0;
    std::size_t accounts = 0;           // all of them hold `number` now
    std::optional<std::string> backup;  // the file the old numbers went to (UTF-8)
    // "6 Konten haben jetzt die Nummer 7.", or that there is no account.
    std::string summary() const;
};

// The accounts a set of `numberText` would change, writing nothing.
SetPlan planClientModuleNumber(std::string_view directory, std::string_view numberText);

// The update action for the command line: as setClientModuleNumber, in one
// all-or-nothing change, and before it the record number, acc_mail and the
// old acc_cmid of every account whose number changes are written to a backup
// (BackupFile) in the user's state folder, unless `options` leave it out.
SetOutcome setClientModuleNumber(std::string_view directory, std::string_view numberText,
                                 const SetOptions& options);

// What a restore did: how many accounts got their old number back, and each
// it left alone with the reason.
struct RestoreOutcome {
    struct LeftAlone {
        std::uint32_t record = 0;
        std::string mail;
        std::string reason;
    };
    std::size_t restored = 0;
    std::vector<LeftAlone> leftAlone;
    // "3 Konten haben ihre alte Nummer zurück."
    std::string summary() const;
};

// Writes back the numbers of the backup `file`, in one all-or-nothing change,
// to each account that still holds the number the set wrote and the same
// mail address.
// `file` is the backup's path as UTF-8 text.
RestoreOutcome restoreClientModuleNumbers(std::string_view directory, std::string_view file,
                                          std::chrono::milliseconds lockWait = kDefaultLockWait);

}  // namespace kimset::maintenance
