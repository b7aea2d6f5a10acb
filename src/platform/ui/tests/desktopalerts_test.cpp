/*
 * Checks desktop notifications sent over a D-Bus session bus, and the count of window attention
 * requests. One test starts a private bus with a fake notification service, has the notifier send
 * and close two notifications, then reads the calls back from the file the service records them
 * in. Another hands the notifier connections that reach no bus and expects the text in the
 * notifier's log instead. That test changes the process environment and the log's sink, which
 * outlive a test, so it puts both back before it ends.
 */
#include "platform/ui/desktopalerts.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/capturedlines.h"
#include "testing/privatebus.h"
#include "testing/qtwidgets.h"

namespace {

class DesktopAlertsTest : public testing_support::QtWidgetsTest {};

// A file that does not exist yet gives an empty vector, so callers can poll the record before the
// service has written to it.
std::vector<std::string> RecordLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(DesktopAlertsTest, NotificationsReachTheSessionBusServerAndAreClosedTogether) {
  testing_support::PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << bus.error();
  const std::string record = bus.folder() + "/notifications.jsonl";
  ASSERT_TRUE(bus.RunService({"/usr/bin/python3", testing_support::DBusFakeProgram("fake_notifications.py"),
                              "--record", record},
                             "org.freedesktop.Notifications"))
      << bus.error() << bus.Log();
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "notifier-test");
  ASSERT_TRUE(connection.isConnected());
  {
    platform::ui::DBusNotifier notifier(connection);
    EXPECT_TRUE(notifier.RequestPermission());
    EXPECT_TRUE(notifier.Notify("Bob invites you to join the meeting", ""));
    // The same text is sent twice on purpose: equal notifications must stay two, each with
    // "replaces" 0 and an id of its own.
    EXPECT_TRUE(notifier.Notify("Bob invites you to join the meeting", ""));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return notifier.shown().size() == 2; })) << bus.Log();
    const auto lines = RecordLines(record);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
      EXPECT_NE(line.find("\"call\": \"Notify\""), std::string::npos) << line;
      EXPECT_NE(line.find("\"replaces\": 0"), std::string::npos) << "each one is new: " << line;
      EXPECT_NE(line.find("\"summary\": \"Bob invites you to join the meeting\""), std::string::npos) << line;
      EXPECT_NE(line.find("\"body\": \"\""), std::string::npos) << line;
    }
    EXPECT_NE(notifier.shown()[0], notifier.shown()[1]);
    notifier.RemoveDelivered();
    // The file is read afresh on each pass; two Notify lines and two CloseNotification lines make
    // 4.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return RecordLines(record).size() == 4; })) << bus.Log();
    const auto all = RecordLines(record);
    EXPECT_NE(all[2].find("\"call\": \"CloseNotification\", \"id\": 1"), std::string::npos) << all[2];
    EXPECT_NE(all[3].find("\"call\": \"CloseNotification\", \"id\": 2"), std::string::npos) << all[3];
    EXPECT_TRUE(notifier.shown().empty());
  }
  QDBusConnection::disconnectFromBus("notifier-test");
}

TEST_F(DesktopAlertsTest, WithoutABusANotificationIsALogLine) {
  testing_support::CapturedLines::Clear();
  platform::NotifierLog().Set(&testing_support::CapturedLines::Add);
  {
    QDBusConnection none = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/korvana-bus"), "no-bus");
    platform::ui::DBusNotifier notifier(none);
    EXPECT_FALSE(notifier.RequestPermission());
    EXPECT_FALSE(notifier.Notify("Bob invites you", ""));
    notifier.RemoveDelivered();
    QDBusConnection::disconnectFromBus("no-bus");
  }
  {
    // A session that names no bus: the default notifier starts none.
    const char* keepAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The value is copied because changing the environment may invalidate the pointer from getenv;
    // afterwards the pointer only tells set from unset.
    const std::string address = keepAddress ? keepAddress : "";
    const char* keepRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = keepRuntime ? keepRuntime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Unsetting the address is not enough, since a D-Bus client may fall back to a socket in the
    // runtime directory.
    setenv("XDG_RUNTIME_DIR", "/nonexistent/korvana-runtime", 1);
    platform::ui::DBusNotifier notifier;
    EXPECT_FALSE(notifier.Notify("Dan invites you", ""));
    if (keepAddress) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (keepRuntime)
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  platform::NotifierLog().Set(nullptr);
  const std::string text = testing_support::CapturedLines::Text();
  EXPECT_NE(text.find("notification: Bob invites you"), std::string::npos) << text;
  EXPECT_NE(text.find("notification: Dan invites you"), std::string::npos) << text;
}

TEST_F(DesktopAlertsTest, EachAttentionRequestIsCounted) {
  platform::ui::WindowAttention attention;
  attention.RequestAttention();
  attention.RequestAttention();
  EXPECT_EQ(attention.requests(), 2u);
}

}  // namespace
