#pragma once
// Shared test helper for building wall-clock instants.
#include <ctime>

namespace testing_support {

// The instant of a local date and time (month 1-12), with the zone's summer
// time worked out by the C library as for any real timestamp.
time_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace testing_support
