/*
 * Turns local calendar fields into a time_t; tm_isdst -1 leaves it to mktime whether summer time
 * applies.
 */
#include "testing/timeutil.h"

namespace testing_support {

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

}  // namespace testing_support
