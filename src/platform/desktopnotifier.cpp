/*
 * Holds the process-wide notifier and attention objects, each in a function-local static that is
 * built on first use with a harmless default. The setters swap the object and the getters return a
 * reference to the current one, which stays valid only while some shared_ptr still owns it.
 */
#include "platform/desktopnotifier.h"

#include <cstdarg>
#include <utility>

namespace platform {

LineLog& NotifierLog() {
  static LineLog log;
  return log;
}

namespace {
std::shared_ptr<DesktopNotifier>& Current() {
  static std::shared_ptr<DesktopNotifier> current = std::make_shared<LogNotifier>();
  return current;
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  NotifierLog().Write(format, args);
  va_end(args);
}
}  // namespace

bool LogNotifier::RequestPermission() { return false; }

bool LogNotifier::Notify(const std::string& title, const std::string& body) {
  titles_.push_back(title);
  Log("notification: %s%s%s", title.c_str(), body.empty() ? "" : " - ", body.c_str());
  // False because the text was only logged, not shown.
  return false;
}

DesktopNotifier& Notifier() { return *Current(); }

void SetNotifier(std::shared_ptr<DesktopNotifier> notifier) {
  // A null pointer restores the default, so Notifier() can dereference without a check.
  Current() = notifier ? std::move(notifier) : std::make_shared<LogNotifier>();
}

}  // namespace platform

#include "platform/attention.h"

namespace platform {

namespace {
std::shared_ptr<Attention>& CurrentAttentionPtr() {
  static std::shared_ptr<Attention> current = std::make_shared<CountingAttention>();
  return current;
}
}  // namespace

Attention& CurrentAttention() { return *CurrentAttentionPtr(); }

void SetAttention(std::shared_ptr<Attention> attention) {
  CurrentAttentionPtr() = attention ? std::move(attention) : std::make_shared<CountingAttention>();
}

}  // namespace platform
