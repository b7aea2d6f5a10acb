#pragma once
// Sets the process's time zone (TZ) for one test and restores it after. POSIX
// forms ("UTC", "CST-8") need no time-zone database.
#include <cstdlib>
#include <ctime>
#include <string>

namespace diaglog_test {

class LogTimeZone {
 public:
  explicit LogTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      saved_ = old;
      had_ = true;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LogTimeZone() {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  LogTimeZone(const LogTimeZone&) = delete;
  LogTimeZone& operator=(const LogTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace diaglog_test
