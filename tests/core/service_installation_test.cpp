#include "cli_runner.h"
#include "common/text_file.h"
#include "service/service_installation.h"
#include "service/service_program.h"
#include "service/service_unit.h"
#include "systemctl_standin.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace reelkeep {
namespace {

using test::SystemctlStandIn;

TEST(ServiceUnit, TextLineByLine) {
    // The path holds a blank, so ExecStart needs the quotes to keep it one word. KillMode=process
    // makes a stop end only the service itself, so a window program it has started goes on
    // running. PartOf and WantedBy tie the service to the graphical session, which the window
    // program needs.
    const std::vector<std::string> expected = {
        "[Unit]",
        "Description=ReelkeepService - starts Reelkeep2005 when it is not running",
        "PartOf=graphical-session.target",
        "After=graphical-session.target",
        "",
        "[Service]",
        "Type=simple",
        "ExecStart=\"/opt/reel keep/ReelkeepService2005\"",
        "Restart=on-failure",
        "RestartSec=10",
        "KillMode=process",
        "",
        "[Install]",
        "WantedBy=graphical-session.target",
    };
    EXPECT_EQ(SplitLines(ServiceUnitText("/opt/reel keep/ReelkeepService2005")), expected);
}

TEST(ServiceUnit, PathIsOneWordThatTheManagerDoesNotExpand) {
    // In a unit file % begins a specifier and $ a variable, so each is doubled to stand for
    // itself: 100% becomes 100%% and $HOME becomes $$HOME. Quotes and backslashes get a backslash,
    // because the whole path stands in quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/ReelkeepService2005", R"("/usr/bin/ReelkeepService2005")"},
        {"/home/a/100%/$HOME/x", R"("/home/a/100%%/$$HOME/x")"},
        {R"(/odd/"quoted"\dir/s)", R"("/odd/\"quoted\"\\dir/s")"},
    };
    for (const auto& [path, word] : cases)
        EXPECT_EQ(UnitCommandWord(path), word) << path;
}

TEST(ServiceArguments, BothSpellingsAndRefusals) {
    struct Case {
        std::vector<std::string> arguments;
        ServiceAction action;
        bool silent;
    };
    // Words with a slash are taken in any case, words with two dashes only in small letters, so
    // /INSTALL installs and --INSTALL is refused. The order does not matter and the two spellings
    // mix. Silent needs an action beside it, two actions exclude each other, and no argument at
    // all means the keep-alive run.
    const std::vector<Case> cases = {
        {{}, ServiceAction::KeepAlive, false},
        {{"/install", "/silent"}, ServiceAction::Install, true},
        {{"/INSTALL"}, ServiceAction::Install, false},
        {{"--silent", "--install"}, ServiceAction::Install, true},
        {{"/uninstall"}, ServiceAction::Uninstall, false},
        {{"--uninstall", "/Silent"}, ServiceAction::Uninstall, true},
        {{"--help"}, ServiceAction::Help, false},
        {{"/install", "/uninstall"}, ServiceAction::Invalid, false},
        {{"/silent"}, ServiceAction::Invalid, true},
        {{"--INSTALL"}, ServiceAction::Invalid, false},
        {{"start"}, ServiceAction::Invalid, false},
    };
    for (const auto& c : cases) {
        const ServiceArguments parsed = ParseServiceArguments(c.arguments);
        // Only a label for failures. The empty row needs its own text, since front() must not be
        // called on an empty vector.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(parsed.action, c.action) << shown;
        // For refused arguments the silent flag has no agreed value, so the one in the row is not
        // compared.
        if (c.action != ServiceAction::Invalid) {
            EXPECT_EQ(parsed.silent, c.silent) << shown;
        }
    }
}

TEST(ServiceInstallation, InstallWritesTheUnitReloadsAndEnables) {
    SystemctlStandIn manager;
    const ServiceOutcome outcome = InstallServiceUnit("/opt/rk/ReelkeepService2005");
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_NE(outcome.message.find(manager.UnitPath()), std::string::npos);
    EXPECT_EQ(test::ReadFile(manager.UnitPath()), ServiceUnitText("/opt/rk/ReelkeepService2005"));
    // The reload must come before enabling, so that the manager knows the new unit. Installing
    // does not start the service, so no start call appears.
    EXPECT_EQ(manager.Calls(), (std::vector<std::string>{"--user daemon-reload",
                                                         "--user enable reelkeepservice.service"}));
    // No file under the .new name may stay behind beside the finished unit.
    EXPECT_FALSE(std::filesystem::exists(manager.UnitPath() + ".new"));

    // A relative path has a meaning only in the caller's current directory, which the manager does
    // not share, so it is refused.
    EXPECT_FALSE(InstallServiceUnit("relative/ReelkeepService2005").ok);
}

TEST(ServiceInstallation, FailuresGiveTheManagersReason) {
    {
        SystemctlStandIn manager;
        manager.WithoutManager();
        const ServiceOutcome outcome = InstallServiceUnit("/opt/rk/ReelkeepService2005");
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.message.find("systemctl --user daemon-reload: Failed to connect to bus"),
                  std::string::npos)
            << outcome.message;
        // Nothing was enabled after the reload failed.
        EXPECT_EQ(manager.Calls(), std::vector<std::string>{"--user daemon-reload"});
    }
    {
        SystemctlStandIn manager;
        // Only enabling fails here. The reload before it succeeds, so the reason must come from
        // the second call.
        manager.SetReply("enable", "Failed to enable unit: Access denied", 1);
        const ServiceOutcome outcome = InstallServiceUnit("/opt/rk/ReelkeepService2005");
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.message.find("Access denied"), std::string::npos) << outcome.message;
    }
}

TEST(ServiceInstallation, UninstallStopsDisablesAndRemoves) {
    SystemctlStandIn manager;
    ASSERT_TRUE(InstallServiceUnit("/opt/rk/ReelkeepService2005").ok);
    // The link enabling makes; a manager that is not there cannot remove it.
    const std::string wants = manager.UnitDir() + "graphical-session.target.wants/";
    std::filesystem::create_directories(wants);
    std::filesystem::create_symlink(manager.UnitPath(), wants + "reelkeepservice.service");
    manager.SetStates({"deactivating", "inactive"});

    const ServiceOutcome outcome = UninstallServiceUnit();
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.message, "ReelkeepService was removed.");
    EXPECT_FALSE(std::filesystem::exists(manager.UnitPath()));
    EXPECT_FALSE(std::filesystem::is_symlink(wants + "reelkeepservice.service"));
    const std::vector<std::string> calls = manager.Calls();
    // The first two calls belong to the installation above. The service is stopped and seen to be
    // inactive before it is disabled, and the reload comes last so that the manager forgets the
    // unit.
    const std::vector<std::string> expected = {"--user daemon-reload",
                                               "--user enable reelkeepservice.service",
                                               "--user stop reelkeepservice.service",
                                               "--user is-active reelkeepservice.service",
                                               "--user is-active reelkeepservice.service",
                                               "--user disable reelkeepservice.service",
                                               "--user daemon-reload"};
    EXPECT_EQ(calls, expected);

    // With the unit file gone, a second uninstall reports that nothing is installed instead of
    // succeeding quietly.
    const ServiceOutcome again = UninstallServiceUnit();
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.message.find("ReelkeepService is not installed"), std::string::npos);
}

TEST(ServiceInstallation, UninstallKeepsTheUnitOfARunningServiceAndRemovesItWithoutManager) {
    SystemctlStandIn manager;
    ASSERT_TRUE(InstallServiceUnit("/opt/rk/ReelkeepService2005").ok);
    // The stop is refused and the state remains active, so the service is known to be running and
    // its unit must stay. Otherwise a running service would be left without the file that
    // describes it.
    manager.SetReply("stop", "Job for reelkeepservice.service canceled.", 1);
    manager.SetStates({"active"});
    const ServiceOutcome refused = UninstallServiceUnit();
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("still running"), std::string::npos) << refused.message;
    EXPECT_TRUE(std::filesystem::exists(manager.UnitPath()));

    // Without a manager nothing runs: the unit goes, and the message says what was not reached.
    manager.WithoutManager();
    // Works on the unit the refused attempt left in place. Here an unreachable manager is no
    // failure, unlike during installation: ok is true and the message only carries the reason.
    const ServiceOutcome removed = UninstallServiceUnit();
    EXPECT_TRUE(removed.ok) << removed.message;
    EXPECT_FALSE(std::filesystem::exists(manager.UnitPath()));
    EXPECT_NE(removed.message.find("Failed to connect to bus"), std::string::npos);
}

// The program path is quoted for the shell, so a blank in the build directory does no harm, while
// the arguments stay unquoted to be split into words. Standard error is joined to the output, so
// the tests see both in one text.
test::CliRun RunServiceProgram(const std::string& arguments) {
    return test::RunShellCommand(std::string("'") + REELKEEP_BIN_DIR + "/ReelkeepService2005' " +
                                 arguments + " 2>&1");
}

TEST(ServiceProgram, InstallAndUninstallCommandLines) {
    SystemctlStandIn manager;
    const test::CliRun silent = RunServiceProgram("/install /silent");
    EXPECT_EQ(silent.status, 0) << silent.output;
    EXPECT_EQ(silent.output, "");
    // The unit names the program that installed it.
    EXPECT_EQ(test::ReadFile(manager.UnitPath()),
              ServiceUnitText(std::filesystem::canonical(std::string(REELKEEP_BIN_DIR) +
                                                         "/ReelkeepService2005")));

    // The unit from the silent run is still there, so this also shows that installing over an
    // existing one succeeds.
    const test::CliRun loud = RunServiceProgram("--install");
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.output.find("ReelkeepService was installed"), std::string::npos) << loud.output;

    manager.SetStates({"inactive"});
    const test::CliRun removed = RunServiceProgram("/uninstall");
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.output, "ReelkeepService was removed.\n");

    // Silent drops the message of a success only. A failure is still printed and ends with 1.
    const test::CliRun missing = RunServiceProgram("--uninstall --silent");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("is not installed"), std::string::npos);

    manager.WithoutManager();
    const test::CliRun down = RunServiceProgram("/install /silent");
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.output.find("Failed to connect to bus"), std::string::npos) << down.output;

    // Arguments that are not understood end with 2, which sets them apart from an action that was
    // tried and failed with 1.
    const test::CliRun wrong = RunServiceProgram("/start");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("Unknown argument: /start"), std::string::npos);
}

} // namespace
} // namespace reelkeep
