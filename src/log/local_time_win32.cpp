#include "log/local_time.h"

namespace tf::log {

LocalTime ToLocalTime(std::time_t seconds) {
  LocalTime local;
  ::localtime_s(&local.fields, &seconds);
  // The Windows tm has no offset; reading the local fields back as if
  // they were UTC gives local time minus UTC.
  std::tm as_utc = local.fields;
  local.offset_seconds = static_cast<long>(::_mkgmtime(&as_utc) - seconds);
  return local;
}

}  // namespace tf::log
