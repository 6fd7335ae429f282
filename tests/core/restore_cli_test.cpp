#include "cli_runner.h"
#include "restore_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace reelkeep {
namespace {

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

    // A file where a directory must go: the files below it fail.
    test::WriteFile(f.target / "blocked", "");
    CliResult blocked =
        Reelkeep(f, "restore --to '" + f.target / "blocked/" + "' --overwrite ever /");
    EXPECT_EQ(blocked.status, 1);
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

} // namespace
} // namespace reelkeep
