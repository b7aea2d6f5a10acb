#include "platform/desktopnotifier.h"

#include <cstdarg>

namespace platform {

LineLog& NotifierLog() {
  static LineLog log;
  return log;
}

namespace {
void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  NotifierLog().Write(format, args);
  va_end(args);
}
}  // namespace

bool LogNotifier::RequestPermission() {
  Log("notification center open failed");
  return false;
}

bool LogNotifier::Notify(const std::string& title, const std::string& body) {
  titles_.push_back(title);
  Log("notification: %s%s%s", title.c_str(), body.empty() ? "" : " - ", body.c_str());
  return false;
}

}  // namespace platform
