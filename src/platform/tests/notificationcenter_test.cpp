// Notifications by name: who gets them, on which thread, and removal while
// a notification is being delivered.
#include "platform/notificationcenter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Notification;
using platform::NotificationCenter;
using platform::Value;

// The vector is checked straight after Post with no waiting, so delivery has to be synchronous and
// follow registration order. The second entry ends in 1 because userInfo holds one pair.
TEST(NotificationCenter, ObserversOfTheNameGetTheUserInfoInOrderBeforePostReturns) {
  NotificationCenter center;
  std::vector<std::string> seen;
  center.AddObserver("TemplateCodeNotify", [&](const Notification& n) {
    seen.push_back("first:" + n.name + ":" + *n.userInfo.at("TemplateCode").AsString());
  });
  center.AddObserver("other", [&](const Notification&) { seen.push_back("other"); });
  center.AddObserver("TemplateCodeNotify", [&](const Notification& n) {
    seen.push_back("second:" + std::to_string(n.userInfo.size()));
  });
  center.Post("TemplateCodeNotify", {{"TemplateCode", Value("A7")}});
  EXPECT_EQ(seen, (std::vector<std::string>{"first:TemplateCodeNotify:A7", "second:1"}));
  seen.clear();
  center.Post("kPaasOnlineReconnectFail");
  EXPECT_TRUE(seen.empty());
  // A null callback gives id 0, so a caller can tell that nothing was registered.
  EXPECT_EQ(center.AddObserver("x", nullptr), 0u);
}

// Both ids are written on the spawned thread and read after join, so they need no lock. A missed
// delivery would leave deliveredOn at its default, which matches no running thread.
TEST(NotificationCenter, DeliveryRunsOnThePostingThread) {
  NotificationCenter center;
  std::thread::id deliveredOn;
  center.AddObserver("n", [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    center.Post("n");
  });
  t.join();
  EXPECT_EQ(deliveredOn, poster);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringDelivery) {
  NotificationCenter center;
  int self = 0, later = 0, added = 0;
  // The handler captures the ids by reference because AddObserver returns them only after the
  // lambda exists. Both are set before the first Post.
  uint64_t selfId = 0, laterId = 0;
  selfId = center.AddObserver("n", [&](const Notification&) {
    ++self;
    center.RemoveObserver(selfId);
    center.RemoveObserver(laterId);
    // Added during delivery: gets the next notification, not this one.
    center.AddObserver("n", [&](const Notification&) { ++added; });
  });
  laterId = center.AddObserver("n", [&](const Notification&) { ++later; });
  center.Post("n");
  center.Post("n");
  EXPECT_EQ(self, 1);
  EXPECT_EQ(later, 0);
  // The first Post adds the observer and the second reaches it once; delivery in the same pass
  // would have made this 2.
  EXPECT_EQ(added, 1);
  center.RemoveObserver(selfId);  // removing twice does nothing
}

TEST(NotificationCenter, DefaultIsOneProcessWideCentre) {
  EXPECT_EQ(&NotificationCenter::Default(), &NotificationCenter::Default());
}

}  // namespace
