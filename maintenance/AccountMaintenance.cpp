#include "maintenance/AccountMaintenance.h"

#include <algorithm>
#include <map>

#include "maintenance/BackupFile.h"
#include "maintenance/DirectoryConnection.h"
#include "maintenance/IntegerConversion.h"
#include "maintenance/LockRetry.h"
#include "maintenance/RowCells.h"
#include "platform/data/TADOCommand.h"
#include "platform/data/TADOConnection.h"
#include "platform/data/TADOQuery.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/os/UserFolder.h"

namespace kimset::maintenance {

std::string buildConnectionString(std::string_view directory, AccessMode mode) {
    return "Provider=VFPOLEDB.1;Data Source=" + data::TADOConnection::quoteValue(directory) +
           (mode == AccessMode::Read ? ";Mode=Read" : ";Mode=ReadWrite") +
           ";Collating Sequence=MACHINE";
}

void connectAndList(data::TADOConnection& vais, data::TADOQuery& q1ais,
                    std::string_view directory) {
    vais.setConnected(false);
    vais.setConnectionString(buildConnectionString(directory));
    vais.setConnected(true);
    if (vais.connected()) {
        q1ais.close();
        q1ais.setSql(kListStatement);
        q1ais.open();
    }
}

namespace {

// The update statement with `cid` bound, run through `q1ais`: the rows it changed.
std::int64_t writeNumber(data::TADOQuery& q1ais, std::int64_t cid) {
    q1ais.parameters().paramByName("cid").setValue(cid);
    return q1ais.execSql();
}

}  // namespace

void setClientModuleNumber(data::TADOQuery& q1ais, std::string_view numberText) {
    q1ais.close();
    q1ais.setSql(kUpdateStatement);
    const std::int32_t cid = strToInt(numberText);
    writeNumber(q1ais, cid);
}

namespace {

// The statements the command line's set and restore run beside the list.
constexpr const char* kAccountsStatement = "select rowid, acc_mail, acc_cmid from kom_acc";

struct Account {
    std::uint32_t record = 0;
    std::string mail;
    std::optional<std::int64_t> number;
};

std::optional<std::int64_t> numberOf(const dbf::Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

std::vector<Account> readAccounts(data::TADOConnection& connection) {
    std::vector<Account> accounts;
    auto rows = data::TADOCommand(connection, kAccountsStatement).open();
    while (rows.next()) {
        const auto& row = rows.values();
        accounts.push_back({static_cast<std::uint32_t>(numberOf(row[0]).value_or(0)),
                            dbf::toDisplayText(row[1]), numberOf(row[2])});
    }
    return accounts;
}

// "rowid in (3,5) or rowid between 7 and 9": the records `sorted` ascending,
// runs of consecutive ones as ranges, so that restoring a large table
// needs no list of a million constants.
std::string rowidsIn(const std::vector<std::uint32_t>& sorted) {
    std::string single;
    std::string ranges;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (j - i >= 2) {
            ranges += " or rowid between " + std::to_string(sorted[i]) + " and " +
                      std::to_string(sorted[j]);
        } else {
            for (std::size_t k = i; k <= j; ++k)
                single += (single.empty() ? "" : ",") + std::to_string(sorted[k]);
        }
        i = j + 1;
    }
    return "(rowid in (" + single + ")" + ranges + ")";
}

std::string countOfAccounts(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " Konto" : " Konten");
}

}  // namespace

void listAccounts(std::string_view directory, RowReceiver& out) {
    DirectoryConnection source(directory, AccessMode::ReadWrite);
    streamRows(data::TADOCommand(*source, kListStatement).open(), out);
}

std::size_t SetPlan::accounts() const {
    std::size_t count = 0;
    for (const auto& group : groups) count += group.accounts;
    return count;
}

std::string SetPlan::summary() const {
    if (groups.empty()) return "Die Tabelle kom_acc enthält kein Konto; es würde nichts geändert.";
    std::string text;
    std::size_t already = 0;
    for (const auto& group : groups) {
        if (group.number == number) {
            already = group.accounts;
            continue;
        }
        if (!text.empty()) text += ", ";
        text += countOfAccounts(group.accounts) + " von " +
                (group.number ? std::to_string(*group.number) : "keiner Nummer") + " auf " +
                std::to_string(number);
    }
    if (already) {
        if (!text.empty()) text += ", ";
        text += countOfAccounts(already) + (already == 1 ? " hat" : " haben") + " schon " +
                std::to_string(number);
    }
    return text + ".";
}

std::string SetOutcome::summary() const {
    if (accounts == 0) return "Die Tabelle kom_acc enthält kein Konto; es wurde nichts geändert.";
    return countOfAccounts(accounts) + (accounts == 1 ? " hat" : " haben") + " jetzt die Nummer " +
           std::to_string(number) + ".";
}

std::string RestoreOutcome::summary() const {
    return countOfAccounts(restored) + (restored == 1 ? " hat" : " haben") +
           " die alte Nummer zurückbekommen" +
           (leftAlone.empty()
                ? "."
                : ", " + countOfAccounts(leftAlone.size()) +
                      (leftAlone.size() == 1 ? " blieb" : " blieben") + " unverändert:");
}

SetPlan planClientModuleNumber(std::string_view directory, std::string_view numberText) {
    SetPlan plan;
    plan.number = strToInt(numberText);
    DirectoryConnection source(directory, AccessMode::Read);
    std::map<std::optional<std::int64_t>, std::size_t> groups;
    for (const auto& account : readAccounts(*source)) ++groups[account.number];
    for (const auto& [number, count] : groups) plan.groups.push_back({number, count});
    return plan;
}

SetOutcome setClientModuleNumber(std::string_view directory, std::string_view numberText,
                                 const SetOptions& options) {
    SetOutcome outcome;
    outcome.number = strToInt(numberText);
    DirectoryConnection source(directory, AccessMode::ReadWrite);
    // The window's update statement, as the window runs it.
    data::TADOQuery update(&*source);
    update.setSql(kUpdateStatement);
    return retryWhileLocked(options.lockWait, [&] {
        // Without a backup the accounts are not read first: the change alone
        // says how many it wrote.
        if (!options.backup) {
            outcome.accounts = static_cast<std::size_t>(writeNumber(update, outcome.number));
            return outcome;
        }
        const auto all = readAccounts(*source);
        outcome.accounts = all.size();
        if (all.empty()) return outcome;
        {
            BackupFile backup;
            backup.directory = std::string(directory);
            backup.number = outcome.number;
            for (const auto& account : all)
                if (account.number != outcome.number)
                    backup.accounts.push_back({account.record, account.mail, account.number});
            // (A retry after a lock was refused reads the numbers again; the
            // refused attempt's backup went with its failure, below.)
            if (!backup.accounts.empty())
                outcome.backup = dbf::pathText(backup.writeInto(dbf::userStateFolder("kimset")));
        }
        try {
            outcome.accounts = static_cast<std::size_t>(writeNumber(update, outcome.number));
        } catch (...) {
            // Nothing changed: a backup of it would only mislead.
            if (outcome.backup) dbf::removeName(dbf::pathFromText(*outcome.backup));
            outcome.backup.reset();
            throw;
        }
        return outcome;
    });
}

RestoreOutcome restoreClientModuleNumbers(std::string_view directory, std::string_view file,
                                          std::chrono::milliseconds lockWait) {
    const BackupFile backup = BackupFile::read(dbf::pathFromText(file));
    DirectoryConnection source(directory, AccessMode::ReadWrite);
    return retryWhileLocked(lockWait, [&] {
        RestoreOutcome outcome;
        std::map<std::uint32_t, Account> now;
        for (auto& account : readAccounts(*source)) now.emplace(account.record, std::move(account));
        // The old numbers by record, written by one statement whose condition
        // checks again that each account still holds the number the set wrote.
        // The records are grouped by their old number: a list of constants
        // is looked up in a table SQLite builds once for the statement.
        std::map<std::optional<std::int64_t>, std::vector<std::uint32_t>> recordsByNumber;
        std::vector<std::uint32_t> records;
        for (const auto& old : backup.accounts) {
            const auto it = now.find(old.record);
            std::string reason;
            if (it == now.end())
                reason = "den Datensatz gibt es nicht mehr (gelöscht)";
            else if (it->second.mail != old.mail)
                reason = "hat jetzt die Adresse „" + it->second.mail + "“";
            else if (it->second.number != backup.number)
                reason = "hat jetzt " +
                         (it->second.number ? "die Nummer " + std::to_string(*it->second.number)
                                            : std::string("keine Nummer")) +
                         ", nicht " + std::to_string(backup.number);
            if (!reason.empty()) {
                outcome.leftAlone.push_back({old.record, old.mail, reason});
                continue;
            }
            recordsByNumber[old.number].push_back(old.record);
            records.push_back(old.record);
        }
        if (!records.empty()) {
            std::string cases;
            for (auto& [number, group] : recordsByNumber) {
                std::sort(group.begin(), group.end());
                cases += " when " + rowidsIn(group) + " then " +
                         (number ? std::to_string(*number) : std::string("null"));
            }
            std::sort(records.begin(), records.end());
            const std::string sql = "update kom_acc set acc_cmid = case" + cases +
                                    " end where acc_cmid = ? and " + rowidsIn(records);
            data::TADOCommand restore(*source, sql);
            restore.setParameters({dbf::Value{backup.number}});
            outcome.restored = static_cast<std::size_t>(restore.execute());
        }
        return outcome;
    });
}

}  // namespace kimset::maintenance
