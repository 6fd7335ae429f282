#include "restore/restore_plan.h"
#include "tape/tape_state.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

TTapePosition At(std::int64_t block, std::uint32_t offset) {
    return {offset, 0, block};
}

StoredRecordEnds Ends(const std::vector<TTapePosition>& ends) {
    StoredRecordEnds records;
    for (std::size_t i = 0; i < ends.size(); ++i)
        records.push_back({"/f" + std::to_string(i), ends[i]});
    return records;
}

TEST(RestorePlan, RecordsStartWhereTheOneBeforeEndedAndALowerPositionIsTheNextTape) {
    // The second record runs across the tape change, the third starts on tape 2, the fourth
    // starts in the last block of tape 2 and ends on tape 3.
    const auto ends = Ends({At(3, 100), At(2, 500), At(9, 32768), At(1, 40)});
    const auto places = PlaceRecords(ends);
    ASSERT_TRUE(places);
    ASSERT_EQ(places->size(), 4u);
    const std::vector<int> tapes = {1, 1, 2, 2};
    const std::vector<TTapePosition> starts = {At(1, 0), At(3, 100), At(2, 500), At(9, 32768)};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*places)[i].tape, tapes[i]) << i;
        EXPECT_EQ((*places)[i].start, starts[i]) << i;
    }
}

TEST(RestorePlan, PositionsTheStreamCannotHoldAreRefused) {
    for (const auto& ends :
         std::vector<std::vector<TTapePosition>>{{At(0, 300)}, // block 0 holds the tape description
                                                 {At(2, 32769)},         // past the block
                                                 {At(2, 10), At(2, 10)}, // a record of no bytes
                                                 {At(-4, 10)}}) {
        EXPECT_FALSE(PlaceRecords(Ends(ends)));
    }
}

TEST(RestorePlan, RunsReadThroughSmallGapsAndSeekOverLargeOnesAndToOtherTapes) {
    // Records of 100 blocks each on tape 1, one across the change, then tape 2.
    std::vector<TTapePosition> ends;
    for (int i = 1; i <= 5; ++i)
        ends.push_back(At(1 + 100 * i, 0));
    ends.push_back(At(50, 0));  // 5: across the change
    ends.push_back(At(60, 0));  // 6: on tape 2
    ends.push_back(At(400, 0)); // 7
    ends.push_back(At(410, 0)); // 8
    const auto records = Ends(ends);
    const auto places = PlaceRecords(records);
    ASSERT_TRUE(places);

    struct Case {
        std::vector<int> selected;
        std::int64_t gap;
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        std::vector<int> tapes;
    } cases[] = {
        {{}, 256, {}, {}},
        {{0, 2}, 256, {{0, 2}}, {1}},            // 100 blocks apart: read through
        {{0, 2}, 50, {{0, 0}, {2, 2}}, {1}},     // seek over the gap
        {{0, 4}, 256, {{0, 0}, {4, 4}}, {1}},    // 300 blocks apart
        {{4, 5, 6}, 256, {{4, 6}}, {1}},         // the record across the change leads on
        {{3, 6}, 256, {{3, 3}, {6, 6}}, {1, 2}}, // another tape is a seek
        {{5, 6}, 256, {{5, 6}}, {1}},
        {{6, 8}, 256, {{6, 6}, {8, 8}}, {2}}, // 340 blocks apart on tape 2
    };
    for (const Case& c : cases) {
        std::vector<bool> selected(places->size());
        for (int i : c.selected)
            selected[i] = true;
        const auto runs = PlanRuns(*places, selected, c.gap);
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const RecordRun& run : runs) {
            got.emplace_back(run.first, run.last);
            EXPECT_EQ(run.start, (*places)[run.first].start);
            EXPECT_EQ(run.tape, (*places)[run.first].tape);
        }
        EXPECT_EQ(got, c.runs) << ::testing::PrintToString(c.selected);
        EXPECT_EQ(TapesOfRuns(runs), c.tapes) << ::testing::PrintToString(c.selected);
    }
}

TEST(RestorePlan, TheReadersPositionInTheWritersTerms) {
    EXPECT_EQ(WrittenPosition(At(8, 300), 40), At(7, 300));
    // Just after a tape change the buffer holds the last block of the tape before.
    EXPECT_EQ(WrittenPosition(At(1, 300), 40), At(39, 300));
}

} // namespace
} // namespace reelkeep
