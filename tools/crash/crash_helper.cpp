// The helper of tools/crash-test.
//   make DIR ROWS INDEXED   a kom_acc of ROWS accounts (INDEXED 1: a tag on acc_cmid)
//   host DIR ROWS NEW       writes as the host does after our crash of `set NEW`:
//                           appends an account under the header lock, changes
//                           record 3 under its record lock, and writes into
//                           record 2 and record ROWS values whose bytes are
//                           each ours or the original's; prints the index
//                           file's change counter after its writes (0 without)
//   verify DIR ROWS NEW [HOST [COUNTER]]
//                           checks the recovered table: the host's writes are
//                           there (unless HOST is 0), every other acc_cmid is
//                           all old or all NEW, the index's change counter not
//                           below COUNTER; prints "old" or "new"
//   crash DIR set NEW       dies once `set NEW` is applied, its journal hot
//   crash DIR insert        the same for an insert of one account
//   tags DIR                the index tags of kom_acc, one "NAME HEADER-OFFSET" a line
//   pause DIR set NEW       `set NEW`, paused once applied (its locks held, its
//                           journal hot): says "applied", then finishes the
//                           commit when its input ends (or is killed there)
//   pause DIR memo TABLE FIELD TEXT
//                           the same for TEXT written into the memo FIELD of
//                           record 1 of TABLE
// Exit code 0 on success, 1 on a failed check, 2 on a wrong call.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/change/ColumnFill.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "tools/demo/DemoData.h"

namespace {

using namespace kimset;
using namespace kimset::dbf;

constexpr std::int64_t kHostAppended = 4242;
constexpr std::int64_t kHostChanged = 5555;
constexpr std::uint32_t kHostRecord = 3;
constexpr std::uint32_t kMixedRecord = 2;  // and the last one

// What the host writes into the records it mixes: the low byte of ours, the
// others of the original (or the other way round, where that is no new value).
std::int64_t mixed(std::int64_t original, std::int64_t ours) {
    const auto o = static_cast<std::uint32_t>(original), n = static_cast<std::uint32_t>(ours);
    for (const std::uint32_t v : {(o & ~0xFFu) | (n & 0xFFu), (n & ~0xFFu) | (o & 0xFFu)})
        if (v != o && v != n) return static_cast<std::int32_t>(v);
    return 4711;
}

std::uint32_t changeCounter(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir / "kom_acc.cdx", ec)) return 0;
    const File cdx(dir / "kom_acc.cdx", File::Mode::ReadOnly);
    std::uint8_t counter[4] = {};
    cdx.readExact(cdx::kChangeCounter, counter, sizeof counter);
    return readBE32(counter);
}

std::int64_t cmid(const Table& t, std::uint32_t record) {
    const Value v = t.value(t.readRecord(record), *t.findField("ACC_CMID"));
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -999999;
}

// The host knows nothing of our journal: it must not see it, so it is moved
// aside while the host (played by our engine, which honours FoxPro's locks
// as the host does) writes.
int host(const std::filesystem::path& dir, std::uint32_t rows, std::int64_t next) {
    const auto table = dir / "kom_acc.dbf";
    const auto journal = dir / "kom_acc.dbf-journal";
    const auto aside = dir / "journal.aside";
    const bool hidden = std::filesystem::exists(std::filesystem::symlink_status(journal));
    if (hidden) std::filesystem::rename(journal, aside);
    {
        Table t(table, Table::Access::ReadWrite);
        TableChange append(t);  // under the header lock
        const auto record = append.appendBlank();
        append.setValue(record, *t.findField("ACC_MAIL"), std::string("host@praxis"));
        append.setValue(record, *t.findField("ACC_CMID"), kHostAppended);
        append.commit();
        TableChange one(t);  // under the record lock of record 3
        one.setValue(kHostRecord, *t.findField("ACC_CMID"), kHostChanged);
        one.commit();
        const auto accounts = demo::sampleAccounts(rows);
        for (const std::uint32_t r : {kMixedRecord, rows}) {
            TableChange mix(t);
            mix.setValue(r, *t.findField("ACC_CMID"), mixed(accounts[r - 1].clientModule, next));
            mix.commit();
        }
    }
    if (hidden) std::filesystem::rename(aside, journal);
    std::cout << changeCounter(dir) << '\n';
    return 0;
}

// Ends the process once a change is applied, before its journal is removed.
struct DieAfterApply : TableChange::Observer {
    void applied() override { ::_exit(0); }
};

int crash(const std::filesystem::path& dir, const std::string& what, std::int64_t next) {
    Table t = TableOpener::open(dir / "kom_acc.dbf", Table::Access::ReadWrite);
    DieAfterApply die;
    if (what == "set") {
        ColumnFill fill(t, *t.findField("ACC_CMID"), next, &die);
        fill.commit();
    } else {
        TableChange change(t, &die);
        const auto record = change.appendBlank();
        change.setValue(record, *t.findField("ACC_MAIL"), std::string("neu@praxis"));
        change.setValue(record, *t.findField("ACC_CMID"), next);
        change.commit();
    }
    std::cerr << "crash-helper: die Änderung wurde nicht unterbrochen\n";
    return 1;
}

// Holds a change once it is applied, until the input ends.
struct PauseAfterApply : TableChange::Observer {
    void applied() override {
        std::cout << "applied" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
};

int pause(const std::filesystem::path& table, const std::string& field, const Value& value,
          bool column) {
    Table t = TableOpener::open(table, Table::Access::ReadWrite);
    PauseAfterApply pause;
    if (column) {
        ColumnFill fill(t, *t.findField(field), value, &pause);
        fill.commit();
    } else {
        TableChange change(t, &pause);
        change.setValue(1, *t.findField(field), value);
        change.commit();
    }
    return 0;
}

int verify(const std::filesystem::path& dir, std::uint32_t rows, std::int64_t next, bool hosted,
           std::uint32_t counter) {
    Table t = TableOpener::open(dir / "kom_acc.dbf", Table::Access::ReadWrite);
    const auto accounts = demo::sampleAccounts(rows);
    int failures = 0;
    const auto fail = [&](const std::string& what) {
        if (++failures <= 5) std::cerr << "crash-helper: " << what << '\n';
    };
    if (!hosted) {
        if (t.recordCount() != rows)
            fail(std::to_string(t.recordCount()) + " Datensätze statt " + std::to_string(rows));
    } else if (t.recordCount() != rows + 1) {
        fail(std::to_string(t.recordCount()) + " Datensätze statt " + std::to_string(rows + 1));
    } else if (Table::isDeleted(t.readRecord(rows + 1)) || cmid(t, rows + 1) != kHostAppended) {
        fail("der angehängte Datensatz des Hosts fehlt");
    }
    if (hosted && cmid(t, kHostRecord) != kHostChanged)
        fail("die Änderung des Hosts an Datensatz 3 fehlt");
    for (const std::uint32_t r : {kMixedRecord, rows})
        if (hosted && cmid(t, r) != mixed(accounts[r - 1].clientModule, next))
            fail("der Wert des Hosts in Datensatz " + std::to_string(r) + " fehlt: acc_cmid " +
                 std::to_string(cmid(t, r)));
    if (changeCounter(dir) < counter)
        fail("der Änderungszähler des Index ging von " + std::to_string(counter) + " auf " +
             std::to_string(changeCounter(dir)) + " zurück");
    std::uint32_t old = 0, changed = 0;
    for (std::uint32_t r = 1; r <= std::min<std::uint32_t>(rows, t.recordCount()); ++r) {
        if (hosted && (r == kHostRecord || r == kMixedRecord || r == rows)) continue;
        const auto v = cmid(t, r);
        if (v == accounts[r - 1].clientModule)
            ++old;
        else if (v == next)
            ++changed;
        else
            fail("Datensatz " + std::to_string(r) + ": acc_cmid " + std::to_string(v));
    }
    if (old > 0 && changed > 0)
        fail(std::to_string(old) + " alte und " + std::to_string(changed) + " neue Werte");
    if (failures > 0) return 1;
    std::cout << (changed > 0 ? "new" : "old") << '\n';
    return 0;
}

int run(const std::vector<std::string>& args) {
    const std::size_t argc = args.size();
    const std::string command = argc > 0 ? args[0] : "";
    try {
        if (command == "make" && argc == 4) {
            demo::createKomAcc(pathFromText(args[1]), demo::sampleAccounts(std::stoul(args[2])),
                               demo::ClientModuleColumn::Integer, args[3] == "1");
            return 0;
        }
        if (command == "host" && argc == 4)
            return host(pathFromText(args[1]), static_cast<std::uint32_t>(std::stoul(args[2])),
                        std::stoll(args[3]));
        if (command == "verify" && argc >= 4 && argc <= 6)
            return verify(pathFromText(args[1]), static_cast<std::uint32_t>(std::stoul(args[2])),
                          std::stoll(args[3]), argc == 4 || args[4] != "0",
                          argc == 6 ? static_cast<std::uint32_t>(std::stoul(args[5])) : 0);
        if (command == "crash" && argc == 4 && args[2] == "set")
            return crash(pathFromText(args[1]), "set", std::stoll(args[3]));
        if (command == "tags" && argc == 2) {
            const Table t(pathFromText(args[1]) / "kom_acc.dbf", Table::Access::ReadOnly);
            if (!t.structuralIndex()) return 1;
            for (const auto& tag : t.structuralIndex()->tags())
                std::cout << tag.name << ' ' << tag.headerOffset << '\n';
            return 0;
        }
        if (command == "pause" && argc == 4 && args[2] == "set")
            return pause(pathFromText(args[1]) / "kom_acc.dbf", "ACC_CMID",
                         std::int64_t{std::stoll(args[3])}, true);
        if (command == "pause" && argc == 6 && args[2] == "memo")
            return pause(pathFromText(args[1]) / (args[3] + ".dbf"), args[4], args[5], false);
        if (command == "crash" && argc == 3 && args[2] == "insert")
            return crash(pathFromText(args[1]), "insert", 1);
    } catch (const std::exception& e) {
        std::cerr << "crash-helper: " << e.what() << '\n';
        return 1;
    }
    std::cerr
        << "Aufruf: kimset-crash-helper make VERZEICHNIS ZEILEN INDEX | host VERZEICHNIS ZEILEN "
           "NEU | verify VERZEICHNIS ZEILEN NEU [HOST [ZÄHLER]] | crash VERZEICHNIS set NEU | "
           "crash VERZEICHNIS insert | tags VERZEICHNIS | pause VERZEICHNIS set NEU | pause "
           "VERZEICHNIS memo TABELLE FELD TEXT\n";
    return 2;
}

}  // namespace

// The arguments as UTF-8: on Windows they arrive as UTF-16.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(pathText(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
