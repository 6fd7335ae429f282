#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace reelkeep {

// Dates are doubles: days since 30 December 1899, local time; the fraction is the time of day.
using TDateTime = double;

// The dates the conversions handle: 1 January 100 to 31 December 9999, 23:59:59.
inline constexpr TDateTime kFirstDate = -657434.0;
inline constexpr TDateTime kLastDate = 2958465.99998;

// The dates a file gets: 1 January 1900 to 31 December 2200, 23:59:59 (the system clock counts
// nanoseconds in 64 bits, from 1677 to 2262).
inline constexpr TDateTime kFirstFileDate = 2.0;
inline constexpr TDateTime kLastFileDate = 109939.99998;
inline constexpr std::time_t kFirstFileSecond = -2208988800;
inline constexpr std::time_t kLastFileSecond = 7289654399;

TDateTime DateTimeFromUnix(std::chrono::system_clock::time_point when);
TDateTime DateTimeFromLocal(int year, int month, int day, int hour = 0, int minute = 0,
                            int second = 0, int millisecond = 0);
// Broken-down local time of a date value.
std::tm LocalTimeOf(TDateTime value);
// Unix time of a local date value.
std::time_t UnixTimeOf(TDateTime value);

// Day of the week as 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The system's long time format (the locale's %X).
std::string FormatLongTime(TDateTime value);
std::string FormatDateTime(TDateTime value); // date, blank, time

} // namespace reelkeep
