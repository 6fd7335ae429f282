#include "cli_runner.h"
#include "systemctl_standin.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace reelkeep {
namespace {

using test::Has;
using test::RunReelkeep;

TEST(ServiceCli, InstallStatusUninstall) {
    test::TempDir home;
    test::SystemctlStandIn manager;

    const test::CliRun install = RunReelkeep(home.path(), "service install");
    EXPECT_EQ(install.status, 0) << install.output;
    EXPECT_TRUE(Has(install, "Be shure, you have uninstalled all older Reelkeep services !!"));
    EXPECT_TRUE(Has(install, "Reelkeep Service was started !"));
    EXPECT_TRUE(std::filesystem::exists(manager.UnitPath()));

    const test::CliRun status = RunReelkeep(home.path(), "service status");
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(Has(status, "Unit file: " + manager.UnitPath() + "\n")) << status.output;
    EXPECT_TRUE(Has(status, "State:     active"));

    manager.SetStates({"inactive"});
    const test::CliRun uninstall = RunReelkeep(home.path(), "service uninstall");
    EXPECT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_TRUE(Has(uninstall, "ReelkeepService was removed."));
    EXPECT_FALSE(std::filesystem::exists(manager.UnitPath()));

    const test::CliRun after = RunReelkeep(home.path(), "service status");
    // Status ends with 1 once no unit is installed, so a script can tell without reading the text.
    EXPECT_EQ(after.status, 1);
    EXPECT_TRUE(Has(after, "(not installed)"));
    EXPECT_TRUE(Has(after, "State:     inactive"));
}

TEST(ServiceCli, InstallWithoutManagerSaysWhy) {
    test::TempDir home;
    test::SystemctlStandIn manager;
    manager.WithoutManager();
    const test::CliRun install = RunReelkeep(home.path(), "service install");
    EXPECT_EQ(install.status, 1);
    EXPECT_TRUE(Has(install, "Reelkeep Service was not started ! \n")) << install.output;
    // The unit file is written before the manager is first asked, so the message reports it as
    // written although the command fails.
    EXPECT_TRUE(Has(install, "Reelkeep Service was not installed: The service unit was written"));
    EXPECT_TRUE(Has(install, "Failed to connect to bus: No medium found"));
    // The reason is kept in the protocol as well.
    EXPECT_NE(test::ReadFile(home / "rk_backup.log").find("Failed to connect to bus"),
              std::string::npos);
}

} // namespace
} // namespace reelkeep
