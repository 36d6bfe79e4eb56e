// Broken-down local time of the process's time zone.
#pragma once

#include <ctime>

namespace tf::log {

struct LocalTime {
  std::tm fields{};        // local calendar fields, as localtime gives them
  long offset_seconds = 0;  // local time minus UTC
};

/// The local calendar time of `seconds` since the epoch and the zone offset
/// in force at that moment.
LocalTime ToLocalTime(std::time_t seconds);

}  // namespace tf::log
