#include "scripted_host.h"
#include "shell/busy_state.h"
#include "test_clock.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

using test::ScriptedHost;
using test::TestClock;

struct BusyFixture : ::testing::Test {
    ScriptedHost host;
    TestClock clock;
    Program program{host, clock};
};

TEST_F(BusyFixture, BusyStateDisablesBothSetsAndShowsCancelButtons) {
    EnterBusyState(program);
    for (auto name : ListControls())
        EXPECT_FALSE(host.IsEnabled(std::string(name))) << name;
    for (auto name : JobControls())
        EXPECT_FALSE(host.IsEnabled(std::string(name))) << name;
    for (auto name : CancelButtons())
        EXPECT_TRUE(host.IsVisible(std::string(name))) << name;
    // Not in any set: usable during a run.
    for (auto name : {"TreeView1", "Memo2", "BitBtn18", "BitBtn19", "Memo4", "reMessageText",
                      "BitBtn20", "BitBtn21"})
        EXPECT_TRUE(host.IsEnabled(name)) << name;

    LeaveBusyState(program);
    for (auto name : ListControls())
        EXPECT_TRUE(host.IsEnabled(std::string(name))) << name;
    for (auto name : JobControls())
        EXPECT_TRUE(host.IsEnabled(std::string(name))) << name;
    for (auto name : CancelButtons())
        EXPECT_FALSE(host.IsVisible(std::string(name))) << name;
}

TEST_F(BusyFixture, ControlSetsNameTheSpecControls) {
    const std::vector<std::string_view> lists(ListControls().begin(), ListControls().end());
    EXPECT_EQ(lists.size(), 14u);
    EXPECT_NE(std::find(lists.begin(), lists.end(), "Memo5"), lists.end());
    EXPECT_NE(std::find(lists.begin(), lists.end(), "RadioGroup1"), lists.end());
    const std::vector<std::string_view> jobs(JobControls().begin(), JobControls().end());
    EXPECT_EQ(jobs.size(), 41u);
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "ePassword"), jobs.end());
    // Options a run reads at its start stay as they were while it runs.
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "KeepSetsForDays"), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "AllowPlainLogin"), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "NameCodePage"), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "UndoClear"), jobs.end());
    EXPECT_EQ(std::find(jobs.begin(), jobs.end(), "Memo5"), jobs.end());
}

TEST_F(BusyFixture, LockedListsAreOpenedByAnyLeaveBusyState) {
    LockLists(program);
    EXPECT_FALSE(host.IsEnabled("Memo5"));
    EXPECT_TRUE(host.IsEnabled("BitBtn1"));
    EnterBusyState(program);
    EnterBusyState(program); // nested runs switch the same controls again
    LeaveBusyState(program);
    EXPECT_TRUE(host.IsEnabled("Memo5"));
    EXPECT_TRUE(host.IsEnabled("BitBtn1"));
}

TEST_F(BusyFixture, CancelAsksAndSetsFlagOnlyOnYes) {
    host.QueueAnswer(Answer::No);
    AskToCancelRun(program);
    EXPECT_FALSE(program.state.CancelFlag);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].text, "Do you want to cancel this operation?");
    EXPECT_EQ(host.Messages()[0].kind, MessageKind::Confirmation);
    EXPECT_EQ(host.Messages()[0].buttons, Buttons::YesNo);

    host.QueueAnswer(Answer::Yes);
    AskToCancelRun(program);
    EXPECT_TRUE(program.state.CancelFlag);
    ASSERT_EQ(host.Messages().size(), 3u);
    EXPECT_EQ(host.Messages()[2].text, "canceld.");
    EXPECT_EQ(host.Messages()[2].kind, MessageKind::Information);
}

} // namespace
} // namespace reelkeep
