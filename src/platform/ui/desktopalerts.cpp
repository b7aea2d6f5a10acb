/*
 * Sends desktop notifications over the D-Bus session bus and marks the main window when it needs
 * attention. Notify goes to the fallback when there is no connection; otherwise the id from each
 * reply is kept, so that RemoveDelivered can close the notification later.
 */
#include "platform/ui/desktopalerts.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "platform/ui/appwindow.h"

namespace platform::ui {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  NotifierLog().Write(format, args);
  va_end(args);
}

}  // namespace

// Starts with an unconnected bus; Bus() looks for the real one at first use.
DBusNotifier::DBusNotifier() : lazy_(true), bus_(QString()) {}
DBusNotifier::DBusNotifier(const QDBusConnection& bus) : bus_(bus) {}

// Decides once. Unless the environment names an address or the runtime folder has a bus entry, no
// connection is tried and the bus stays unconnected.
QDBusConnection& DBusNotifier::Bus() {
  if (lazy_) {
    lazy_ = false;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    const bool userBus = runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
    if ((address && *address) || userBus) bus_ = QDBusConnection::sessionBus();
  }
  return bus_;
}
DBusNotifier::~DBusNotifier() = default;

bool DBusNotifier::RequestPermission() {
  bool ok = false;
  if (Bus().isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    // Any regular reply shows that a server is running. The call blocks for up to three seconds.
    ok = bus_.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
  }
  return ok;
}

// With a connection, true means only that the request was sent. An error arrives later and is just
// logged.
bool DBusNotifier::Notify(const std::string& title, const std::string& body) {
  if (!Bus().isConnected()) return fallback_.Notify(title, body);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // Replaces nothing (0): each notification is a new one.
  call << QString("korvana") << 0u << QString("korvana") << QString::fromStdString(title)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
  // The reply may come after the notifier is gone; its id is then dropped.
  std::weak_ptr<std::vector<uint32_t>> shown = shown_;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [shown, title](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint32_t> reply = *w;
    w->deleteLater();
    if (reply.isError()) {
      Log("notification: %s (no notification server: %s)", title.c_str(),
          reply.error().message().toUtf8().constData());
      return;
    }
    if (auto ids = shown.lock()) ids->push_back(reply.value());
  });
  return true;
}

void DBusNotifier::RemoveDelivered() {
  if (!Bus().isConnected()) return;
  for (uint32_t id : *shown_) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    call << id;
    bus_.asyncCall(call, 5000);
  }
  shown_->clear();
}

// The request is counted even when there is no main window to mark.
void WindowAttention::RequestAttention() {
  ++requests_;
  if (QWidget* window = AppWindow::Main()) QApplication::alert(window);
}

}  // namespace platform::ui
