#include "cli_runner.h"
#include "restore_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace reelkeep {
namespace {

using test::Count;
using test::LinesOf;
using test::RestoreFixture;

struct CliResult {
    int status = -1;
    std::string out; // stdout only
};

// The command line on the fixture's program directory and virtual drive, without a terminal.
CliResult Reelkeep(RestoreFixture& f, const std::string& arguments) {
    const test::CliRun run = test::RunReelkeep(f.dir.path(), arguments, false);
    return {run.status, run.output};
}

TEST(RestoreCommandLine, CatalogRestoreAndVerifyWithTheirExitStatus) {
    RestoreFixture f;
    f.WriteSet();

    CliResult catalog = Reelkeep(f, "catalog");
    EXPECT_EQ(catalog.status, 0);
    std::vector<std::string> names;
    for (auto& [name, data] : f.files)
        names.push_back(f.source / name);
    names.push_back(f.source / f.packedName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(LinesOf(catalog.out), names);
    CliResult sequential = Reelkeep(f, "catalog --sequential");
    EXPECT_EQ(sequential.status, 0);
    EXPECT_EQ(LinesOf(sequential.out).size(), names.size() + 1); // the catalog's own record

    CliResult restore = Reelkeep(f, "restore --to '" + f.target.path() + "' --overwrite ever '" +
                                        f.source / "sub/" + "'");
    EXPECT_EQ(restore.status, 0) << restore.out;
    EXPECT_EQ(test::ReadFile(f.Restored("sub/big.bin")), f.files[2].second);
    EXPECT_FALSE(test::Exists(f.Restored("a.txt")));
    EXPECT_NE(restore.out.find("3 Files proceded."), std::string::npos) << restore.out;
    // Files read on the way but not selected are not listed as if restored.
    EXPECT_EQ(restore.out.find(f.source / "a.txt"), std::string::npos) << restore.out;

    // A second restore that may not overwrite says which files stayed and why.
    CliResult kept = Reelkeep(f, "restore --to '" + f.target.path() + "' --overwrite never '" +
                                     f.source / "sub/" + "'");
    EXPECT_NE(kept.out.find("Not overwritten: " + f.Restored("sub/big.bin") + " (the file exists)"),
              std::string::npos)
        << kept.out;
    // The restore seeks through the catalog; --sequential reads the set from tape 1 instead.
    EXPECT_EQ(restore.out.find("read from tape 1"), std::string::npos) << restore.out;
    CliResult fromStart = Reelkeep(f, "restore --sequential --to '" + f.target / "again/" +
                                          "' --overwrite ever '" + f.source / "a.txt" + "'");
    EXPECT_EQ(fromStart.status, 0) << fromStart.out;
    EXPECT_EQ(test::ReadFile(f.target / "again" + f.source / "a.txt"), "alpha\n");

    // A file where a directory must go: the files below it are not restored, which the run
    // ends by saying once and with status 3.
    test::WriteFile(f.target / "blocked", "");
    CliResult blocked =
        Reelkeep(f, "restore --to '" + f.target / "blocked/" + "' --overwrite ever /");
    EXPECT_EQ(blocked.status, 3) << blocked.out;
    const std::string summary = NotRestoredText(6);
    EXPECT_EQ(Count(blocked.out, summary), 1u) << blocked.out;
    EXPECT_NE(blocked.out.find("Restore finished at: "), std::string::npos);
    // An entry that selects nothing on the tape counts alike.
    CliResult missing = Reelkeep(f, "restore --to '" + f.target.path() + "' --overwrite ever '" +
                                        f.source / "a.txt" + "' /no/such/file");
    EXPECT_EQ(missing.status, 3) << missing.out;
    EXPECT_NE(missing.out.find("Not found on tape: /no/such/file"), std::string::npos);
    EXPECT_EQ(Count(missing.out, NotRestoredText(1)), 1u) << missing.out;
    // Nobody at the terminal answers the asking mode.
    EXPECT_EQ(Reelkeep(f, "restore --overwrite ask /").status, 1);
    EXPECT_NE(Reelkeep(f, "restore --overwrite sometimes /").status, 0);

    CliResult verify = Reelkeep(f, "verify");
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("6 Files OK"), std::string::npos) << verify.out;
    test::WriteFile(f.source / "a.txt", "alphA\n");
    verify = Reelkeep(f, "verify");
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("Error in File:  " + f.source / "a.txt"), std::string::npos);
}

// "verify --against DIR" compares the tape's files with where "restore --to DIR" put them.
TEST(RestoreCommandLine, VerifyAgainstARestoredCopy) {
    RestoreFixture f;
    f.WriteSet();
    const std::string copy = f.target / "copy/";
    CliResult restore =
        Reelkeep(f, "restore --to '" + copy + "' --overwrite ever '" + f.source.path() + "'");
    ASSERT_EQ(restore.status, 0) << restore.out;
    // The source files are changed: a verify of the copy does not look at them.
    test::WriteFile(f.source / "a.txt", "changed at the source\n");

    CliResult verify = Reelkeep(f, "verify --against '" + copy + "'");
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("6 Files OK"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find(f.source / "sub/big.bin   OK"), std::string::npos) << verify.out;
    // Without the option the files at their own places are compared, as before.
    EXPECT_EQ(Reelkeep(f, "verify").status, 1);

    const std::string restored = copy + (f.source / "exact.bin").substr(1);
    test::WriteFile(restored, std::string(32768, 'x'));
    verify = Reelkeep(f, "verify --against '" + copy + "'");
    EXPECT_EQ(verify.status, 1) << verify.out;
    EXPECT_NE(verify.out.find("Error in File:  " + restored), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("5 Files OK"), std::string::npos) << verify.out;

    // A directory that is not there is refused before the tape is read.
    test::WriteFile(f.target / "plain", "");
    for (const std::string& wrong : {f.target / "nowhere", f.target / "plain"}) {
        const test::CliRun refused =
            test::RunReelkeep(f.dir.path(), "verify --against '" + wrong + "'");
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_TRUE(test::Has(refused, "There is no directory " + wrong +
                                           " to compare the tape's files with."))
            << refused.output;
        EXPECT_FALSE(test::Has(refused, "Verify startet at")) << refused.output;
    }
    const test::CliRun help = test::RunReelkeep(f.dir.path(), "verify --help");
    EXPECT_TRUE(test::Has(help, "--against DIR")) << help.output;
}

// Entries as people type them: relative to the current directory, a directory without its
// slash, shell patterns; "catalog --find" lists what a pattern selects.
TEST(RestoreCommandLine, EntriesAsTypedSelectStoredPaths) {
    RestoreFixture f;
    f.WriteSet();
    const struct {
        const char* entries;
        std::vector<std::string> restored;
    } cases[] = {
        {"sub", {"sub/big.bin", "sub/deeper/empty", "sub/packed.txt"}},
        {"./sub/deeper/", {"sub/deeper/empty"}},
        {"'*.txt'", {"a.txt", "A.txt", "sub/packed.txt"}},
        {"'sub/*.bin' exact.bin", {"sub/big.bin", "exact.bin"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        const std::string to = f.target / ("case" + std::to_string(++n) + "/");
        // Run from the source directory, where relative entries are meant.
        const test::CliRun run = test::RunShellCommand(
            "cd '" + f.source.path() + "' && REELKEEP_HOME='" + f.dir.path() +
            "' REELKEEP_TAPE= '" + REELKEEP_BIN_DIR + "/reelkeep' restore --overwrite ever --to '" +
            to + "' " + c.entries + " </dev/null 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        for (const auto& [name, data] : f.files) {
            const bool wanted =
                std::find(c.restored.begin(), c.restored.end(), name) != c.restored.end();
            EXPECT_EQ(test::Exists(to + (f.source / name).substr(1)), wanted) << name;
        }
        const bool packed =
            std::find(c.restored.begin(), c.restored.end(), f.packedName) != c.restored.end();
        EXPECT_EQ(test::Exists(to + (f.source / f.packedName).substr(1)), packed);
    }

    // A pattern that selects nothing says so and counts as not found.
    const test::CliRun none = test::RunReelkeep(
        f.dir.path(), "restore --overwrite ever --to '" + f.target / "none/" + "' 'nothing*'");
    EXPECT_EQ(none.status, 3) << none.output;
    EXPECT_TRUE(test::Has(none, "Nothing stored matches: nothing*")) << none.output;

    CliResult found = Reelkeep(f, "catalog --find '*.txt'");
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(LinesOf(found.out), (std::vector<std::string>{f.source / "A.txt", f.source / "a.txt",
                                                            f.source / "sub/packed.txt"}));
    EXPECT_EQ(LinesOf(Reelkeep(f, "catalog --find deeper").out),
              std::vector<std::string>{f.source / "sub/deeper/empty"});
}

// The restore says where the files went, each file with --verbose, and counts what it did.
TEST(RestoreCommandLine, SaysWhereFilesWentAndCountsThem) {
    RestoreFixture f;
    f.WriteSet();
    const std::string to = f.target / "out/";
    const std::string entries = " '" + f.source.path() + "' '" + f.source / "nosuch.txt" + "'";
    CliResult first =
        Reelkeep(f, "restore --verbose --overwrite never --to '" + to + "'" + entries);
    EXPECT_EQ(first.status, 3) << first.out;
    EXPECT_NE(first.out.find("Restored to: " + to + "\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(to + (f.source / "sub/big.bin").substr(1) + " <"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Restored: 6, not overwritten: 0, not found: 1, failed: 0\n"),
              std::string::npos)
        << first.out;
    CliResult again = Reelkeep(f, "restore --overwrite never --to '" + to + "'" + entries);
    EXPECT_NE(again.out.find("Restored: 0, not overwritten: 6, not found: 1, failed: 0\n"),
              std::string::npos)
        << again.out;
}

} // namespace
} // namespace reelkeep
