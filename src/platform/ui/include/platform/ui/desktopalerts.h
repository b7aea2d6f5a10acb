#pragma once
// The desktop's notifications and attention for the window app: the
// notification server of the session bus (org.freedesktop.Notifications:
// Notify for each one, a new one every time, CloseNotification for those
// shown when they are removed), a log line when there is no bus or no
// server; and the window's urgency hint (the window manager marks the
// window) in place of a vibration. Main thread.
#include <QDBusConnection>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/attention.h"
#include "platform/desktopnotifier.h"

namespace platform::ui {

class DBusNotifier : public DesktopNotifier {
 public:
  // The session bus (reached on first use) when the session names one
  // (DBUS_SESSION_BUS_ADDRESS, or the user bus under XDG_RUNTIME_DIR);
  // none otherwise, so that no bus is started on the program's behalf.
  DBusNotifier();
  explicit DBusNotifier(const QDBusConnection& bus);
  ~DBusNotifier() override;

  // True when a notification server answers on the bus (the launch logs
  // the answer).
  bool RequestPermission() override;
  // Sent without waiting for the server; false (and a log line) without a
  // bus.
  bool Notify(const std::string& title, const std::string& body) override;
  void RemoveDelivered() override;

  // The ids the server gave to the notifications still shown.
  const std::vector<uint32_t>& shown() const { return *shown_; }

 private:
  QDBusConnection& Bus();

  bool lazy_ = false;
  QDBusConnection bus_;
  std::shared_ptr<std::vector<uint32_t>> shown_ = std::make_shared<std::vector<uint32_t>>();
  LogNotifier fallback_;
};

// Marks the app's window as wanting attention (QApplication::alert, the
// urgency hint on X11) and counts each request.
class WindowAttention : public Attention {
 public:
  void RequestAttention() override;
  uint64_t requests() const override { return requests_; }

 private:
  uint64_t requests_ = 0;
};

}  // namespace platform::ui
