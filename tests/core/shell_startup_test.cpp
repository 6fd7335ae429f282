/*
 * Covers what happens before the program can be used: choosing its directory, preparing work
 * directory and log, and taking the single instance lock. A Program is constructed, then
 * PrepareProgram fills its paths and cleans up, and the first startup tick enables the job
 * controls. The directory and lock tests set environment variables for their own scope, so their
 * results do not hang on the user's settings.
 */
#include "common/text_file.h"
#include "job/job_options.h"
#include "program/startup.h"
#include "scoped_env.h"
#include "scripted_host.h"
#include "shell/busy_state.h"
#include "shell/program_dir.h"
#include "shell/single_instance.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::ScriptedHost;
using test::TempDir;
using test::TestClock;
using test::WriteFile;

TEST(Startup, RemovesLeftoverWorkFilesAndKeepsExistingLog) {
    TempDir dir;
    MakeDirectories(dir / "worker");
    WriteFile(dir / "worker/reelkeep catalog.dat", "old catalog");
    WriteFile(dir / "worker/rk_backup.zip", "old zip");
    // A file with a name of no special meaning shows that the work directory is emptied, not just
    // rid of known files.
    WriteFile(dir / "worker/other.txt", "left by an ended run");
    WriteFile(dir / "rk_backup.log", "earlier run\n");

    ScriptedHost host;
    TestClock clock;
    Program program(host, clock);
    PrepareProgram(program, dir.path());

    EXPECT_FALSE(FileExists(dir / "worker/reelkeep catalog.dat"));
    EXPECT_FALSE(FileExists(dir / "worker/rk_backup.zip"));
    EXPECT_FALSE(FileExists(dir / "worker/other.txt"));
    EXPECT_EQ(ReadFile(dir / "rk_backup.log"), "earlier run\n");
    // The earlier log stays in its file but is not loaded into the page at startup.
    EXPECT_TRUE(host.Lines(Shown::ProtocolLog).empty());
    EXPECT_EQ(program.state.WorkDir, dir.path() + "worker/");
    EXPECT_EQ(program.state.CatalogPath, dir.path() + "worker/reelkeep catalog.dat");
    EXPECT_EQ(program.state.HeaderPath, dir.path() + "worker/header.tap");
    EXPECT_EQ(program.state.JobFileName, dir.path() + "jobs.job");
    // Job controls stay disabled until the first tick.
    EXPECT_FALSE(host.IsEnabled(Shown::StartBackupButton));
    RunStartupTick(program);
    EXPECT_TRUE(host.IsEnabled(Shown::StartBackupButton));
}

TEST(Startup, CreatesWorkDirAndEmptyLog) {
    TempDir dir;
    ScriptedHost host;
    TestClock clock;
    Program program(host, clock);
    // The directory "fresh/" does not exist yet, so preparing must create it along with the work
    // directory inside.
    PrepareProgram(program, dir.path() + "fresh/");
    EXPECT_TRUE(FileExists(dir / "fresh/rk_backup.log"));
    EXPECT_EQ(ReadFile(dir / "fresh/rk_backup.log"), "");
    EXPECT_EQ(::access((dir / "fresh/worker").c_str(), W_OK), 0);
}

TEST(ProgramDir, HomeVariableWinsThenWritableExecutableDir) {
    TempDir dir;
    ScopedEnv home("REELKEEP_HOME", dir / "home");
    EXPECT_EQ(ResolveProgramDir("/usr/bin/"), dir / "home/");
    // With no value for the variable, the next rule applies: a writable executable directory is
    // used as it is.
    ScopedEnv noHome("REELKEEP_HOME", std::nullopt);
    EXPECT_EQ(ResolveProgramDir(dir.path()), dir.path());
    ScopedEnv data("XDG_DATA_HOME", dir / "data");
    // Root can write to /usr/bin/, which would make that directory a valid choice, so the check is
    // left out for root.
    if (::geteuid() != 0) {
        EXPECT_EQ(ResolveProgramDir("/usr/bin/"), dir / "data/reelkeep/");
    }
    EXPECT_EQ(ResolveProgramDir(dir / "missing/"), dir / "data/reelkeep/");
    // An installed tree keeps its data under XDG even when it could be written (as root).
    MakeDirectories(dir / "installed");
    // The marker counts by being there; its content is empty.
    WriteFile(dir / ("installed/" + std::string(kInstalledTreeMarker)), "");
    EXPECT_EQ(ResolveProgramDir(dir / "installed/"), dir / "data/reelkeep/");
}

// Runs TryAcquire for `name` in a child process; its exit status says whether it got it.
bool AcquiredInOtherProcess(const std::string& name) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, which skips the destructors and exit handlers it
        // inherited from the test process. The kernel drops what the child held when it ends.
        SingleInstanceLock lock;
        ::_exit(lock.TryAcquire(name) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as not having got the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SingleInstance, SecondProcessRefusedDifferentNameRuns) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    SingleInstanceLock first;
    ASSERT_TRUE(first.TryAcquire("/opt/rk/Reelkeep2005"));
    // Directory and extension do not count: "/elsewhere/Reelkeep2005" and
    // "/other/dir/Reelkeep2005.bin" both name the instance held here, while "Reelkeep2005-copy" is
    // another one.
    EXPECT_TRUE(SingleInstanceLock::IsHeld("/elsewhere/Reelkeep2005"));
    EXPECT_FALSE(AcquiredInOtherProcess("/other/dir/Reelkeep2005.bin"));
    EXPECT_TRUE(AcquiredInOtherProcess("/opt/rk/Reelkeep2005-copy"));
    // The child that got this name has already ended, so the lock is free again.
    EXPECT_FALSE(SingleInstanceLock::IsHeld("/opt/rk/Reelkeep2005-copy"));
    EXPECT_EQ(InstanceName("/a/b/Reelkeep2005.exe"), "Reelkeep2005");
}

TEST(SingleInstance, LockIsReleasedWhenHolderEnds) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    {
        // The inner scope destroys the holder before the last check, which then succeeds with the
        // same name.
        SingleInstanceLock first;
        ASSERT_TRUE(first.TryAcquire("Reelkeep2005"));
        EXPECT_FALSE(AcquiredInOtherProcess("Reelkeep2005"));
    }
    EXPECT_TRUE(AcquiredInOtherProcess("Reelkeep2005"));
}

} // namespace
} // namespace reelkeep
