// The clock and the local time zone, both from the C library's zone (TZ or the host's).
#include "platform/clock.h"

#include <time.h>

namespace zarn::platform {

int64_t now_seconds() { return int64_t(::time(nullptr)); }

local_time local_now() {
  ::tzset();
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  local_time t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

long tz_offset_seconds() {
  ::tzset();
  return long(::timezone);
}

}  // namespace zarn::platform
