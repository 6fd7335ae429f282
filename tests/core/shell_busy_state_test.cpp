/*
 * Checks how entering and leaving the busy state switches the shell's controls, and how a cancel
 * request gets from a question box to the run state. The shell functions act on program.host, and
 * the tests then ask the fixture's own host what is enabled, visible or was shown as a message.
 * The control sets come from the shell itself, so the loops follow a change to them, while one
 * test pins their sizes and some of their members. Enter and leave are used as a pair, and a
 * single leave also undoes LockLists.
 */
#include "scripted_host.h"
#include "shell/busy_state.h"
#include "shell/program.h"
#include "test_clock.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

using test::ScriptedHost;
using test::TestClock;

struct BusyFixture : ::testing::Test {
    ScriptedHost host;
    TestClock clock;
    // Built from host and clock, so it must stay declared after them: members are constructed in
    // declaration order and destroyed in reverse.
    Program program{host, clock};
};

TEST_F(BusyFixture, BusyStateDisablesBothSetsAndShowsCancelButtons) {
    EnterBusyState(program.host);
    for (Shown item : ListControls())
        EXPECT_FALSE(host.IsEnabled(item)) << ShownName(item);
    for (Shown item : JobControls())
        EXPECT_FALSE(host.IsEnabled(item)) << ShownName(item);
    for (Shown item : CancelButtons())
        EXPECT_TRUE(host.IsVisible(item)) << ShownName(item);
    // Not in any set: usable during a run.
    for (Shown item : {Shown::RestoreTree, Shown::ProtocolLog, Shown::LoadProtocolButton,
                       Shown::ClearProtocolButton, Shown::VerifyReport, Shown::MailBody,
                       Shown::ClearMailButton, Shown::SendMailButton})
        EXPECT_TRUE(host.IsEnabled(item)) << ShownName(item);

    // Leaving has to undo the whole switch: both sets are enabled again and the cancel buttons are
    // hidden.
    LeaveBusyState(program.host);
    for (Shown item : ListControls())
        EXPECT_TRUE(host.IsEnabled(item)) << ShownName(item);
    for (Shown item : JobControls())
        EXPECT_TRUE(host.IsEnabled(item)) << ShownName(item);
    for (Shown item : CancelButtons())
        EXPECT_FALSE(host.IsVisible(item)) << ShownName(item);
}

TEST_F(BusyFixture, ControlSetsNameTheirControls) {
    const std::vector<Shown> lists(ListControls().begin(), ListControls().end());
    // The exact counts make this test fail when a control is added to or dropped from a set, so a
    // change to a set has to be repeated here.
    EXPECT_EQ(lists.size(), 14u);
    EXPECT_NE(std::find(lists.begin(), lists.end(), Shown::IncludeList), lists.end());
    EXPECT_NE(std::find(lists.begin(), lists.end(), Shown::RestoreOptions), lists.end());
    const std::vector<Shown> jobs(JobControls().begin(), JobControls().end());
    EXPECT_EQ(jobs.size(), 48u);
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::MailPassword), jobs.end());
    // Options a run reads at its start stay as they were while it runs.
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::KeepSetsForDays), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::AllowPlainLogin), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::NameCodePage), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::BackupLevel), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::RestoreAsOfButton), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::Passphrase), jobs.end());
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), Shown::UndoClear), jobs.end());
    // IncludeList belongs to the list set alone, which lets LockLists disable it while the start
    // button stays usable.
    EXPECT_EQ(std::find(jobs.begin(), jobs.end(), Shown::IncludeList), jobs.end());
}

TEST_F(BusyFixture, LockedListsAreOpenedByAnyLeaveBusyState) {
    LockLists(program.host);
    EXPECT_FALSE(host.IsEnabled(Shown::IncludeList));
    EXPECT_TRUE(host.IsEnabled(Shown::StartBackupButton));
    EnterBusyState(program.host);
    EnterBusyState(program.host); // nested runs switch the same controls again
    // One leave answers two enters and the earlier LockLists. The switches are not counted, so the
    // end of an inner run already opens the controls.
    LeaveBusyState(program.host);
    EXPECT_TRUE(host.IsEnabled(Shown::IncludeList));
    EXPECT_TRUE(host.IsEnabled(Shown::StartBackupButton));
}

TEST_F(BusyFixture, CancelAsksAndSetsFlagOnlyOnYes) {
    // The answer has to be queued before the call, because the question is asked and answered
    // inside AskToCancelRun.
    host.QueueAnswer(Answer::No);
    AskToCancelRun(program.host, program.state);
    EXPECT_FALSE(program.state.CancelFlag);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].text, "Do you want to cancel this operation?");
    EXPECT_EQ(host.Messages()[0].kind, MessageKind::Confirmation);
    EXPECT_EQ(host.Messages()[0].buttons, Buttons::YesNo);

    host.QueueAnswer(Answer::Yes);
    AskToCancelRun(program.host, program.state);
    EXPECT_TRUE(program.state.CancelFlag);
    // Messages add up over the test: the question answered with No, the question answered with
    // Yes, then the notice at index 2. The No round therefore added nothing beyond its question.
    ASSERT_EQ(host.Messages().size(), 3u);
    EXPECT_EQ(host.Messages()[2].text, "canceld.");
    EXPECT_EQ(host.Messages()[2].kind, MessageKind::Information);
}

} // namespace
} // namespace reelkeep
