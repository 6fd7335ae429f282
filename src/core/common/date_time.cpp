#include "common/date_time.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace reelkeep {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

std::string Format(TDateTime value, const char* pattern) {
    std::tm tm = LocalTimeOf(value);
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

} // namespace

TDateTime DateTimeFromLocal(int year, int month, int day, int hour, int minute, int second,
                            int millisecond) {
    const double days = static_cast<double>(DaysFromCivil(year, month, day)) + kUnixEpochDays;
    return days + (hour * 3600.0 + minute * 60.0 + second + millisecond / 1000.0) / kSecondsPerDay;
}

TDateTime DateTimeFromUnix(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return DateTimeFromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                             tm.tm_sec, static_cast<int>(ms % 1000));
}

std::tm LocalTimeOf(TDateTime value) {
    // A date from outside (a tape, a job file) may be anything; what no calendar shows is
    // taken as the nearest date that is, so the conversion below stays defined.
    if (std::isnan(value)) value = 0.0;
    value = std::clamp(value, kFirstDate, kLastDate);
    // Split into whole local seconds since 1970 read as UTC fields: the date value is local.
    const double secondsLocal = std::floor((value - kUnixEpochDays) * kSecondsPerDay + 0.5);
    std::time_t t = static_cast<std::time_t>(secondsLocal);
    std::tm tm{};
    gmtime_r(&t, &tm);
    tm.tm_isdst = -1;
    return tm;
}

std::time_t UnixTimeOf(TDateTime value) {
    std::tm tm = LocalTimeOf(value);
    // mktime looks at the zone file again on every call (a restore converts a date per
    // file); where the offset is the same a day either side, the time follows from the offset
    // alone. Near a change of offset mktime decides, as it always did.
    const auto offsetAt = [](std::time_t t) {
        std::tm local{};
        return localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : LONG_MIN;
    };
    std::tm asUtc = tm;
    const std::time_t fields = timegm(&asUtc); // the local fields read as UTC
    const long offset = offsetAt(fields);
    const std::time_t guess = fields - offset;
    if (offset != LONG_MIN && offsetAt(guess) == offset && offsetAt(guess - 86400) == offset &&
        offsetAt(guess + 86400) == offset)
        return guess;
    return std::mktime(&tm);
}

int DayOfWeek(TDateTime value) {
    // 30 December 1899 was a Saturday.
    const long long days = static_cast<long long>(std::floor(value));
    long long r = (days + 6) % 7; // 0 = Sunday
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

std::string FormatLongTime(TDateTime value) {
    return Format(value, "%X");
}
std::string FormatDateTime(TDateTime value) {
    return Format(value, "%x %X");
}

} // namespace reelkeep
