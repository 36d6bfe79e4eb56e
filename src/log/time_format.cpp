/*
 * Turns clock times into the texts and numbers used by the log, and reads backup name times back.
 * The console form goes through local time; the UTC forms share ToUtc, which splits a time into
 * calendar date and time of day. The parser eats its text from the front with TakeDigits and
 * TakeChar and gives up at the first mismatch. Finer digits are dropped by rounding down, not to
 * nearest.
 */
#include "log/time_format.h"

#include <cstdio>
#include <cstdlib>

#include "log/local_time.h"

namespace tf::log {
namespace {

using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct UtcFields {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<microseconds> clock;
};

UtcFields ToUtc(TimePoint time) {
  // floor, unlike a plain duration_cast, also rounds down before 1970, so the time of day below is
  // never negative: one microsecond before the epoch is 1969-12-31 at 23:59:59.999999.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<std::chrono::days>(micros);
  return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(micros - day)};
}

/// Reads exactly `width` decimal digits from the front of `text`.
std::optional<int> TakeDigits(std::string_view& text, size_t width) {
  if (text.size() < width) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < width; ++i) {
    // Signs and spaces are refused too, so "+1" is no two-digit number. On failure the text is
    // left unconsumed.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(width);
  return value;
}

bool TakeChar(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::string FormatConsoleTime(TimePoint time) {
  const auto millis = floor<milliseconds>(time);
  // Whole seconds are floored as well, which keeps the millisecond remainder within 0 to 999 even
  // for times before the epoch.
  const auto whole = floor<seconds>(millis);
  const auto local = ToLocalTime(static_cast<std::time_t>(whole.time_since_epoch().count()));
  const auto& tm = local.fields;
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                        tm.tm_min, tm.tm_sec, static_cast<int>((millis - whole).count()));
  std::string text(buffer, static_cast<size_t>(n));
  if (local.offset_seconds == 0) return text + "Z";
  // The sign is printed separately, so the division works on the magnitude: -12600 seconds gives
  // 210 minutes and "-0330". Seconds within the offset are dropped.
  const long offset_minutes = std::labs(local.offset_seconds) / 60;
  n = std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld", local.offset_seconds < 0 ? '-' : '+',
                    offset_minutes / 60, offset_minutes % 60);
  return text.append(buffer, static_cast<size_t>(n));
}

double EpochSeconds(TimePoint time) {
  // A present-day count of microseconds, about 1.7e15, is below 2^53 and so exact in a double; a
  // count of nanoseconds would not be.
  const auto micros = floor<microseconds>(time).time_since_epoch().count();
  return static_cast<double>(micros) / 1e6;
}

std::string FormatUtcTime(TimePoint time) {
  const auto [date, clock] = ToUtc(time);
  char buffer[48];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()),
                              static_cast<int>(clock.hours().count()),
                              static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count()),
                              static_cast<int>(clock.subseconds().count()));
  return std::string(buffer, static_cast<size_t>(n));
}

// Hyphens replace the colons of the time because Windows file names cannot hold a colon.
// Microseconds are cut to milliseconds, 123456 to 123, so parsing the text back gives the time
// rounded down to the millisecond.
std::string FormatBackupTime(TimePoint time) {
  const auto [date, clock] = ToUtc(time);
  char buffer[48];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d-%02d-%02d.%03d",
                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()),
                              static_cast<int>(clock.hours().count()),
                              static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count()),
                              static_cast<int>(clock.subseconds().count() / 1000));
  return std::string(buffer, static_cast<size_t>(n));
}

std::optional<TimePoint> ParseBackupTime(std::string_view text) {
  const auto year = TakeDigits(text, 4);
  if (!year || !TakeChar(text, '-')) return std::nullopt;
  const auto month = TakeDigits(text, 2);
  if (!month || !TakeChar(text, '-')) return std::nullopt;
  const auto day = TakeDigits(text, 2);
  if (!day || !TakeChar(text, 'T')) return std::nullopt;
  const auto hour = TakeDigits(text, 2);
  if (!hour || !TakeChar(text, '-')) return std::nullopt;
  const auto minute = TakeDigits(text, 2);
  if (!minute || !TakeChar(text, '-')) return std::nullopt;
  const auto second = TakeDigits(text, 2);
  if (!second || !TakeChar(text, '.')) return std::nullopt;
  const auto millis = TakeDigits(text, 3);
  // Nothing may follow the milliseconds, so the caller must strip any file extension first.
  if (!millis || !text.empty()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // The digits alone can still name an impossible time: 2023-02-29 fails date.ok() while
  // 2024-02-29 passes, and a leap second written as 60 is refused.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return TimePoint(std::chrono::sys_days(date)) + std::chrono::hours(*hour) +
         std::chrono::minutes(*minute) + seconds(*second) + milliseconds(*millis);
}

}  // namespace tf::log
