/*
 * Gets both the calendar fields and the UTC offset from one localtime_r call.
 */
#include "log/local_time.h"

namespace tf::log {

LocalTime ToLocalTime(std::time_t seconds) {
  LocalTime local;
  ::localtime_r(&seconds, &local.fields);
  local.offset_seconds = local.fields.tm_gmtoff;
  return local;
}

}  // namespace tf::log
