// kimset-cli as a script or an administrator would run it: exit codes, and
// standard output and standard error read apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/os/PathText.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using kimset::dbf::pathFromText;
using kimset::dbf::pathText;
using kimset::test::TempDir;

namespace fs = std::filesystem;

namespace {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

std::string readText(const fs::path& path) {
    const auto bytes = kimset::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The program started with `args` and `input` on its standard input.
std::unique_ptr<kimset::test::HelperProcess> startCli(const std::vector<std::string>& args,
                                                      const fs::path& outputFile,
                                                      const std::string& input = "") {
    auto process =
        std::make_unique<kimset::test::HelperProcess>(pathFromText(KIMSET_CLI), args, outputFile);
    // send() ends what it sends with a line break; the last line goes without.
    const auto lastBreak = input.rfind('\n');
    if (!input.empty() && lastBreak == input.size() - 1) process->send(input.substr(0, lastBreak));
    process->closeInput();
    return process;
}

CliRun finish(kimset::test::HelperProcess& process, const fs::path& outputFile) {
    CliRun run;
    run.err = process.readAll();
    const auto status = process.wait();
    run.code = status.exited ? status.code : -1;
    run.out = readText(outputFile);
    return run;
}

// Runs kimset-cli to its end; standard input gets `input` (which must be
// empty or end with a line break).
CliRun cli(const std::vector<std::string>& args, const std::string& input = "") {
    TempDir scratch;
    const auto outputFile = scratch / "stdout";
    const auto process = startCli(args, outputFile, input);
    return finish(*process, outputFile);
}

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// The backup file a set names in its first line.
fs::path backupNamedIn(const std::string& out) {
    const std::string before = "Die alten Nummern sind gesichert in „";
    const auto from = out.find(before);
    const auto to = out.find("“.\n", from);
    if (from != 0 || to == std::string::npos) return {};
    return pathFromText(out.substr(before.size(), to - before.size()));
}

// Backups go to a state folder of the test's own (Linux; under Wine, to the
// prefix's local application data folder).
class KimsetCli : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef _WIN32
        ::setenv("XDG_STATE_HOME", pathText(m_state.path()).c_str(), 1);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        ::unsetenv("XDG_STATE_HOME");
#endif
    }
    TempDir m_state;
};

}  // namespace

TEST_F(KimsetCli, ListSetQueryOnAnAwkwardPath) {
    TempDir dir;
    const auto data = dir / "Praxis Müller; Daten";
    kimset::demo::createKomAcc(data, {{"a@kim", 1}, {"b@kim", 2}});
    EXPECT_EQ(cli({"list", pathText(data)}).out, "acc_mail\tacc_cmid\na@kim\t1\nb@kim\t2\n");
    const CliRun set = cli({"set", "--no-backup", pathText(data), "0x1A"});
    EXPECT_EQ(set.code, 0);
    EXPECT_EQ(set.out, "2 Konten haben jetzt die Nummer 26.\nBitte Tarvo neu starten.\n");
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(
        cli({"query", pathText(data), "select acc_mail from kom_acc where acc_cmid = ?", "26"}).out,
        "acc_mail\na@kim\nb@kim\n");
    EXPECT_EQ(cli({"query", pathText(data), "update kom_acc set acc_mail = ? where acc_cmid = ?",
                   "x\ty", "26"})
                  .out,
              "2\n");
    EXPECT_EQ(cli({"list", pathText(data)}).out, "acc_mail\tacc_cmid\nx\\ty\t26\nx\\ty\t26\n");
    // Values are bound as text: a numeric column makes a number of them, a text column keeps them.
    EXPECT_EQ(cli({"query", pathText(data), "update kom_acc set acc_mail = ? where acc_cmid = ?",
                   "01067", "026"})
                  .out,
              "2\n");
    // A directory typed with blanks at either end is found.
    EXPECT_EQ(cli({"list", " " + pathText(data) + " "}).out,
              "acc_mail\tacc_cmid\n01067\t26\n01067\t26\n");
}

TEST_F(KimsetCli, QueryPrintsTabSeparatedCsvOrJson) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a b@kim", 1}, {"x,\"y\"@kim", 2}});
    const std::string d = pathText(dir.path());
    const std::string sql = "select acc_mail, acc_cmid, 0.1 + 0.2 as r, null as n from kom_acc";
    const std::string none = "select acc_mail from kom_acc where acc_cmid > 5";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"query", d, sql}, "acc_mail\tacc_cmid\tr\tn\na b@kim\t1\t0.3\t\nx,\"y\"@kim\t2\t0.3\t\n"},
        {{"query", "--csv", d, sql},
         "acc_mail,acc_cmid,r,n\r\n\"a b@kim\",1,0.3,\r\n\"x,\"\"y\"\"@kim\",2,0.3,\r\n"},
        // For a spreadsheet under a German locale: a byte-order mark, ";", decimal commas.
        {{"query", "--csv-excel", d, sql},
         "\xEF\xBB\xBF"
         "acc_mail;acc_cmid;r;n\r\n\"a b@kim\";1;0,3;\r\n\"x,\"\"y\"\"@kim\";2;0,3;\r\n"},
        {{"query", "--json", d, sql},
         "[{\"acc_mail\":\"a b@kim\",\"acc_cmid\":1,\"r\":0.3,\"n\":null},\n"
         "{\"acc_mail\":\"x,\\\"y\\\"@kim\",\"acc_cmid\":2,\"r\":0.3,\"n\":null}]\n"},
        {{"query", d, none}, "acc_mail\n"},
        {{"query", "--csv", d, none}, "acc_mail\r\n"},
        {{"query", "--json", d, none}, "[]\n"},
        {{"query", "--json", d, "select 1.0 as a, '' as b, 1e20 as c"},
         "[{\"a\":1.0,\"b\":\"\",\"c\":1e+20}]\n"},
        {{"query", d, "select 'x' as \"a\tb\", 'y' as \"c\nd\""}, "a\\tb\tc\\nd\nx\ty\n"},
        // Escapes past the first eight bytes and among other text; a value
        // longer than the output's buffer after a row already in it.
        {{"query", d,
          "select 'abcdefghij' || char(9) || 'ä\\ö' || char(13, 10) || 'abcdefgh\\' as e "
          "union all select replace(hex(zeroblob(40000)), '00', 'xy')"},
         "e\nabcdefghij\\tä\\\\ö\\r\\nabcdefgh\\\\\n" + repeated("xy", 40000) + "\n"},
        {{"query", "--json", d,
          "select 1e999 as i, -1e999 as m, 1.7976931348623157e308 as x, 4.9e-324 as d"},
         "[{\"i\":1e999,\"m\":-1e999,\"x\":1.7976931348623157e+308,\"d\":4.9406564584124654e-324}]"
         "\n"},
        {{"query", "--csv", d, "select 1.0 as a, '' as b, 1e20 as c"},
         "a,b,c\r\n1.0,\"\",1.0e+20\r\n"},
        // Each byte that makes a value quoted, within and past the first eight
        // bytes (tested eight at a time), beside the bytes next to them that do not.
        {{"query", "--csv", d,
          "select 'abcdefgh,' as a, 'abc\"defghij' as b, 'abcdefgh' || char(127) as c, "
          "'abcdefghi''j' as d, '!abcdefg~xyz' as e, 'abcdefg ' as f, 'abcdefgäx' as g, "
          "'abcdefgh' || char(31) as h"},
         "a,b,c,d,e,f,g,h\r\n\"abcdefgh,\",\"abc\"\"defghij\",\"abcdefgh\x7F\",\"abcdefghi'j\","
         "!abcdefg~xyz,\"abcdefg \",\"abcdefgäx\",\"abcdefgh\x1F\"\r\n"},
        // The same for values tested sixteen bytes at a time, then eight.
        {{"query", "--csv", d,
          "select 'äbcdefghijklmnopq' as a, 'abcdefghijklmno\"pq' as b, "
          "'abcdefghijklmnopqrst,' as c, 'abcdefghijklmnopqrstuvwxyz~!' as d, "
          "'abcdefghijklmnopqrstuvwxyz' || char(127) as e"},
         "a,b,c,d,e\r\n\"äbcdefghijklmnopq\",\"abcdefghijklmno\"\"pq\",\"abcdefghijklmnopqrst,\","
         "abcdefghijklmnopqrstuvwxyz~!,\"abcdefghijklmnopqrstuvwxyz\x7F\"\r\n"},
        {{"query", "--csv-excel", d,
          "select 'abcdefgh,ij' as a, 'abcdefgh;ij' as b, 'abcdefghijklmnop,q' as c, "
          "'abcdefghijklmnop;q' as e"},
         "\xEF\xBB\xBF"
         "a;b;c;e\r\nabcdefgh,ij;\"abcdefgh;ij\";abcdefghijklmnop,q;\"abcdefghijklmnop;q\"\r\n"},
        // A statement that changes: the number of rows, as JSON where JSON was asked for.
        {{"query", "--json", d, "update kom_acc set acc_cmid = 3"}, "{\"changes\":2}\n"},
        {{"query", d, "update kom_acc set acc_cmid = 3"}, "2\n"},
        // Options anywhere before the directory, "--" before one that looks like an option.
        {{"query", "--json", "--wait", "0", "--", d, "select count(*) as n from kom_acc"},
         "[{\"n\":2}]\n"},
        {{"list", "--csv", d}, "acc_mail,acc_cmid\r\n\"a b@kim\",3\r\n\"x,\"\"y\"\"@kim\",3\r\n"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args[args.size() - 1]);
        const CliRun run = cli(args);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(KimsetCli, StatementsAndValuesFromStandardInput) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}, {"b@kim", 2}});
    const std::string d = pathText(dir.path());
    const CliRun statement =
        cli({"query", d, "-", "2"}, "select acc_mail\nfrom kom_acc\nwhere acc_cmid = ?\n");
    EXPECT_EQ(statement.code, 0);
    EXPECT_EQ(statement.out, "acc_mail\nb@kim\n");
    // A value longer than a command line holds (about 128 KiB on Linux, 32 KiB on
    // Windows), one final line break dropped.
    const std::string text = repeated("0123456789abcdef", 16 * 1024);
    const CliRun value =
        cli({"query", d, "select length(?) || ':' || substr(?, 1, 3) as v", "-", "x"}, text + "\n");
    EXPECT_EQ(value.code, 0) << value.err;
    EXPECT_EQ(value.out, "v\n262144:x\n");
    const CliRun twice = cli({"query", d, "-", "-"}, "select 1\n");
    EXPECT_EQ(twice.code, 2);
    EXPECT_EQ(twice.out, "");
}

TEST_F(KimsetCli, AFailureBeforeTheFirstRowPrintsNoHeader) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}});
    for (const char* format : {"--csv", "--json", "--csv-excel", "--wait=0"}) {
        SCOPED_TRACE(format);
        const CliRun run = cli({"query", format, pathText(dir.path()),
                                "select length(printf('%.*c', 20000000, 'x')) as n"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kimset-cli: Ein Text oder Binärwert ist zu lang.\n");
    }
}

TEST_F(KimsetCli, AWrongCallIsOneLineAndExitCodeTwo) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}});
    const std::string d = pathText(dir.path());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Es fehlt ein Befehl (siehe „kimset-cli --help“)."},
        {{"frobnicate"}, "Unbekannter Befehl „frobnicate“ (siehe „kimset-cli --help“)."},
        {{"--frobnicate"}, "Unbekannte Option „--frobnicate“ (siehe „kimset-cli --help“)."},
        {{"set", d}, "Bei „set“ fehlt NUMMER (siehe „kimset-cli set --help“)."},
        {{"list"}, "Bei „list“ fehlt VERZEICHNIS (siehe „kimset-cli list --help“)."},
        {{"list", d, "zu viel"},
         "Zu viele Angaben für „list“: „zu viel“ (siehe „kimset-cli list --help“)."},
        {{"query", "--csv", "--json", d, "select 1"},
         "Die Optionen „--csv“ und „--json“ schließen einander aus (siehe „kimset-cli query "
         "--help“)."},
        {{"set", "--dry", d, "7"},
         "Unbekannte Option „--dry“ für „set“ (siehe „kimset-cli set --help“)."},
        {{"set", "--wait", "bald", d, "7"},
         "Die Option „--wait“ erwartet eine Zahl von Sekunden (0 bis 86400), nicht „bald“ (siehe "
         "„kimset-cli set --help“)."},
        {{"restore", "--wait"},
         "Die Option „--wait“ braucht einen Wert (siehe „kimset-cli restore --help“)."},
        {{"check", "--dry-run", d},
         "Unbekannte Option „--dry-run“ für „check“ (siehe „kimset-cli check --help“)."},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        const CliRun run = cli(args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kimset-cli: " + message + "\n");
    }
}

TEST_F(KimsetCli, HelpVersionAndFailures) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}});
    const CliRun help = cli({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* usage :
         {"kimset-cli list", "kimset-cli set [--dry-run] [--no-backup] [--wait SEKUNDEN]",
          "kimset-cli restore", "kimset-cli query [--csv|--csv-excel|--json]", "kimset-cli check",
          "kimset-cli reindex", "Beispiel: kimset-cli query --csv", "3 wenn check"})
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage;
    // A command's own help, wherever "--help" stands among its options.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "--help"}, {"set", "--dry-run", "-h"}}) {
        const CliRun own = cli(args);
        EXPECT_EQ(own.code, 0);
        EXPECT_EQ(own.out.rfind("Aufruf:\n  kimset-cli " + args[0] + " ", 0), 0u) << own.out;
        EXPECT_EQ(own.out.find("kimset-cli query"), std::string::npos);
        EXPECT_EQ(own.err, "");
    }
    EXPECT_EQ(cli({"--version"}).out, "kimset-cli 1.0.0.0\n");
    const CliRun bad = cli({"set", pathText(dir.path()), "7 "});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "kimset-cli: ''7 '' ist kein gültiger Integer-Wert\n");
    const CliRun missing = cli({"list", pathText(dir / "fehlt")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("wurde nicht gefunden"), std::string::npos);
#ifndef _WIN32
    // Output that cannot be written is a failure, whatever the command (Linux's full
    // device; Windows has none).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", pathText(dir.path())},
          {"query", "--csv", pathText(dir.path()), "select * from kom_acc"},
          {"check", pathText(dir.path())},
          {"--version"}}) {
        SCOPED_TRACE(args.front());
        const auto full = kimset::test::runProgram(KIMSET_CLI, args, "/dev/full");
        EXPECT_EQ(full.exitCode(), 1);
        EXPECT_EQ(full.out, "kimset-cli: Die Ausgabe konnte nicht geschrieben werden.\n");
    }
#endif
}

TEST_F(KimsetCli, SetDryRunBackupAndRestoreBesideAHostWrite) {
    TempDir dir;
    const std::string d = pathText(dir.path());
    kimset::demo::createKomAcc(dir.path(),
                               {{"a@kim", 1}, {"b@kim", 1}, {"c@kim", 3}, {"d\\x@kim", 7}});
    const std::string before = cli({"list", d}).out;
    const CliRun dry = cli({"set", "--dry-run", d, "7"});
    EXPECT_EQ(dry.code, 0);
    EXPECT_EQ(dry.out,
              "2 Konten von 1 auf 7, 1 Konto von 3 auf 7, 1 Konto hat schon 7.\n"
              "Es wurde nichts geändert.\n");
    EXPECT_EQ(cli({"list", d}).out, before);

    const CliRun set = cli({"set", d, "7"});
    EXPECT_EQ(set.code, 0) << set.err;
    const fs::path backup = backupNamedIn(set.out);
    ASSERT_FALSE(backup.empty()) << set.out;
    EXPECT_EQ(set.out.substr(set.out.find("“.\n") + std::string("“.\n").size()),
              "4 Konten haben jetzt die Nummer 7.\nBitte Tarvo neu starten.\n");
    EXPECT_EQ(set.err, "");
    // Never in the data directory: in the user's own folder.
    EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tsv");
#ifndef _WIN32
    EXPECT_EQ(backup.parent_path(), m_state.path() / "kimset");
#endif
    std::string content = readText(backup);
    const auto created = content.find("Erstellt\t");
    ASSERT_NE(created, std::string::npos);
    content.erase(created, content.find('\n', created) + 1 - created);
    EXPECT_EQ(content, "KimSet-Sicherung\t1\nVerzeichnis\t" + d +
                           "\nNummer\t7\nSatz\tacc_mail\tacc_cmid\n"
                           "1\ta@kim\t1\n2\tb@kim\t1\n3\tc@kim\t3\n");

    // The host writes between set and restore: record 2 gets another number,
    // record 3 another address.
    {
        using namespace kimset::dbf;
        Table t = TableOpener::open(dir / "kom_acc.dbf", Table::Access::ReadWrite);
        TableChange host(t);
        host.setValue(2, *t.findField("acc_cmid"), std::int64_t{9});
        host.setValue(3, *t.findField("acc_mail"), std::string("neu@kim"));
        host.commit();
    }
    const CliRun restore = cli({"restore", d, pathText(backup)});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(restore.out,
              "1 Konto hat die alte Nummer zurückbekommen, 2 Konten blieben unverändert:\n"
              "  Datensatz 2 (b@kim): hat jetzt die Nummer 9, nicht 7\n"
              "  Datensatz 3 (c@kim): hat jetzt die Adresse „neu@kim“\n"
              "Bitte Tarvo neu starten.\n");
    EXPECT_EQ(cli({"list", d}).out,
              "acc_mail\tacc_cmid\na@kim\t1\nb@kim\t9\nneu@kim\t7\nd\\\\x@kim\t7\n");
    // Restored once, a second restore finds nothing to do.
    EXPECT_EQ(cli({"restore", d, pathText(backup)}).out.rfind("0 Konten haben", 0), 0u);

    // Without a backup, none is made; a table without accounts is said to have none.
    TempDir empty;
    // (Counted by the directory they name: on Windows the tests run beside
    // each other share the user's folder.)
    const auto backups = [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(backup.parent_path())) {
            const std::string text = readText(entry.path());
            if (text.find("\nVerzeichnis\t" + d + "\n") != std::string::npos ||
                text.find("\nVerzeichnis\t" + pathText(empty.path()) + "\n") != std::string::npos)
                ++n;
        }
        return n;
    };
    const std::size_t made = backups();
    EXPECT_EQ(cli({"set", "--no-backup", d, "5"}).out,
              "4 Konten haben jetzt die Nummer 5.\nBitte Tarvo neu starten.\n");
    EXPECT_EQ(backups(), made);
    kimset::demo::createKomAcc(empty.path(), {});
    const CliRun none = cli({"set", pathText(empty.path()), "5"});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "Die Tabelle kom_acc enthält kein Konto; es wurde nichts geändert.\n");
    EXPECT_EQ(backups(), made);
}

TEST_F(KimsetCli, RestoreWritesBackRunsAndSingleRecordsOfEachOldNumber) {
    TempDir dir;
    const std::string d = pathText(dir.path());
    kimset::demo::createKomAcc(
        dir.path(),
        {{"a@kim", 1}, {"b@kim", 1}, {"c@kim", 1}, {"d@kim", 2}, {"e@kim", 1}, {"f@kim", 2}});
    const std::string before = cli({"list", d}).out;
    const CliRun set = cli({"set", d, "9"});
    ASSERT_EQ(set.code, 0) << set.err;
    const CliRun restore = cli({"restore", d, pathText(backupNamedIn(set.out))});
    EXPECT_EQ(restore.out,
              "6 Konten haben die alte Nummer zurückbekommen.\nBitte Tarvo neu starten.\n");
    EXPECT_EQ(cli({"list", d}).out, before);
}

TEST_F(KimsetCli, RestoreRefusesAFileThatIsNoBackup) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 7}});
    const std::string good =
        "KimSet-Sicherung\t1\nVerzeichnis\tx\nNummer\t7\nErstellt\tgestern\n"
        "Satz\tacc_mail\tacc_cmid\n1\ta@kim\t1\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"acc_mail\tacc_cmid\na@kim\t1\n", "ihre erste Zeile ist nicht „KimSet-Sicherung\t1“"},
        {"KimSet-Sicherung\t2\n", "ihre erste Zeile ist nicht „KimSet-Sicherung\t1“"},
        {good.substr(0, good.size() - 1), "ihre letzte Zeile ist unvollständig"},
        {good + "x\ta@kim\t1\n", "Zeile 7 ist ungültig"},
        {good + "2\ta@kim\n", "Zeile 7 ist ungültig"},
        {good + "2\ta\\q@kim\t1\n", "Zeile 7 ist ungültig"},
        {good + "0\ta@kim\t1\n", "Zeile 7 ist ungültig"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(why);
        const auto file = dir / "sicherung.tsv";
        kimset::test::writeFile(file, kimset::dbf::Bytes(text.begin(), text.end()));
        const CliRun run = cli({"restore", pathText(dir.path()), pathText(file)});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kimset-cli: Die Datei „" + pathText(file) +
                               "“ ist keine Sicherung von kimset-cli (" + why + ").\n");
    }
    EXPECT_EQ(cli({"list", pathText(dir.path())}).out, "acc_mail\tacc_cmid\na@kim\t7\n");
}

TEST_F(KimsetCli, ALockIsWaitedForThenRefusedWithAdvice) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}, {"b@kim", 2}});
    const auto table = dir / "kom_acc.dbf";
    const std::string d = pathText(dir.path());
    {
        const kimset::test::LockHolder host(table, kimset::dbf::FoxProLock::record(2).start, 1);
        const CliRun refused = cli({"set", "--no-backup", "--wait", "0,2", d, "7"});
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("gesperrt"), std::string::npos) << refused.err;
        EXPECT_TRUE(refused.err.ends_with(
            " Bitte Tarvo auf allen Arbeitsplätzen beenden und erneut versuchen.\n"))
            << refused.err;
    }
    EXPECT_EQ(cli({"list", d}).out, "acc_mail\tacc_cmid\na@kim\t1\nb@kim\t2\n");
    // A lock the host lets go of while the set waits: the set goes through.
    TempDir scratch;
    const auto outputFile = scratch / "stdout";
    std::unique_ptr<kimset::test::HelperProcess> set;
    {
        const kimset::test::LockHolder host(table, kimset::dbf::FoxProLock::record(2).start, 1);
        set = startCli({"set", "--no-backup", "--wait", "60", d, "7"}, outputFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const CliRun waited = finish(*set, outputFile);
    EXPECT_EQ(waited.code, 0) << waited.err;
    EXPECT_EQ(cli({"list", d}).out, "acc_mail\tacc_cmid\na@kim\t7\nb@kim\t7\n");
}

// Dies once its change of acc_cmid to 99 in every account is applied.
KIMSET_HELPER_ACTION(InterruptedSet) {
    return kimset::test::crashOnceApplied(
        pathFromText(args.at(0)), [](kimset::dbf::Table& t, kimset::dbf::TableChange& c) {
            for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
                c.setValue(r, *t.findField("acc_cmid"), std::int64_t{99});
        });
}

TEST_F(KimsetCli, AnInterruptedChangeRolledBackIsMentioned) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}, {"b@kim", 2}});
    ASSERT_NO_FATAL_FAILURE(
        kimset::test::crashAfterApplying(dir / "kom_acc.dbf", "InterruptedSet"));
    const CliRun list = cli({"list", pathText(dir.path())});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out, "acc_mail\tacc_cmid\na@kim\t1\nb@kim\t2\n");
    EXPECT_EQ(list.err,
              "kimset-cli: Eine unterbrochene Änderung wurde zurückgenommen. Tarvo kann in der "
              "Zwischenzeit gemischte Werte gesehen haben.\n");
    EXPECT_EQ(cli({"list", pathText(dir.path())}).err, "");
}

TEST_F(KimsetCli, CheckFailsWithoutTablesAndPassesOverBrokenLinks) {
    TempDir dir;
    const CliRun empty = cli({"check", pathText(dir.path())});
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.err, "kimset-cli: Im Datenverzeichnis „" + pathText(dir.path()) +
                             "“ gibt es keine Tabellen.\n");
#ifndef _WIN32
    // Links that lead to no file are no tables, and stop no check of the others
    // (symbolic links need a privilege on Windows and are missing under Wine).
    fs::create_symlink("loop.dbf", dir / "loop.dbf");
    fs::create_symlink("fehlt.dbf", dir / "weg.dbf");
#endif
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}});
    const CliRun links = cli({"check", pathText(dir.path())});
    EXPECT_EQ(links.code, 0);
    EXPECT_EQ(links.out, "kom_acc.dbf\tACC_ID\tok\nkom_acc.dbf\tACC_MAIL\tok\n");
    // The table named as its file, with its extension, in any case.
    for (const char* name : {"kom_acc", "kom_acc.dbf", "KOM_ACC.DBF"})
        EXPECT_EQ(cli({"check", pathText(dir.path()), name}).out, links.out) << name;
    const CliRun none = cli({"check", pathText(dir.path()), "kom_acc.cdx"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "kimset-cli: Die Tabelle „kom_acc.cdx“ gibt es im Datenverzeichnis „" +
                            pathText(dir.path()) + "“ nicht.\n");
}

TEST_F(KimsetCli, CheckReportsEachTableAndADamagedIndexWhichReindexRepairs) {
    KIMSET_REQUIRE_SAMPLES();
    const CliRun good = cli({"check", pathText(kimset::test::samplesDir() / "go-dbase/database")});
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out,
              "EXPENSES.DBC\tOBJECTNAME\tok\nEXPENSES.DBC\tOBJECTTYPE\tok\n"
              "employees.dbf\tDEPARTMENT\tok\nemployees.dbf\tEMAILNAME\tok\n"
              "employees.dbf\tLASTNAME\tok\nemployees.dbf\tPOSTALCODE\tok\n"
              "employees.dbf\tPRIMARYKEY\tok\nexpense categories.dbf\tPRIMARYKEY\tok\n"
              "expense details.dbf\tEXPENSECAT\tok\nexpense details.dbf\tEXPREPID\tok\n"
              "expense details.dbf\tPRIMARYKEY\tok\nexpense reports.dbf\tDATESUBMIT\tok\n"
              "expense reports.dbf\tEMPLOYEEID\tok\nexpense reports.dbf\tPRIMARYKEY\tok\n");
    // Both damaged tags are named, each with the first record and key that differ;
    // damage has an exit code of its own.
    TempDir dir;
    const auto table = kimset::test::copySample("php-xbase/issue115.dbf", dir.path());
    const std::string d = pathText(dir.path());
    const CliRun stale = cli({"check", d, "issue115.dbf"});
    EXPECT_EQ(stale.code, 3);
    EXPECT_EQ(stale.out,
              "issue115.dbf\tCOD\tfehlerhaft: an Stelle 1 erwartet Datensatz 3 mit Schlüssel "
              "„“, der Index hat Datensatz 1 mit Schlüssel „0001“.\n"
              "issue115.dbf\tDENUMIRE\tfehlerhaft: an Stelle 1 erwartet Datensatz 2 mit Schlüssel "
              "„“, der Index hat Datensatz 1 mit Schlüssel „AGENTUL“.\n");
    EXPECT_EQ(stale.err, "");

    const CliRun reindex = cli({"reindex", d, "issue115"});
    EXPECT_EQ(reindex.code, 0) << reindex.err;
    EXPECT_EQ(reindex.out,
              "issue115.dbf\tCOD\tneu aufgebaut\nissue115.dbf\tDENUMIRE\tneu aufgebaut\n");
    const CliRun after = cli({"check", d});
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.out, "issue115.dbf\tCOD\tok\nissue115.dbf\tDENUMIRE\tok\n");
    EXPECT_EQ(cli({"reindex", d}).out, after.out);  // nothing left to rebuild
#if KIMSET_TESTS_USE_POSIX
    // The independent reader finds every record under the key its fields give.
    const auto agree = kimset::test::runPython(
        "import contextlib, dbfread, io, runpy, sys\n"
        "out = io.StringIO()\n"
        "sys.argv = ['read_cdx', r'''" +
        (dir / "issue115.cdx").string() +
        "''', 'COD', 'DENUMIRE']\n"
        "with contextlib.redirect_stdout(out):\n"
        "    runpy.run_path('" KIMSET_TEST_TOOLS
        "/read_cdx.py')\n"
        "t = dbfread.DBF(r'''" +
        table.string() +
        "''', raw=True, load=True)\n"
        "want = []\n"
        "for tag in ('COD', 'DENUMIRE'):\n"
        "    want += ['%s %d %s' % (tag, r, k) for k, r in\n"
        "             sorted((rec[tag].hex().upper(), i + 1) for i, rec in enumerate(t.records))]\n"
        "print('agree' if out.getvalue().splitlines() == want else out.getvalue() + str(want))\n");
    EXPECT_EQ(agree, "agree\n");
#else
    (void)table;
#endif
}

TEST_F(KimsetCli, RefusalsAreGermanAndAgreeWithWhatIsAllowed) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}});
    const std::string d = pathText(dir.path());
    const std::string only =
        " ist nicht erlaubt: ausgeführt werden nur SELECT, INSERT, UPDATE und DELETE auf den "
        "Tabellen des Datenverzeichnisses.";
    struct Case {
        std::string sql;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        // A recursive common table expression reads only the directory's tables.
        {"with recursive c(x) as (select 1 union all select x + 1 from c where x < 3) "
         "select x from c",
         0, "x\n1\n2\n3\n", ""},
        // Describing pragmas run (the directory's tables have no SQLite indexes;
        // their FoxPro tags are what check shows).
        {"pragma index_list(kom_acc)", 0, "seq\tname\tunique\torigin\tpartial\n", ""},
        {"pragma table_info(kom_acc)", 0,
         "cid\tname\ttype\tnotnull\tdflt_value\tpk\n0\tacc_id\tINTEGER\t0\t\t0\n"
         "1\tacc_name\tTEXT\t0\t\t0\n2\tacc_mail\tTEXT\t0\t\t0\n3\tacc_cmid\tINTEGER\t0\t\t0\n",
         ""},
        {"pragma journal_mode = off", 1, "",
         "kimset-cli: Die Anweisung PRAGMA journal_mode" + only + "\n"},
        {"drop table kom_acc", 1, "", "kimset-cli: Die Anweisung DROP TABLE" + only + "\n"},
        // (The Windows build's SQLite is made without extensions.)
        {"select load_extension('x')", 1, "",
#ifdef _WIN32
         "kimset-cli: Die Funktion „load_extension“ gibt es nicht.\n"},
#else
         "kimset-cli: Die Funktion „load_extension“ ist nicht erlaubt.\n"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const CliRun run = cli({"query", d, c.sql});
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(KimsetCli, TheDemoDataToolSaysInGermanWhyItCannotMakeAFolder) {
    TempDir dir;
    kimset::test::writeFile(dir / "datei", {});
    std::vector<std::pair<std::string, std::string>> cases = {
        {pathText(dir / "datei" / "daten"),
         "Der Ordner „" + pathText(dir / "datei" / "daten") +
             "“ kann nicht angelegt werden: ein Teil des Pfads ist eine Datei.\n"},
    };
#ifdef _WIN32
    cases.push_back({"Q:\\Praxis\\Daten", "Das Laufwerk „Q:“ gibt es nicht.\n"});
#endif
    for (const auto& [target, message] : cases) {
        SCOPED_TRACE(target);
        const auto run = kimset::test::runProgram(pathFromText(KIMSET_MAKE_DEMO_DATA), {target});
        EXPECT_EQ(run.exitCode(), 1);
        std::string out = run.out;
        std::erase(out, '\r');  // its standard error is a text stream on Windows
        EXPECT_EQ(out, message);
    }
}

TEST_F(KimsetCli, ReindexRebuildsWhatItEvaluatesAndNamesTheTagItCannot) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}, {"b@kim", 2}, {"c@kim", 3}});
    const auto table = dir / "kom_acc.dbf";
    const auto index = dir / "kom_acc.cdx";
    // The host's index holds a tag on a function KimSet does not know, and the
    // host changed acc_id of record 1 without keying it (as a damaged index has it).
    auto indexBytes = kimset::test::readFile(index);
    const std::string known = "UPPER(acc_mail)";
    const auto at = std::search(indexBytes.begin(), indexBytes.end(), known.begin(), known.end());
    ASSERT_NE(at, indexBytes.end());
    std::copy_n("UPPEX", 5, at);
    kimset::test::writeFile(index, indexBytes);
    std::uint32_t idOffset = 0;
    {
        const kimset::dbf::Table t(table, kimset::dbf::Table::Access::ReadOnly);
        idOffset = t.headerLength() + t.findField("acc_id")->offset;
    }
    auto tableBytes = kimset::test::readFile(table);
    tableBytes[idOffset] = 99;
    kimset::test::writeFile(table, tableBytes);
    const auto unknown =
        "kom_acc.dbf\tACC_MAIL\tnicht prüfbar: " + kimset::test::errorOf([&] {
            const kimset::dbf::Table t(table, kimset::dbf::Table::Access::ReadOnly);
            kimset::dbf::KeyExpression("UPPEX(acc_mail)", t);
        }) +
        "\n";
    const std::string d = pathText(dir.path());
    const CliRun damaged = cli({"check", d});
    EXPECT_EQ(damaged.code, 3);
    EXPECT_EQ(damaged.out.rfind("kom_acc.dbf\tACC_ID\tfehlerhaft: ", 0), 0u) << damaged.out;

    const CliRun reindex = cli({"reindex", d, "kom_acc.dbf"});
    EXPECT_EQ(reindex.code, 1);  // a tag could not be rebuilt
    EXPECT_EQ(reindex.out, "kom_acc.dbf\tACC_ID\tneu aufgebaut\n" + unknown);
    EXPECT_EQ(reindex.err, "");
    const CliRun after = cli({"check", d});
    EXPECT_EQ(after.code, 1);
    EXPECT_EQ(after.out, "kom_acc.dbf\tACC_ID\tok\n" + unknown);
    // The tag left alone keeps its expression.
    const auto now = kimset::test::readFile(index);
    const auto tagAt = std::search(now.begin(), now.end(), known.begin() + 5, known.end());
    EXPECT_NE(tagAt, now.end());
    EXPECT_EQ(std::string(tagAt - 5, tagAt), "UPPEX");
}
