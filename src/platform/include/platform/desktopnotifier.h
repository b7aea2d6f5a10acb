#pragma once
// Local notifications on the desktop: each one shown anew (never replacing
// an earlier one) and all of them closed together on request. The window
// program puts the session bus's notification server in place; without one
// a notification is only a log line.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linelog.h"

namespace platform {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Asks whether notifications can be shown; true when they can.
  virtual bool RequestPermission() = 0;
  // Shows a notification now; answers whether it reached a server.
  virtual bool Notify(const std::string& title, const std::string& body) = 0;
  // Closes every notification this notifier has shown.
  virtual void RemoveDelivered() = 0;
};

// Where the notifiers' log lines go.
LineLog& NotifierLog();

// Logs each notification ("notification: <title>") and shows nothing.
class LogNotifier : public DesktopNotifier {
 public:
  bool RequestPermission() override;
  bool Notify(const std::string& title, const std::string& body) override;
  void RemoveDelivered() override {}
  const std::vector<std::string>& titles() const { return titles_; }

 private:
  std::vector<std::string> titles_;
};

// The process's notifier (a LogNotifier until the program sets its own).
// Main thread.
DesktopNotifier& Notifier();
void SetNotifier(std::shared_ptr<DesktopNotifier> notifier);

}  // namespace platform
