// The time texts of the log: console column, JSON "ts", backup file names.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tf::log {

using TimePoint = std::chrono::system_clock::time_point;
/// Source of the current time; a seam so tests can fix the clock.
using NowFunction = std::function<TimePoint()>;

/// Local time with milliseconds and zone offset: "2022-03-14T10:20:30.123+0100",
/// or with "Z" instead of the offset when local time is UTC.
std::string FormatConsoleTime(TimePoint time);

/// Seconds since the epoch with a microsecond fraction.
double EpochSeconds(TimePoint time);

/// UTC with microseconds, "2022-03-14T09:20:30.123456Z" (for failure lines).
std::string FormatUtcTime(TimePoint time);

/// The UTC time in a backup file name: "2022-03-14T09-20-30.123".
std::string FormatBackupTime(TimePoint time);
/// Reads a FormatBackupTime text back; nullopt unless it is exactly one.
std::optional<TimePoint> ParseBackupTime(std::string_view text);

}  // namespace tf::log
