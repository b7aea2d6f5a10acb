#pragma once
// Sets the process's time zone (TZ) for one test and restores it after.
#include <cstdlib>
#include <ctime>
#include <string>

namespace analytics {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    Set(tz);
  }
  ~ScopedTimeZone() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // TZ strings in POSIX form ("UTC", "CST-8") need no time-zone database.
  void Set(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace analytics
