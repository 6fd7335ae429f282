#include "common/launcher.h"
#include "common/text_file.h"
#include "shell/external_job.h"
#include "scripted_host.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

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

TEST(Launcher, OverlongCommandLineIsRefused) {
    TempDir dir;
    const std::string marker = dir / "ran";
    std::string command = "touch " + marker + " " + std::string(300, 'x');
    ScriptedHost host;
    EXPECT_FALSE(RunExternalJob(host, command));
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_NE(host.Messages()[0].text.find("longer than 255"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(FileExists(marker));
}

TEST(Launcher, StartsWithoutWaitingAndPassesArguments) {
    TempDir dir;
    const std::string out = dir / "out.txt";
    ScriptedHost host;
    ASSERT_TRUE(RunExternalJob(host, "sh -c 'sleep 0.2; echo \"$0 $1\" > " + out + "' one two"));
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_FALSE(FileExists(out)); // not waited for
    for (int i = 0; i < 200 && !FileExists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::ReadFile(out), "one two\n");
}

} // namespace
} // namespace reelkeep
