// The command line as a Unix user types it: options in any place, help and version, a drive
// that must exist, job files made and changed, and what each command says at its end.
#include "cli_runner.h"
#include "job/job_options.h"
#include "tape/tape_description.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::CliRun;
using test::Has;
using test::Quoted;
using test::TempDir;
using test::WriteFile;

CliRun Reelkeep(const TempDir& home, const std::string& arguments) {
    return test::RunReelkeep(home.path(), arguments);
}

TEST(CommandLineUsage, HelpVersionAndOptionsAfterTheSubcommand) {
    TempDir home;
    for (const char* arguments : {"", "--help", "--version", "backup --help", "job set --help"}) {
        SCOPED_TRACE(arguments);
        CliRun run = Reelkeep(home, arguments);
        EXPECT_EQ(run.status, 0) << run.output;
        if (std::string(arguments) == "--version") {
            EXPECT_TRUE(Has(run, std::string("reelkeep ") + REELKEEP_VERSION)) << run.output;
        } else {
            EXPECT_TRUE(Has(run, "Usage: reelkeep")) << run.output;
            // Every command's help names the options it accepts after its name.
            EXPECT_TRUE(Has(run, "--tape")) << run.output;
            EXPECT_TRUE(Has(run, "--yes")) << run.output;
        }
    }

    TempDir drive;
    ASSERT_EQ(Reelkeep(home, "vtape init " + Quoted(drive / "d")).status, 0);
    // The same drive named before and after the subcommand.
    CliRun before = Reelkeep(home, "--tape " + Quoted(drive / "d") + " tape format");
    EXPECT_EQ(before.status, 0) << before.output;
    CliRun after = Reelkeep(home, "vtape list --tape " + Quoted(drive / "d"));
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_TRUE(Has(after, "Empty Tape from: ")) << after.output;
}

// Every mistake in the command line ends with status 2 and CLI11's word on it, never with the
// parser's own numbers, which a script would take for a run's outcome.
TEST(CommandLineUsage, MistakesInTheCommandLineExitWithStatus2) {
    TempDir home;
    const struct {
        const char* arguments;
        const char* said;
    } cases[] = {
        {"--no-such-option", "--no-such-option"},
        {"backup --no-such-option", "--no-such-option"},
        {"no-such-command", "no-such-command"},
        {"job new", "FILE is required"},
        {"job set", "FILE is required"},
        {"restore --overwrite", "--overwrite"},
        {"restore --overwrite sometimes /data/", "sometimes"},
        {"--tape", "--tape"},
        {"catalog surplus", "surplus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        CliRun run = Reelkeep(home, c.arguments);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(Has(run, c.said)) << run.output;
    }
}

TEST(CommandLineUsage, OnlyMakingADriveCreatesOne) {
    TempDir home;
    const std::string missing = home / "typo-drive";
    for (const char* command : {"vtape list", "tape rewind", "tape format", "backup", "verify"}) {
        SCOPED_TRACE(command);
        CliRun run = Reelkeep(home, std::string(command) + " --tape " + Quoted(missing));
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_TRUE(Has(run, "No tape drive at " + missing)) << run.output;
        struct stat st {};
        EXPECT_NE(::stat(missing.c_str(), &st), 0) << "a drive was made by " << command;
    }
    CliRun init = Reelkeep(home, "vtape init " + Quoted(missing));
    EXPECT_EQ(init.status, 0) << init.output;
    EXPECT_EQ(Reelkeep(home, "vtape list --tape " + Quoted(missing)).status, 0);
    // A second init does not wipe the drive that is there.
    EXPECT_NE(Reelkeep(home, "vtape init " + Quoted(missing)).status, 0);
}

TEST(CommandLineUsage, JobFilesAreMadeAndChangedWithoutTheWindow) {
    TempDir home;
    ::mkdir((home / "data").c_str(), 0700);
    ::mkdir((home / "data/cache").c_str(), 0700);
    const std::string job = Quoted(home / "my.job");
    ASSERT_EQ(Reelkeep(home, "job new " + job).status, 0);
    EXPECT_NE(Reelkeep(home, "job new " + job).status, 0) << "an existing job was replaced";
    // A directory is stored with its trailing slash, as the picker adds it.
    EXPECT_EQ(Reelkeep(home, "job add " + job + " " + Quoted(home / "data")).status, 0);
    EXPECT_EQ(Reelkeep(home, "job exclude " + job + " " + Quoted(home / "data/cache")).status, 0);
    EXPECT_EQ(Reelkeep(home, "job set " + job + " 'Short Protocoll' 0").status, 0);
    EXPECT_EQ(Reelkeep(home, "job set " + job + " Faktor 3").status, 0);
    EXPECT_EQ(Reelkeep(home, "job set " + job + " 'Restore Path' /srv/back/").status, 0);

    CliRun show = Reelkeep(home, "job show " + job);
    EXPECT_EQ(show.status, 0) << show.output;
    for (const std::string line :
         {"[Backup_files]\nPath0=" + home.path() + "data/\n[Excluded_files]\nPath0=" + home.path() +
              "data/cache/\n",
          std::string("Short Protocoll=0\n"), std::string("Faktor=3\n"),
          std::string("Restore Path=/srv/back/\n")})
        EXPECT_TRUE(Has(show, line)) << line << "\n" << show.output;
    EXPECT_FALSE(Has(show, "/home/")) << show.output;

    const struct {
        const char* arguments;
        const char* text;
    } refusals[] = {
        {" Faktor 10", "takes a whole number from 1 to 9"},
        {" Monday yes", "takes a whole number from 0 to 1"},
        {" Colour blue", "is not an option of a job file"},
    };
    for (const auto& r : refusals) {
        CliRun run = Reelkeep(home, "job set " + job + r.arguments);
        EXPECT_NE(run.status, 0) << r.arguments;
        EXPECT_TRUE(Has(run, r.text)) << run.output;
    }
    EXPECT_NE(Reelkeep(home, "job remove " + job + " /not/listed/").status, 0);
    EXPECT_TRUE(Has(Reelkeep(home, "job show " + job), "Faktor=3\n"));

    // Something else keeps its content.
    const std::string notes = home / "notes.txt";
    WriteFile(notes, "x=1\n");
    for (const char* command : {"job add ", "job show ", "job set ", "backup "}) {
        std::string arguments = command + Quoted(notes);
        if (std::string(command) == "job add ") arguments += " /tmp";
        if (std::string(command) == "job set ") arguments += " Faktor 3";
        CliRun run = Reelkeep(home, arguments);
        EXPECT_NE(run.status, 0) << arguments;
        EXPECT_TRUE(Has(run, "not a job file")) << run.output;
    }
    EXPECT_EQ(test::ReadFile(notes), "x=1\n");
}

// A new job backs up only what is added to it; --defaults gives the window's new job. A whole
// disk is added as the hard-disk dialog adds it.
TEST(CommandLineUsage, NewJobsStartEmptyAndTakeWholeDisks) {
    TempDir home;
    const std::string plain = Quoted(home / "plain.job");
    ASSERT_EQ(Reelkeep(home, "job new " + plain).status, 0);
    CliRun shown = Reelkeep(home, "job show " + plain);
    EXPECT_FALSE(Has(shown, "Path0=")) << shown.output;
    EXPECT_TRUE(Has(shown, "Short Protocoll=1")) << shown.output;
    const std::string defaults = Quoted(home / "defaults.job");
    ASSERT_EQ(Reelkeep(home, "job new --defaults " + defaults).status, 0);
    shown = Reelkeep(home, "job show " + defaults);
    EXPECT_TRUE(Has(shown, "[Backup_files]\nPath0=/home/\nPath1=/etc/\n")) << shown.output;

    WriteFile(home / "disk0.img", std::string(64 * 512, '\0'));
    ::setenv("REELKEEP_DISKS", (home / "disk0.img").c_str(), 1);
    ASSERT_EQ(Reelkeep(home, "job set " + plain + " Append 1").status, 0);
    ASSERT_EQ(Reelkeep(home, "job add " + plain + " " + Quoted(home.path())).status, 0);
    CliRun added = Reelkeep(home, "job add " + plain + " 'harddisk 0'");
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_TRUE(Has(added, "Included: harddisk 0")) << added.output;
    shown = Reelkeep(home, "job show " + plain);
    EXPECT_TRUE(Has(shown, "[Backup_files]\nPath0=harddisk 0\n")) << shown.output;
    EXPECT_TRUE(Has(shown, "Append=0\n")) << shown.output;
    EXPECT_TRUE(Has(shown, "Verify after Backup=0\n")) << shown.output;
    // A disk that is not there is refused and the job stays as it was.
    CliRun missing = Reelkeep(home, "job add " + defaults + " 'harddisk 1'");
    ::unsetenv("REELKEEP_DISKS");
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_TRUE(Has(missing, "Harddisk 1 does not exist.")) << missing.output;
    EXPECT_FALSE(Has(Reelkeep(home, "job show " + defaults), "harddisk"))
        << "a missing disk was added";
}

TEST(CommandLineUsage, EveryTapeCommandSaysHowItEnded) {
    TempDir home;
    ASSERT_EQ(Reelkeep(home, "tape format").status, 0);
    const struct {
        const char* command;
        const char* text;
    } cases[] = {
        {"tape setblk", "Block size set to 32768"},
        {"tape rewind", "Tape : At First pos"},
        {"tape tension", "Tape tension"},
        {"tape load", "Tape loaded"},
        {"tape description", "Tape description loaded"},
    };
    for (const auto& c : cases) {
        CliRun run = Reelkeep(home, c.command);
        EXPECT_EQ(run.status, 0) << c.command << ": " << run.output;
        // One line, the answer.
        EXPECT_EQ(run.output, std::string(c.text) + "\n") << c.command;
    }
}

// Messages that send the user to the window name the command that does it here, with the job
// file of the run; a directory that is no drive is called so.
TEST(CommandLineUsage, MessagesAboutTheWindowNameTheirCommand) {
    TempDir home;
    ASSERT_EQ(Reelkeep(home, "tape erase --yes").status, 0);
    CliRun blank = Reelkeep(home, "tape description");
    EXPECT_EQ(blank.status, 1) << blank.output;
    EXPECT_EQ(blank.output, kBlankTapeText + "\nOn the command line: reelkeep tape format\n");

    ASSERT_EQ(Reelkeep(home, "tape format").status, 0);
    WriteFile(home / "disk0.img", std::string(64 * 512, '\0'));
    const std::string job = home / "disk.job";
    WriteFile(job, "[Backup_files]\nPath0=harddisk 0\n[Options]\nAppend=1\n");
    ::setenv("REELKEEP_DISKS", (home / "disk0.img").c_str(), 1);
    CliRun appended = Reelkeep(home, "--yes backup " + Quoted(job));
    ::unsetenv("REELKEEP_DISKS");
    EXPECT_NE(appended.status, 0) << appended.output;
    const std::string hint = "On the command line: reelkeep job set '" + job + "' Append 0\n";
    const auto at = appended.output.find(hint);
    EXPECT_NE(at, std::string::npos) << appended.output;
    EXPECT_EQ(appended.output.find(hint, at + 1), std::string::npos) << "said twice";

    ::mkdir((home / "plain").c_str(), 0700);
    CliRun plain = Reelkeep(home, "tape info --tape " + Quoted(home / "plain"));
    EXPECT_EQ(plain.status, 1) << plain.output;
    EXPECT_TRUE(Has(plain, home / "plain is a directory, not a virtual tape drive"))
        << plain.output;
    EXPECT_FALSE(Has(plain, "no media")) << plain.output;
}

// A backup job of the directory `home`/src with `includes` as extra include lines.
std::string BackupJob(const TempDir& home, const std::string& includes) {
    ::mkdir((home / "src").c_str(), 0700);
    WriteFile(home / "src/a.txt", "kept");
    const std::string path = home / "b.job";
    WriteFile(path, "[Backup_files]\nPath0=" + home.path() + "src/\n" + includes +
                        "[Options]\nShort Protocoll=1\n");
    return Quoted(path);
}

TEST(CommandLineUsage, IncludeLinesThatNameNothingMakeTheBackupIncomplete) {
    TempDir home;
    for (const std::string& missing : {home / "srx/", home / "nofile.txt"}) {
        SCOPED_TRACE(missing);
        // Each backup starts a new set on the tape of the one before: --yes gives it up.
        CliRun run = Reelkeep(home, "--yes backup " + BackupJob(home, "Path1=" + missing + "\n"));
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_TRUE(Has(run, "Skipped: " + missing)) << run.output;
        EXPECT_TRUE(Has(run, "No such file or directory")) << run.output;
        EXPECT_TRUE(Has(run, "1 Files skipped.")) << run.output;
    }
    CliRun good = Reelkeep(home, "--yes backup " + BackupJob(home, ""));
    EXPECT_EQ(good.status, 0) << good.output;
    // The protocol comes out in the order it happened, and no window caption with it.
    const auto started = good.output.find("Backup startet at:");
    ASSERT_NE(started, std::string::npos) << good.output;
    EXPECT_LT(started, good.output.find("Backup finished at:")) << good.output;
    EXPECT_FALSE(Has(good, "Reelkeep 2005")) << good.output;
}

TEST(CommandLineUsage, MessagesForTheWindowNameTheCommand) {
    TempDir home;
    const std::string job = home / "empty.job";
    WriteFile(job, "[Options]\nShort Protocoll=1\n");
    CliRun run = Reelkeep(home, "backup " + Quoted(job));
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run, "reelkeep job add")) << run.output;
}

// Runs the command line with its output on a pseudo-terminal; gives what the terminal got.
std::string RunOnTerminal(const TempDir& home, const std::string& arguments) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "";
    const std::string slave = ::ptsname(master);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int terminal = ::open(slave.c_str(), O_RDWR);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::dup2(terminal, 1);
        ::dup2(terminal, 2);
        ::setenv("REELKEEP_HOME", home.path().c_str(), 1);
        ::setenv("REELKEEP_TAPE", "", 1);
        const std::string command = std::string("'") + REELKEEP_BIN_DIR + "/reelkeep' " + arguments;
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child closed the terminal
    }
    ::waitpid(child, nullptr, 0);
    ::close(master);
    return output;
}

TEST(CommandLineUsage, ATerminalSeesOneProgressLineAPipePlainLines) {
    TempDir home;
    const std::string job = BackupJob(home, "");
    for (int i = 0; i < 6; ++i)
        WriteFile(home / ("src/f" + std::to_string(i)), std::string(1 << 20, 'x'));

    const std::string terminal = RunOnTerminal(home, "backup " + job);
    // Status and counters are rewritten in place, the protocol stays as lines.
    EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" MB"), std::string::npos) << terminal;
    // The line is drawn at most every 100 ms, so a short run may show no file; its last
    // status stays as a line of its own.
    const std::string last = terminal.substr(terminal.rfind("\r\033[K"));
    EXPECT_NE(last.find("tape 1 block "), std::string::npos) << terminal;
    EXPECT_NE(last.find("Backup finished at:"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Backup startet at:"), std::string::npos) << terminal;

    CliRun piped = Reelkeep(home, "--yes backup " + job);
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output.find('\r'), std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find("\033["), std::string::npos) << piped.output;
}

} // namespace
} // namespace reelkeep
