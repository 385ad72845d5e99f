// The clock and the local time zone.
#pragma once

#include <cstdint>

namespace zarn::platform {

struct local_time {
  int year = 0;   // four digits
  int month = 0;  // 0 = January
  int day = 0;    // 1..31
  int hour = 0, minute = 0, second = 0;
};

int64_t now_seconds();   // seconds since 1 January 1970 UTC
local_time local_now();  // broken down in the zone of tz_offset_seconds()
// Standard time's distance west of UTC in seconds (positive west), from TZ when set
// (the DOS form "EST5EDT" is a valid POSIX TZ), otherwise the host's own zone.
long tz_offset_seconds();

}  // namespace zarn::platform
