// The command line on a real terminal (a pseudo-terminal): Ctrl+C or the end of the input at
// a tape prompt, and the status line of a run.
#include "cli_runner.h"
#include "cli_terminal.h"
#include "program/startup.h"
#include "restore_fixture.h"
#include "scripted_host.h"
#include "tape/tape_description.h"
#include "tape/virtual_drive.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace reelkeep {
namespace {

using test::Count;
using test::ReadToEnd;
using test::ReadUntil;
using test::StartOnTerminal;
using test::WaitForExit;

TEST(CommandLinePrompt, CtrlCAtATapePromptCancelsTheRunAndAsksNoMore) {
    test::TempDir home;
    {
        // The inserted tape is tape 2 of a set, so a restore first asks for tape 1.
        test::ScriptedHost host;
        test::TestClock clock;
        Program program(host, clock);
        PrepareProgram(program, home.path());
        program.state.TapeDevicePath = home / "vtape/";
        VirtualDrive(home / "vtape/").EnsureCreated();
        TTapeDescription description;
        description.SetDescriptionText("Tape");
        description.SetSetDate(46000.5);
        description.SetTapeNumber(2);
        ASSERT_TRUE(WriteTapeDescription(program, description));
    }

    int terminal = -1;
    const pid_t child =
        StartOnTerminal(terminal, home.path(), {"restore", "--overwrite", "ever", "/data/"});
    ASSERT_GE(child, 0);
    std::string seen;
    const bool asked = ReadUntil(terminal, seen, "Ctrl+C cancels");
    if (asked) {
        const char interrupt = '\x03'; // the terminal turns it into SIGINT
        [[maybe_unused]] const ssize_t n = ::write(terminal, &interrupt, 1);
    }
    ReadUntil(terminal, seen, "Restore cancelled at: ");
    const int status = WaitForExit(child);
    ::close(terminal);

    ASSERT_TRUE(asked) << seen;
    EXPECT_EQ(Count(seen, "Press Enter to continue"), 1u) << seen;
    EXPECT_NE(seen.find("Restore cancelled at: "), std::string::npos) << seen;
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 1) << seen;
}

// A catalog listing stopped at the prompt for a tape of the set that is not there, by the end
// of the input: standard output holds stored names only, the prompt and the word that the
// listing is incomplete are on the terminal, and the exit status says it failed.
TEST(CommandLinePrompt, EndOfInputAtATapePromptLeavesTheCatalogListingIncomplete) {
    test::RestoreFixture f(13); // two data blocks per tape
    f.WriteSet();
    const std::vector<std::string> written = f.LaterTapesOfSet();
    ASSERT_FALSE(written.empty());
    // Only tape 1 stays in the magazine: the sequential load asks for tape 2, the catalog load
    // for the last tape.
    for (const std::string& cartridge : written)
        std::filesystem::rename(f.drive.ImagePath(cartridge), f.dir / (cartridge + ".away"));
    f.drive.Load("tape1");

    struct Case {
        std::vector<std::string> arguments;
        const char* prompt;
        bool listsNames; // what was read before the prompt
    };
    const Case cases[] = {
        {{"catalog", "--sequential"}, "Tape at end! Please insert Tape 2", true},
        {{"catalog"}, "Please insert the last Tape", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size() == 2 ? "catalog --sequential" : "catalog");
        const std::string listing = f.dir / "listing.txt";
        int terminal = -1;
        const pid_t child = StartOnTerminal(terminal, f.dir.path(), c.arguments, listing);
        ASSERT_GE(child, 0);
        std::string seen;
        const bool asked = ReadUntil(terminal, seen, "Ctrl+C cancels");
        if (asked) {
            const char endOfInput = '\x04'; // the terminal ends the input
            [[maybe_unused]] const ssize_t n = ::write(terminal, &endOfInput, 1);
        }
        ReadUntil(terminal, seen, "the listing is incomplete");
        const int status = WaitForExit(child);
        ::close(terminal);

        ASSERT_TRUE(asked) << seen;
        EXPECT_NE(seen.find(c.prompt), std::string::npos) << seen;
        EXPECT_NE(seen.find("Catalog load cancelled: the listing is incomplete."),
                  std::string::npos)
            << seen;
        ASSERT_TRUE(WIFEXITED(status)) << seen;
        EXPECT_EQ(WEXITSTATUS(status), 1) << seen;
        const std::vector<std::string> names = test::LinesOf(test::ReadFile(listing));
        EXPECT_EQ(!names.empty(), c.listsNames) << test::ReadFile(listing);
        for (const std::string& name : names)
            EXPECT_TRUE(name.starts_with(f.source.path())) << test::ReadFile(listing);
    }
}

// "Restore with asking" at a terminal: each answer of the prompt line, typed as a user types it.
struct AskingRun {
    std::string seen;                 // what the terminal showed
    std::vector<std::string> offered; // the paths asked for, in order
    int status = -1;
};

AskingRun RestoreAnswering(test::RestoreFixture& f, const std::string& to,
                           std::vector<std::string> answers) {
    AskingRun run;
    int terminal = -1;
    const pid_t child = StartOnTerminal(
        terminal, f.dir.path(), {"restore", "--overwrite", "ask", "--to", to, f.source.path()});
    if (child < 0) return run;
    const std::string prompt = "q = cancel the restore\r\n> ";
    std::size_t from = 0;
    for (const std::string& answer : answers) {
        if (!ReadUntil(terminal, run.seen, prompt)) break;
        const std::size_t asked = run.seen.find("Restore to: ", from);
        if (asked != std::string::npos) {
            const std::size_t start = asked + std::string("Restore to: ").size();
            run.offered.push_back(run.seen.substr(start, run.seen.find("\r\n", start) - start));
        }
        from = run.seen.size();
        // The prompt is a line of its own, after the path it asks about.
        const std::size_t shown = run.seen.rfind("Enter or y = restore to this path");
        EXPECT_TRUE(shown != std::string::npos && run.seen.compare(shown - 2, 2, "\r\n") == 0)
            << run.seen;
        run.seen.erase(run.seen.size() - 2); // the next wait finds the next prompt
        const std::string line = answer + "\n";
        [[maybe_unused]] const ssize_t n = ::write(terminal, line.data(), line.size());
    }
    run.seen += ReadToEnd(terminal);
    const int status = WaitForExit(child);
    ::close(terminal);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The stored path of a file offered below `to`.
std::string StoredPath(const std::string& offered, const std::string& to) {
    return "/" + offered.substr(to.size());
}

TEST(CommandLinePrompt, RestoreWithAskingTakesEachAnswerOfItsPrompt) {
    test::RestoreFixture f;
    f.WriteSet();

    // Enter after an unknown answer, a new path, skip one, then no to all.
    const std::string first = f.target / "first/";
    const std::string moved = f.target / "moved.file";
    AskingRun some = RestoreAnswering(f, first, {"what", "y", moved, "n", "N"});
    EXPECT_EQ(some.status, 0) << some.seen;
    ASSERT_EQ(some.offered.size(), 4u)
        << "N asked again, or an unknown answer was taken" << some.seen;
    EXPECT_EQ(test::ReadFile(some.offered[0]), test::ReadFile(StoredPath(some.offered[0], first)));
    EXPECT_EQ(test::ReadFile(moved), test::ReadFile(StoredPath(some.offered[1], first)));
    EXPECT_FALSE(test::Exists("y")) << "the answer y became a file name";
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_FALSE(test::Exists(some.offered[i])) << some.offered[i];

    // Yes to all: one question, every file at its offered path.
    const std::string all = f.target / "all/";
    AskingRun yes = RestoreAnswering(f, all, {"a"});
    EXPECT_EQ(yes.status, 0) << yes.seen;
    EXPECT_EQ(yes.offered.size(), 1u) << yes.seen;
    for (const auto& [name, data] : f.files)
        if (!data.empty()) EXPECT_EQ(test::ReadFile(all + (f.source / name).substr(1)), data);

    // q cancels the run: nothing restored, status 1.
    const std::string quit = f.target / "quit/";
    AskingRun cancelled = RestoreAnswering(f, quit, {"q"});
    EXPECT_EQ(cancelled.status, 1) << cancelled.seen;
    EXPECT_NE(cancelled.seen.find("Cancelled."), std::string::npos) << cancelled.seen;
    ASSERT_EQ(cancelled.offered.size(), 1u) << cancelled.seen;
    EXPECT_FALSE(test::Exists(cancelled.offered[0]));

    // --yes without a terminal restores every file to its offered path.
    const std::string unattended = f.target / "unattended/";
    const test::CliRun run =
        test::RunReelkeep(f.dir.path(), "--yes restore --overwrite ask --to '" + unattended +
                                            "' '" + f.source.path() + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test::ReadFile(unattended + (f.source / "a.txt").substr(1)), "alpha\n") << run.output;
}

// A backup of many files draws its status line at most every 100 ms, not once per file, and
// leaves the last status on a line of its own.
TEST(CommandLineTerminal, StatusLineIsNotRedrawnForEveryFile) {
    test::TempDir home;
    const std::string source = home / "source/";
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i) {
        const std::string directory = source + "d" + std::to_string(i / 50) + "/";
        std::filesystem::create_directories(directory);
        test::WriteFile(directory + "f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    }
    const std::string job = home / "many.job";
    test::WriteFile(job, "[Backup_files]\nPath0=" + source +
                             "\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n");

    int terminal = -1;
    const pid_t child = StartOnTerminal(terminal, home.path(), {"--yes", "backup", job});
    ASSERT_GE(child, 0);
    const std::string seen = ReadToEnd(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);

    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    const int redraws = Count(seen, "\r\033[K");
    EXPECT_LT(redraws, kFiles / 4) << seen;
    const std::string last = seen.substr(seen.rfind("\r\033[K"));
    EXPECT_NE(last.find(" files  tape 1 block "), std::string::npos) << seen;
    EXPECT_NE(last.find("Backup finished at:"), std::string::npos) << seen;
}

} // namespace
} // namespace reelkeep
