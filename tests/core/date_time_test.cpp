#include "common/date_time.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace reelkeep {
namespace {

// Sets the process's time zone for one test and puts the old one back.
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) : zone_("TZ", zone) { ::tzset(); }

  private:
    // Destroyed after `zone_`: the library takes up the old zone once it is back.
    struct TakeUpZoneAtEnd {
        ~TakeUpZoneAtEnd() { ::tzset(); }
    } takeUpZone_;
    test::ScopedEnv zone_;
};

// The conversion of a local date to Unix time gives what mktime gives, also on both sides of
// a change to and from summer time, in zones that move by an hour, by half an hour, or not.
TEST(DateTime, UnixTimeOfMatchesMktimeAroundEveryOffsetChange) {
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/Sao_Paulo",
                             "CET-1CEST,M3.5.0,M10.5.0/3", "UTC"}) {
        SCOPED_TRACE(zone);
        ZoneScope scope(zone);
        const TDateTime first = DateTimeFromLocal(2017, 1, 1, 0, 0, 0, 0);
        int differences = 0;
        for (TDateTime value = first; value < first + 2 * 366; value += 1.0 / 96) {
            std::tm tm = LocalTimeOf(value);
            const std::time_t expected = std::mktime(&tm);
            if (UnixTimeOf(value) != expected && ++differences < 5)
                ADD_FAILURE() << FormatDateTime(value);
        }
        EXPECT_EQ(differences, 0);
    }
}

} // namespace
} // namespace reelkeep
