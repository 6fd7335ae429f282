/*
 * Checks what installing and deleting the service report when the service program cannot be found.
 * The fixture prepares a program on a scripted host and names an otherwise unrelated temporary
 * directory as the program directory, so the search fails there and then in PATH. Both commands
 * must return false and show the command line that could not be run.
 */
#include "scripted_host.h"
#include "service/service_commands.h"
#include "program/startup.h"
#include "systemctl_standin.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

using test::ScriptedHost;
using test::TempDir;

struct ServiceCommandsFixture : ::testing::Test {
    TempDir dir;
    ScriptedHost host;
    test::TestClock clock;
    Program program{host, clock};
    test::SystemctlStandIn manager;
    ServiceCommandSetup setup;
    void SetUp() override {
        PrepareProgram(program, dir.path());
        // A directory without the service program, and none in PATH.
        setup.programDir = dir.path();
    }
};

TEST_F(ServiceCommandsFixture, MissingServiceProgramGivesTheLaunchersWarning) {
    // Limits the search to the system directories, so a service program elsewhere in the tester's
    // PATH is not picked up.
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_FALSE(InstallAndStartService(program, setup));
    const std::vector<std::string> expected = {
        "Be shure, you have uninstalled all older Reelkeep services !!",
        "ReelkeepService2005 /install /silent. Error The specified file was not found.",
        "Reelkeep Service was not started ! "};
    EXPECT_EQ(host.MessageTexts(), expected);
    // Nothing is asked of the manager for a service that was never installed.
    EXPECT_TRUE(manager.Calls().empty());

    manager.SetStates({"inactive"});
    // A host of its own keeps the messages of the installation out of the list compared below.
    ScriptedHost deleteHost;
    Program deleting{deleteHost, clock};
    PrepareProgram(deleting, dir.path());
    EXPECT_FALSE(StopAndDeleteService(deleting, setup));
    EXPECT_EQ(deleteHost.MessageTexts(),
              std::vector<std::string>{
                  "ReelkeepService2005 /uninstall. Error The specified file was not found."});
}

} // namespace
} // namespace reelkeep
