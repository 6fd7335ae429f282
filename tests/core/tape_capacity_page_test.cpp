#include "tape/tape_capacity_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelkeep {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Page 31h as a drive sends it: 4-byte page header, then parameters 1 to 4 with a 4-byte
// header (code, control byte, length) and a 4-byte big-endian value in MiB.
const Bytes kFullPage = {
    0x31, 0x00, 0x00, 0x20,                         // page code, subpage, page length 32
    0x00, 0x01, 0x40, 0x04, 0x00, 0x00, 0x1F, 0x40, // main partition remaining: 8000
    0x00, 0x02, 0x40, 0x04, 0x00, 0x00, 0x00, 0x07, // alternate partition remaining: 7
    0x00, 0x03, 0x40, 0x04, 0x00, 0x5B, 0x8D, 0x80, // main partition maximum: 6000000
    0x00, 0x04, 0x40, 0x04, 0x00, 0x00, 0x00, 0x09, // alternate partition maximum: 9
};

TEST(TapeCapacityPage, ReadsTheFourCapacities) {
    std::string problem;
    const auto capacity = ParseTapeCapacityPage(kFullPage.data(), kFullPage.size(), problem);
    ASSERT_TRUE(capacity) << problem;
    EXPECT_EQ(capacity->MainRemainingMiB, 8000);
    EXPECT_EQ(capacity->AlternateRemainingMiB, 7);
    EXPECT_EQ(capacity->MainMaximumMiB, 6000000);
    EXPECT_EQ(capacity->AlternateMaximumMiB, 9);

    // Parameters in another order, an unknown one between them, the page-format bits set in
    // byte 0, and a 2-byte value: only codes 1 to 4 count, by their own length.
    const Bytes other = {
        0x71, 0x00, 0x00, 0x14,                         // page length 20
        0x00, 0x03, 0x40, 0x02, 0x12, 0x34,             // main maximum: 4660
        0x80, 0x00, 0x00, 0x02, 0xFF, 0xFF,             // vendor parameter
        0x00, 0x01, 0x40, 0x04, 0x00, 0x00, 0x00, 0x05, // main remaining: 5
        0x00,                                           // padding past the page length
    };
    const auto reordered = ParseTapeCapacityPage(other.data(), other.size(), problem);
    ASSERT_TRUE(reordered) << problem;
    EXPECT_EQ(reordered->MainMaximumMiB, 4660);
    EXPECT_EQ(reordered->MainRemainingMiB, 5);
    EXPECT_EQ(reordered->AlternateMaximumMiB, 0);
}

TEST(TapeCapacityPage, AnswersWithoutTheCapacitiesSayWhy) {
    Bytes cutInParameter3(kFullPage.begin(), kFullPage.begin() + 26);
    Bytes lengthPastAnswer(kFullPage.begin(), kFullPage.begin() + 12); // header still says 32
    Bytes zeroMaximum = kFullPage;
    zeroMaximum[24] = zeroMaximum[25] = zeroMaximum[26] = zeroMaximum[27] = 0;
    Bytes shortLength = kFullPage; // the page length ends before parameter 3
    shortLength[3] = 0x10;
    const struct {
        const char* name;
        Bytes answer;
        const char* problem;
    } cases[] = {
        {"no answer", {}, "the drive's answer to the capacity query is too short"},
        {"short answer",
         {0x31, 0x00, 0x00},
         "the drive's answer to the capacity query is too short"},
        {"supported pages instead",
         {0x00, 0x00, 0x00, 0x02, 0x00, 0x0D},
         "the drive does not report the tape capacity page"},
        {"cut in parameter 3", cutInParameter3,
         "the drive's capacity page lacks the capacity of the main partition"},
        {"cut after parameter 1", lengthPastAnswer,
         "the drive's capacity page lacks the capacity of the main partition"},
        {"page length short", shortLength,
         "the drive's capacity page lacks the capacity of the main partition"},
        {"maximum 0", zeroMaximum, "the drive reports no capacity for this tape"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseTapeCapacityPage(c.answer.data(), c.answer.size(), problem)) << c.name;
        EXPECT_EQ(problem, c.problem) << c.name;
    }
}

TEST(TapeCapacityPage, LogSenseCommandAsksForCurrentCumulativeValues) {
    const std::array<std::uint8_t, 10> expected = {0x4D, 0, 0x71, 0, 0, 0, 0, 0x01, 0x00, 0};
    EXPECT_EQ(LogSenseCommand(kTapeCapacityPage, 256), expected);
}

} // namespace
} // namespace reelkeep
