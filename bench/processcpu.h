#pragma once
// CPU time of the whole process, every thread included (GL and timer threads
// as well as the benchmark's own), in seconds.
#include <time.h>

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
