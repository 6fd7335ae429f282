// Another backup set on a tape is overwritten only when someone said so or the rules allow it:
// at a tape change, before the first tape of a new set, and before "tape format" and "tape
// erase". Run through the command-line program, at a terminal and without one.
#include "cli_runner.h"
#include "cli_terminal.h"
#include "tape/autoloader.h"
#include "tape/virtual_drive.h"
#include "tape_stream_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelkeep {
namespace {

using test::CliRun;
using test::Has;
using test::ReadFile;
using test::TempDir;

// Cartridges of 16 blocks: data blocks 1 to 5 on each, so the new set's file of seven blocks
// fills two tapes while the old set's few small files stay on one.
constexpr std::int64_t kCartridgeBlocks = 16;

struct Magazine {
    TempDir home;
    VirtualDrive drive{home / "vtape/"};
    const std::vector<std::pair<std::string, std::string>> oldFiles = {
        {"a.txt", "first file of the old set\n"},
        {"b.txt", "second\n"},
        {"c.bin", test::Pattern(40000, 3)},
    };

    explicit Magazine(int cartridges) {
        drive.EnsureCreated(cartridges);
        VirtualDriveSettings settings = drive.ReadSettings();
        settings.Capacity = kCartridgeBlocks * kTapeBlockSize;
        drive.WriteSettings(settings);
        std::filesystem::create_directories(home / "old");
        for (const auto& [name, data] : oldFiles)
            test::WriteFile(home / "old/" + name, data);
        std::filesystem::create_directories(home / "new");
        test::WriteFile(home / "new/big.bin", test::Pattern(7 * kTapeBlockSize, 1));
        test::WriteFile(home / "new/small.txt", "new\n");
    }

    CliRun Cli(const std::string& arguments) { return test::RunReelkeep(home.path(), arguments); }

    std::string Job(const std::string& name, const std::string& directory, int keepDays) {
        const std::string path = home / name;
        test::WriteFile(path, "[Backup_files]\nPath0=" + home / directory +
                                  "/\n[Options]\nShort Protocoll=0\nKeep sets for days=" +
                                  std::to_string(keepDays) + "\n");
        return path;
    }

    // The old set, written unattended onto `cartridge`.
    void WriteOldSet(const std::string& cartridge) {
        drive.Load(cartridge);
        const CliRun run = Cli("--yes backup '" + Job("old.job", "old", 0) + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_EQ(drive.ReadStatus().Loaded, cartridge) << run.output;
    }

    // Restores the old set from `cartridge` and compares every file.
    void ExpectOldSetRestores(const std::string& cartridge) {
        drive.Load(cartridge);
        const std::string target = home / "restored/";
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        const CliRun run =
            Cli("restore --overwrite ever --to '" + target + "' '" + home / "old/" + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        for (const auto& [name, data] : oldFiles)
            EXPECT_EQ(ReadFile(target + (home / "old/" + name).substr(1)), data) << name;
    }

    // Block 0 of `cartridge`; nothing when it is blank.
    std::optional<TTapeDescription> Description(const std::string& cartridge) {
        for (const CartridgeInfo& info : drive.List())
            if (info.Name == cartridge) return CartridgeDescription(drive, info);
        return std::nullopt;
    }
};

// The new set's backup at a terminal: each step waits for a text, then types an answer.
CliRun BackupAtTerminal(Magazine& m, const std::string& job,
                        const std::vector<std::pair<std::string, std::string>>& dialog) {
    int terminal = -1;
    const pid_t child = test::StartOnTerminal(terminal, m.home.path(), {"backup", job});
    CliRun run;
    if (child < 0) return run;
    for (const auto& [prompt, answer] : dialog) {
        std::string seen;
        const bool shown = test::ReadUntil(terminal, seen, prompt);
        run.output += seen;
        if (!shown) {
            run.output += "\n[missing prompt: " + prompt + "]";
            break;
        }
        [[maybe_unused]] const ssize_t n = ::write(terminal, answer.data(), answer.size());
    }
    run.output += test::ReadToEnd(terminal);
    const int status = test::WaitForExit(child);
    ::close(terminal);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

constexpr const char* kTapePrompt = "Ctrl+C cancels";
constexpr const char* kQuestion = "The inserted tape holds tape 1 of the tape set \"Tape\" from ";
constexpr const char* kOverwriteAsked = "Overwrite it? [y/N]";

struct BackupRow {
    const char* name;
    int cartridges;
    const char* oldOn; // the new set always begins with tape1 loaded
    int keepDays;      // the new job's "Keep sets for days"
    bool atTerminal;   // else --yes without a terminal
    std::vector<std::pair<std::string, std::string>> dialog;
    int status;
    std::vector<std::string> said; // in the output
    bool overwritten;              // the old set's cartridge was overwritten
};

void PrintTo(const BackupRow& row, std::ostream* out) {
    *out << row.name;
}

class OtherSetOnTape : public ::testing::TestWithParam<BackupRow> {};

TEST_P(OtherSetOnTape, IsOverwrittenOnlyWhenAllowed) {
    const BackupRow& row = GetParam();
    Magazine m(row.cartridges);
    m.WriteOldSet(row.oldOn);
    m.drive.Load("tape1");
    const std::string job = m.Job("new.job", "new", row.keepDays);
    const CliRun run =
        row.atTerminal ? BackupAtTerminal(m, job, row.dialog) : m.Cli("--yes backup '" + job + "'");

    EXPECT_EQ(run.status, row.status) << run.output;
    for (const std::string& text : row.said)
        EXPECT_TRUE(Has(run, text)) << text << "\n" << run.output;
    EXPECT_EQ(Has(run, "Overwritten: tape 1 of the tape set \"Tape\" from "), row.overwritten)
        << run.output;
    if (row.overwritten) {
        const auto now = m.Description(row.oldOn);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->TapeNumber(), 2); // now the new set's second tape
    } else
        m.ExpectOldSetRestores(row.oldOn);
}

const BackupRow kBackupRows[] = {
    {"at a tape change Enter answers No, and the run ends at the next prompt",
     3,
     "tape2",
     0,
     true,
     {{kOverwriteAsked, "\n"}, {kTapePrompt, "\x04"}},
     1,
     {kQuestion, "Not overwritten: tape 1 of the tape set"},
     false},
    {"at a tape change n leaves the set, and the next cartridge takes the tape",
     3,
     "tape2",
     0,
     true,
     {{kOverwriteAsked, "n\n"}, {kTapePrompt, "\n"}},
     0,
     {"Not overwritten: tape 1 of the tape set", "Backup finished at: "},
     false},
    {"at a tape change y overwrites, and the protocol names the set",
     3,
     "tape2",
     0,
     true,
     {{kOverwriteAsked, "y\n"}},
     0,
     {kQuestion},
     true},
    {"unattended, the only other cartridge is younger than Keep sets for days",
     2,
     "tape2",
     14,
     false,
     {},
     1,
     {"No cartridge may be overwritten: every cartridge in the magazine holds a tape of the set "
      "being written or holds a tape set younger than 14 days (\"Keep sets for days\").",
      "The files saved so far on tape 1 can be read with"},
     false},
    {"unattended, a blank cartridge goes before an old set",
     3,
     "tape2",
     0,
     false,
     {},
     0,
     {"Autoloader: cartridge tape3 (blank) loaded to be written"},
     false},
    {"unattended without age limit, the old set is the one left to overwrite",
     2,
     "tape2",
     0,
     false,
     {},
     0,
     {"Autoloader: cartridge tape2 (holding tape 1 of the tape set"},
     true},
    {"at a terminal the first tape is asked for, and Enter begins no backup",
     2,
     "tape1",
     0,
     true,
     {{kOverwriteAsked, "\n"}},
     1,
     {kQuestion, "Not overwritten: tape 1 of the tape set"},
     false},
    {"unattended, a first tape younger than Keep sets for days gives way to a blank one",
     3,
     "tape1",
     14,
     false,
     {},
     0,
     {"Autoloader: cartridge tape2 (blank) loaded to be written"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Backup, OtherSetOnTape, ::testing::ValuesIn(kBackupRows));

// Without a terminal a run has nobody to ask: only --yes lets it give up another set.
TEST(OtherSetOnTape, WithoutATerminalOrYesTheFirstTapeIsNotOverwritten) {
    Magazine m(2);
    m.WriteOldSet("tape1");
    m.drive.Load("tape1");
    const CliRun run = m.Cli("backup '" + m.Job("new.job", "new", 0) + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Has(run, "use --yes")) << run.output;
    EXPECT_TRUE(Has(run, "Not overwritten: tape 1 of the tape set")) << run.output;
    EXPECT_FALSE(Has(run, "Overwritten: tape 1")) << run.output;
    m.ExpectOldSetRestores("tape1");
}

// A write-protected cartridge takes nothing: no word of an overwritten set, and a failure.
TEST(OtherSetOnTape, WriteProtectedFirstTapeIsNotReportedOverwritten) {
    Magazine m(2);
    m.WriteOldSet("tape1");
    m.drive.SetCartridgeProtected("tape1", true);
    const CliRun run = m.Cli("--yes backup '" + m.Job("new.job", "new", 0) + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(Has(run, "Overwritten:")) << run.output;
    m.drive.SetCartridgeProtected("tape1", false);
    m.ExpectOldSetRestores("tape1");
}

// "tape format", "tape erase" and "tape zerofill" destroy a set only with a Yes: without a
// terminal that is --yes; a blank tape needs none.
TEST(OtherSetOnTape, FormatAndEraseNeedAYesForATapeWithASet) {
    for (const std::string command : {"format", "erase", "zerofill"}) {
        SCOPED_TRACE(command);
        Magazine m(2);
        m.WriteOldSet("tape1");
        m.drive.Load("tape1");
        const CliRun refused = m.Cli("tape " + command);
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_TRUE(Has(refused, "The inserted tape holds tape 1 of the tape set \"Tape\""))
            << refused.output;
        EXPECT_TRUE(Has(refused, "use --yes")) << refused.output;
        m.ExpectOldSetRestores("tape1");
        if (command == "zerofill") continue; // the refusal is the point; filling takes long

        m.drive.Load("tape1"); // an erase works from where the tape stands: block 0
        const CliRun done = m.Cli("--yes tape " + command);
        EXPECT_EQ(done.status, 0) << done.output;
        const auto now = m.Description("tape1");
        if (command == "format") {
            ASSERT_TRUE(now);
            EXPECT_EQ(now->DescriptionText(), "Empty Tape ");
        } else {
            EXPECT_FALSE(now); // erased from block 0 on
        }

        m.drive.Load("tape2");
        const CliRun blank = m.Cli("tape " + command);
        EXPECT_EQ(blank.status, 0) << blank.output;
    }
}

} // namespace
} // namespace reelkeep
