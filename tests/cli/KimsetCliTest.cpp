// kimset-cli as a script would run it.
#include <gtest/gtest.h>

#include "DemoData.h"
#include "dbf/os/PathText.h"
#include "support/HelperProcess.h"
#include "support/TestSupport.h"

using kimset::dbf::pathText;
using kimset::test::TempDir;
using CliRun = kimset::test::ProgramRun;

namespace {

// Runs kimset-cli; what it writes to both outputs is read, unless `outputFile`
// takes its standard output.
CliRun cli(const std::vector<std::string>& args,
           const std::optional<std::filesystem::path>& outputFile = std::nullopt) {
    return kimset::test::runProgram(kimset::dbf::pathFromText(KIMSET_CLI), args, outputFile);
}

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

}  // namespace

TEST(KimsetCli, ListSetQueryOnAnAwkwardPath) {
    TempDir dir;
    const auto data = dir / "Praxis Müller; Daten";
    kimset::demo::createKomAcc(data, {{"a@kim", 1}, {"b@kim", 2}});
    EXPECT_EQ(cli({"list", pathText(data)}).out, "acc_mail\tacc_cmid\na@kim\t1\nb@kim\t2\n");
    const CliRun set = cli({"set", pathText(data), "0x1A"});
    EXPECT_EQ(set.exitCode(), 0);
    EXPECT_EQ(set.out, "Bitte Tarvo neu starten.\n");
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

TEST(KimsetCli, QueryPrintsTabSeparatedCsvOrJson) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a b@kim", 1}, {"x,\"y\"@kim", 2}});
    const std::string sql = "select acc_mail, acc_cmid, 0.1 + 0.2 as r, null as n from kom_acc";
    const std::string none = "select acc_mail from kom_acc where acc_cmid > 5";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"query", pathText(dir.path()), sql},
         "acc_mail\tacc_cmid\tr\tn\na b@kim\t1\t0.3\t\nx,\"y\"@kim\t2\t0.3\t\n"},
        {{"query", "--csv", pathText(dir.path()), sql},
         "acc_mail,acc_cmid,r,n\r\n\"a b@kim\",1,0.3,\r\n\"x,\"\"y\"\"@kim\",2,0.3,\r\n"},
        {{"query", "--json", pathText(dir.path()), sql},
         "[{\"acc_mail\":\"a b@kim\",\"acc_cmid\":1,\"r\":0.3,\"n\":null},\n"
         "{\"acc_mail\":\"x,\\\"y\\\"@kim\",\"acc_cmid\":2,\"r\":0.3,\"n\":null}]\n"},
        {{"query", "--csv", pathText(dir.path()), none}, "acc_mail\r\n"},
        {{"query", "--json", pathText(dir.path()), none}, "[]\n"},
        {{"query", "--json", pathText(dir.path()), "select 1.0 as a, '' as b, 1e20 as c"},
         "[{\"a\":1.0,\"b\":\"\",\"c\":1e+20}]\n"},
        {{"query", pathText(dir.path()), "select 'x' as \"a\tb\", 'y' as \"c\nd\""},
         "a\\tb\tc\\nd\nx\ty\n"},
        // Escapes past the first eight bytes and among other text; a value
        // longer than the output's buffer after a row already in it.
        {{"query", pathText(dir.path()),
          "select 'abcdefghij' || char(9) || 'ä\\ö' || char(13, 10) || 'abcdefgh\\' as e "
          "union all select replace(hex(zeroblob(40000)), '00', 'xy')"},
         "e\nabcdefghij\\tä\\\\ö\\r\\nabcdefgh\\\\\n" + repeated("xy", 40000) + "\n"},
        {{"query", "--json", pathText(dir.path()),
          "select 1e999 as i, -1e999 as m, 1.7976931348623157e308 as x, 4.9e-324 as d"},
         "[{\"i\":1e999,\"m\":-1e999,\"x\":1.7976931348623157e+308,\"d\":4.9406564584124654e-324}]"
         "\n"},
        {{"query", "--csv", pathText(dir.path()), "select 1.0 as a, '' as b, 1e20 as c"},
         "a,b,c\r\n1.0,\"\",1.0e+20\r\n"},
        {{"query", "--json", pathText(dir.path()), "update kom_acc set acc_cmid = 3"}, "2\n"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.back());
        const CliRun run = cli(args);
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_EQ(run.out, expected);
    }
    EXPECT_EQ(cli({"query", "--xml", pathText(dir.path()), sql}).exitCode(), 2);
}

TEST(KimsetCli, ExitCodesAndMessages) {
    TempDir dir;
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}});
    const CliRun help = cli({"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    for (const char* usage :
         {"kimset-cli list", "kimset-cli set", "kimset-cli query [--csv|--json]",
          "kimset-cli check", "Beispiel: kimset-cli query --csv"})
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage;
    EXPECT_EQ(cli({"--version"}).out, "kimset-cli 1.0.0.0\n");
    EXPECT_EQ(cli({}).exitCode(), 2);
    EXPECT_EQ(cli({"set", pathText(dir.path())}).exitCode(), 2);
    EXPECT_EQ(cli({"frobnicate", "x"}).exitCode(), 2);
    const CliRun bad = cli({"set", pathText(dir.path()), "7 "});
    EXPECT_EQ(bad.exitCode(), 1);
    EXPECT_EQ(bad.out, "kimset-cli: ''7 '' ist kein gültiger Integer-Wert\n");
    const CliRun missing = cli({"list", pathText(dir / "fehlt")});
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_NE(missing.out.find("wurde nicht gefunden"), std::string::npos);
#ifndef _WIN32
    // Output that cannot be written is a failure, whatever the command (Linux's full
    // device; Windows has none).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", pathText(dir.path())},
          {"query", "--csv", pathText(dir.path()), "select * from kom_acc"},
          {"check", pathText(dir.path())},
          {"--version"}}) {
        SCOPED_TRACE(args.front());
        const CliRun full = cli(args, "/dev/full");
        EXPECT_EQ(full.exitCode(), 1);
        EXPECT_EQ(full.out, "kimset-cli: Die Ausgabe konnte nicht geschrieben werden.\n");
    }
#endif
}

TEST(KimsetCli, CheckFailsWithoutTablesAndPassesOverBrokenLinks) {
    TempDir dir;
    const CliRun empty = cli({"check", pathText(dir.path())});
    EXPECT_EQ(empty.exitCode(), 1);
    EXPECT_EQ(empty.out, "kimset-cli: Im Datenverzeichnis „" + pathText(dir.path()) +
                             "“ gibt es keine Tabellen.\n");
#ifndef _WIN32
    // Links that lead to no file are no tables, and stop no check of the others
    // (symbolic links need a privilege on Windows and are missing under Wine).
    std::filesystem::create_symlink("loop.dbf", dir / "loop.dbf");
    std::filesystem::create_symlink("fehlt.dbf", dir / "weg.dbf");
#endif
    kimset::demo::createKomAcc(dir.path(), {{"a@kim", 1}});
    const CliRun links = cli({"check", pathText(dir.path())});
    EXPECT_EQ(links.exitCode(), 0);
    EXPECT_EQ(links.out, "kom_acc.dbf\tACC_ID\tok\nkom_acc.dbf\tACC_MAIL\tok\n");
}

TEST(KimsetCli, CheckReportsEachTableAndFailsOnAStaleIndex) {
    KIMSET_REQUIRE_SAMPLES();
    const CliRun good = cli({"check", pathText(kimset::test::samplesDir() / "go-dbase/database")});
    EXPECT_EQ(good.exitCode(), 0);
    EXPECT_EQ(good.out,
              "EXPENSES.DBC\tOBJECTNAME\tok\nEXPENSES.DBC\tOBJECTTYPE\tok\n"
              "employees.dbf\tDEPARTMENT\tok\nemployees.dbf\tEMAILNAME\tok\n"
              "employees.dbf\tLASTNAME\tok\nemployees.dbf\tPOSTALCODE\tok\n"
              "employees.dbf\tPRIMARYKEY\tok\nexpense categories.dbf\tPRIMARYKEY\tok\n"
              "expense details.dbf\tEXPENSECAT\tok\nexpense details.dbf\tEXPREPID\tok\n"
              "expense details.dbf\tPRIMARYKEY\tok\nexpense reports.dbf\tDATESUBMIT\tok\n"
              "expense reports.dbf\tEMPLOYEEID\tok\nexpense reports.dbf\tPRIMARYKEY\tok\n");
    // Both damaged tags are named, each with the first record and key that differ.
    const CliRun stale =
        cli({"check", pathText(kimset::test::samplesDir() / "php-xbase"), "issue115"});
    EXPECT_EQ(stale.exitCode(), 1);
    EXPECT_EQ(stale.out,
              "issue115.dbf\tCOD\tfehlerhaft: an Stelle 1 erwartet Datensatz 3 mit Schlüssel "
              "„“, der Index hat Datensatz 1 mit Schlüssel „0001“.\n"
              "issue115.dbf\tDENUMIRE\tfehlerhaft: an Stelle 1 erwartet Datensatz 2 mit Schlüssel "
              "„“, der Index hat Datensatz 1 mit Schlüssel „AGENTUL“.\n");
}
