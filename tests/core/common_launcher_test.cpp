#include "common/launcher.h"
#include "common/text_file.h"
#include "scripted_host.h"
#include "shell/external_job.h"
#include "temp_dir.h"
#include "text_checks.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace reelkeep {
namespace {

using test::ScriptedHost;
using test::TempDir;
using test::WriteFile;

TEST(Launcher, SplitsWordsWithQuotesAndNoShell) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a  ", {"prog", "a"}},
        {R"("/opt/my tools/run" "x y" z)", {"/opt/my tools/run", "x y", "z"}},
        {"sh -c 'echo a; echo b'", {"sh", "-c", "echo a; echo b"}},
        {R"(prog "" end)", {"prog", "", "end"}},
        {"prog $HOME;rm", {"prog", "$HOME;rm"}},
        {"", {}},
    };
    for (const auto& [line, words] : cases) EXPECT_EQ(SplitCommandLine(line), words) << line;
}

TEST(Launcher, OwnDirectoryIsSearchedBeforePath) {
    TempDir dir;
    WriteFile(dir / "ls", "#!/bin/sh\n");
    ::chmod((dir / "ls").c_str(), 0755);
    int result = 0;
    EXPECT_EQ(FindProgram("ls", dir.path(), result), dir / "ls");
    EXPECT_NE(FindProgram("ls", "", result), dir / "ls");
}

TEST(Launcher, FailuresGiveTheirResultAndWarning) {
    TempDir dir;
    WriteFile(dir / "plain.txt", "not a program");
    struct Case {
        std::string command;
        int result;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no-such-program-rk --flag", 2, "The specified file was not found."},
        {dir / "missing-dir/prog", 3, "The specified path was not found."},
        {dir / "absent", 2, "The specified file was not found."},
        {dir / "plain.txt", 11,
         "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartCommand(c.command, ""), c.result) << c.command;
        ScriptedHost host;
        EXPECT_FALSE(RunExternalJob(host, c.command));
        ASSERT_EQ(host.Messages().size(), 1u);
        EXPECT_EQ(host.Messages()[0].text, c.command + ". Error " + c.reason);
        EXPECT_EQ(host.Messages()[0].kind, MessageKind::Warning);
    }
    EXPECT_EQ(LaunchErrorReason(5), "Unknown Error Nr.: 5");
}

// The refusal comes before any start. A started command would be a child of the caller by
// the time the call returns, so the call runs in a process of its own, which then waits for
// all its children: it has none unless the command started (and then it has run to its end).
TEST(Launcher, OverlongCommandLineIsRefused) {
    TempDir dir;
    const std::string marker = dir / "ran";
    const std::string said = dir / "said";
    std::string command = "touch " + marker + " " + std::string(300, 'x');
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        try {
            ScriptedHost host;
            const bool started = RunExternalJob(host, command);
            std::string texts;
            for (const auto& m : host.Messages())
                texts += m.text + "\n";
            WriteFile(said, texts);
            const bool hadChild = ::waitpid(-1, nullptr, 0) > 0;
            ::_exit(started ? 1 : hadChild ? 2 : 0);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: the call said it started the command; 2: it started it; 3: the messages were lost.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> messages = test::LinesOf(test::ReadFile(said));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("longer than 255"), std::string::npos);
    EXPECT_FALSE(FileExists(marker));
}

TEST(Launcher, StartsWithoutWaitingAndPassesArguments) {
    TempDir dir;
    const std::string out = dir / "out.txt";
    const std::string go = dir / "go";
    ScriptedHost host;
    // The command writes only once the test lets it (or after ten seconds, so that a launcher
    // that waits for it comes back and the test fails instead of hanging); the output is
    // renamed into place whole.
    ASSERT_TRUE(RunExternalJob(host, "sh -c 'cd \"$2\" && for i in $(seq 1000); do [ -e go ] && "
                                     "break; sleep 0.01; done; echo \"$0 $1\" > out.part && mv "
                                     "out.part out.txt' one two " +
                                         dir.path()));
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_FALSE(FileExists(out)); // not waited for
    WriteFile(go, "");
    ASSERT_TRUE(test::WaitUntil([&] { return FileExists(out); }));
    EXPECT_EQ(test::ReadFile(out), "one two\n");
}

} // namespace
} // namespace reelkeep
