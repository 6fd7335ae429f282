/*
 * Checks that the shown items have distinct, non-empty names and that weekday numbers 1 to 7 lead
 * to the right boxes.
 */
#include "common/errors.h"
#include "shell/shown_item.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace reelkeep {
namespace {

TEST(ShownItem, EveryItemHasItsOwnName) {
    std::set<std::string_view> names;
    for (Shown item : AllShown()) {
        const std::string_view name = ShownName(item);
        EXPECT_FALSE(name.empty()) << static_cast<int>(item);
        // The second member of insert's result is false for a name already in the set, so two
        // items sharing a name fail here.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kShownCount));
    EXPECT_EQ(ShownName(Shown::StatusLine), "StatusLine");
    EXPECT_EQ(ShownName(Shown::ProtocolLog), "ProtocolLog");
    EXPECT_EQ(ShownName(Shown::MailBody), "MailBody");
    EXPECT_EQ(ShownName(Shown::UpdateOfferedVersion), "UpdateOfferedVersion");
}

TEST(ShownItem, WeekdayBoxesRunMondayToSunday) {
    EXPECT_EQ(WeekdayBox(1), Shown::MondayBox);
    EXPECT_EQ(WeekdayBox(3), Shown::WednesdayBox);
    EXPECT_EQ(WeekdayBox(7), Shown::SundayBox);
    EXPECT_EQ(ShownName(WeekdayBox(6)), "SaturdayBox");
    // Both neighbours of the range and a negative number must throw instead of reaching some other
    // control.
    for (int day : {0, 8, -1})
        EXPECT_THROW(WeekdayBox(day), RunError) << day;
}

} // namespace
} // namespace reelkeep
