#pragma once
// Shared by the audio module's tests: a component factory that hands out a
// configuration centre, the module initialised over it, and the module's log
// lines collected.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "testing/configfactory.h"
#include "waudio/waudio.h"

namespace waudio_test {

using ConfigFactory = testing_support::ConfigFactory;

inline std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void CollectLog(const char* /*file*/, int /*line*/, const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> l(LogMutex());
  LogLines().emplace_back(buf);
}
inline bool Logged(const std::string& part) {
  std::lock_guard<std::mutex> l(LogMutex());
  for (const auto& s : LogLines()) {
    if (s.find(part) != std::string::npos) return true;
  }
  return false;
}

// Initialises the module over a fresh configuration centre for one test.
class ModuleEnv {
 public:
  ModuleEnv() {
    {
      std::lock_guard<std::mutex> l(LogMutex());
      LogLines().clear();
    }
    WAudio_Initialize(nullptr, &CollectLog, &factory_);
    WAudio_InitializeEnv();
  }
  ~ModuleEnv() { WAudio_Release(); }
  CConfigCenter* config() { return factory_.config(); }

 private:
  ConfigFactory factory_;
};

}  // namespace waudio_test
