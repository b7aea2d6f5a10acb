/*
 * The log sink is a bare function pointer with no object behind it, so the lines sit in one static
 * store shared by all instances. Construction empties the store and then installs the sink;
 * destruction removes the sink. Only one capture should live at a time, since a second would clear
 * the first one's lines.
 */
#pragma once
// Routes the analytics kit's log lines into a list while one test runs.
#include <mutex>
#include <string>
#include <vector>

#include "analytics/archives.h"

namespace analytics::test {

class AnalyticsLogCapture {
 public:
  AnalyticsLogCapture() {
    std::lock_guard<std::mutex> lock(State().mu);
    State().lines.clear();
    SetAnalyticsLog(&Capture);
  }
  ~AnalyticsLogCapture() { SetAnalyticsLog(nullptr); }
  AnalyticsLogCapture(const AnalyticsLogCapture&) = delete;
  AnalyticsLogCapture& operator=(const AnalyticsLogCapture&) = delete;

  // Returns a copy made under the lock, so a test can walk it while other threads still log.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(State().mu);
    return State().lines;
  }

 private:
  struct Captured {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  static Captured& State() {
    static Captured captured;
    return captured;
  }
  static void Capture(const char* line) {
    std::lock_guard<std::mutex> lock(State().mu);
    State().lines.push_back(line);
  }
};

}  // namespace analytics::test
