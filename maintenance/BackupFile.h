#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kimset::maintenance {

// The client-module numbers a set replaces, kept so that a restore can put
// them back. A plain UTF-8 text file, tab-separated, that a spreadsheet opens:
//
//   KimSet-Sicherung<TAB>1
//   Verzeichnis<TAB>/srv/tarvo/daten
//   Nummer<TAB>7
//   Erstellt<TAB>2027-01-04 00:31:02 UTC
//   Satz<TAB>acc_mail<TAB>acc_cmid
//   3<TAB>praxis@kim.example<TAB>1
//
// The first line marks the file and its format's version; "Nummer" is the
// number the set wrote; then one line per account it changed: the record
// number, the mail address and the old number (empty for none). A tab, line
// break or backslash in a mail address is written as \t, \n, \r or \\; the
// directory, there for the reader, stands as it was typed.
struct BackupFile {
    struct Account {
        std::uint32_t record = 0;
        std::string mail;
        std::optional<std::int64_t> number;
    };
    std::string directory;
    std::int64_t number = 0;
    std::string created;
    std::vector<Account> accounts;

    // Writes a new file in `folder` and syncs it (and the folder) before it
    // returns, named after the time it was made; returns its path.
    std::filesystem::path writeInto(const std::filesystem::path& folder) const;
    // Reads one; throws std::runtime_error, in German, for a file that is not one.
    static BackupFile read(const std::filesystem::path& path);
};

}  // namespace kimset::maintenance
