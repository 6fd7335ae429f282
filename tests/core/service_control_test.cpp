#include "service/service_control.h"
#include "systemctl_standin.h"

#include <gtest/gtest.h>

#include <chrono>

namespace reelkeep {
namespace {

using namespace std::chrono_literals;
using test::SystemctlStandIn;

const std::string kUnit = "reelkeepservice.service";

TEST(ServiceControl, StartWaitsForTheStateTheManagerReports) {
    struct Case {
        const char* name;
        std::vector<std::string> states;
        std::chrono::milliseconds bound;
        bool reached;
        std::string reason;
    };
    // The states are the answers to successive is-active questions, and the last one repeats. The
    // single activating of the third row therefore lasts until its bound of 1 second, while failed
    // in the second row ends the wait with a reason of its own instead of a timeout.
    const std::vector<Case> cases = {
        {"comes up", {"activating", "activating", "active"}, 20s, true, ""},
        {"ends at once",
         {"activating", "failed"},
         20s,
         false,
         "the service manager reports the service failed"},
        {"stays pending",
         {"activating"},
         1s,
         false,
         "the service is still activating after 1 second"},
    };
    for (const auto& c : cases) {
        SystemctlStandIn manager;
        manager.SetStates(c.states);
        const ServiceWait wait = StartServiceAndWait(kUnit, c.bound);
        EXPECT_EQ(wait.reached, c.reached) << c.name;
        EXPECT_EQ(wait.reason, c.reason) << c.name;
        // Only the first call is compared, since the number of questions that follow depends on
        // the row.
        EXPECT_EQ(manager.Calls().front(), "--user start " + kUnit) << c.name;
    }
}

TEST(ServiceControl, StartFailsCleanlyWithoutManagerOrAnswer) {
    {
        SystemctlStandIn manager;
        manager.WithoutManager();
        const ServiceWait wait = StartServiceAndWait(kUnit);
        EXPECT_FALSE(wait.reached);
        // The state stays empty because is-active was never asked.
        EXPECT_EQ(wait.state, "");
        EXPECT_EQ(wait.reason, "systemctl --user start " + kUnit +
                                   ": Failed to connect to bus: No medium found");
        // A failed start is not followed by questions about the state.
        EXPECT_EQ(manager.Calls().size(), 1u);
    }
    {
        SystemctlStandIn manager;
        // Holds back the answer to start far beyond the 500 milliseconds allowed below, so the
        // request itself runs out of time, not the wait for a state.
        manager.SetReply("start", "", 0, 30);
        const auto begin = std::chrono::steady_clock::now();
        const ServiceWait wait = StartServiceAndWait(kUnit, 500ms);
        EXPECT_FALSE(wait.reached);
        EXPECT_EQ(wait.reason,
                  "systemctl --user start " + kUnit + ": no answer within 500 milliseconds");
        // The hanging request was killed, not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    }
    {
        test::ScopedEnv missing("REELKEEP_SYSTEMCTL", "/no-such-dir/systemctl");
        const ServiceWait wait = StartServiceAndWait(kUnit);
        EXPECT_FALSE(wait.reached);
        EXPECT_EQ(wait.reason, "systemctl --user start " + kUnit +
                                   ": /no-such-dir/systemctl could not be started: The specified "
                                   "path was not found.");
    }
}

TEST(ServiceControl, StopWaitsUntilStopped) {
    SystemctlStandIn manager;
    // One answer for each question: deactivating keeps the wait going and inactive ends it, which
    // gives the two is-active calls expected after the stop.
    manager.SetStates({"deactivating", "inactive"});
    const ServiceWait wait = StopServiceAndWait(kUnit, 5s);
    EXPECT_TRUE(wait.reached) << wait.reason;
    EXPECT_EQ(wait.state, "inactive");
    EXPECT_EQ(manager.Calls(),
              (std::vector<std::string>{"--user stop " + kUnit, "--user is-active " + kUnit,
                                        "--user is-active " + kUnit}));
}

} // namespace
} // namespace reelkeep
