// The share views' default links: the data-area service's receive signal
// (its value at once, then each change of the app's activity and of the
// network setting) and the room hub's session state reach the views.
#include "screens/data/shareviewlinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "services/dataareaservice.h"
#include "services/dataareaservicestandins.h"
#include "sharefakes.h"
#include "shell/appdelegate.h"

namespace dataarea {
namespace {

using dataarea_test::FakeViewer;

class ShareViewLinksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    services::AppActiveStandIn::Shared().signalActive.OnNext(true);
    services::NetworkSettingReceiveStandIn::Shared().networkSettingReceive.OnNext(true);
    if (auto service = services::DataAreaService::current()) service->destroy();
    platform::MainLoop::Main().RunOnce();
  }
  static size_t Count(const FakeViewer::Log& log, const std::string& call) {
    return std::count(log.calls.begin(), log.calls.end(), call);
  }
};

TEST_F(ShareViewLinksTest, TheReceiveSignalAndTheSessionReachTheScreenShareView) {
  auto log = std::make_shared<FakeViewer::Log>();
  VncViewModel model(std::make_unique<FakeViewer>(log), ShareViewLinks::Default(), nullptr);
  model.viewDidLoad();
  model.setDwVncHostUserId(7);
  model.startVncView();
  ASSERT_EQ(log->starts.size(), 1u);
  // The app goes to the background: the viewer stops, to resume.
  services::AppActiveStandIn::Shared().signalActive.OnNext(false);
  EXPECT_EQ(Count(*log, "stop"), 1u);
  EXPECT_TRUE(model.isStartVnc());
  services::AppActiveStandIn::Shared().signalActive.OnNext(true);
  EXPECT_EQ(log->starts.size(), 2u);
  // The setting forbids receiving, then allows it again.
  services::NetworkSettingReceiveStandIn::Shared().networkSettingReceive.OnNext(false);
  EXPECT_EQ(Count(*log, "stop"), 2u);
  services::NetworkSettingReceiveStandIn::Shared().networkSettingReceive.OnNext(true);
  EXPECT_EQ(log->starts.size(), 3u);
  // The room session reconnected: a restart.
  bridge::MeetingInsideManager::instance()->signalSession.OnNext(1);
  EXPECT_EQ(Count(*log, "stop"), 3u);
  EXPECT_EQ(log->starts.size(), 4u);
}

TEST_F(ShareViewLinksTest, AMediaShareReadsTheAppStateAndTheSettingOfTheProcess) {
  auto log = std::make_shared<dataarea_test::FakeMediaReceiver::Log>();
  MediaShareViewModel model(std::make_unique<dataarea_test::FakeMediaReceiver>(log), ShareViewLinks::Default(),
                            nullptr);
  model.viewDidLoad();
  shell::AppDelegate::Shared().isAppActived = true;
  services::NetworkSettingReceiveStandIn::Shared().networkSettingReceive.OnNext(false);
  model.OnUserMediaShareWithDwStateUserID(5, 1, 1, 2);
  EXPECT_FALSE(model.isOnMedia());
  services::NetworkSettingReceiveStandIn::Shared().networkSettingReceive.OnNext(true);
  model.OnUserMediaShareWithDwStateUserID(5, 1, 1, 1);
  model.OnUserMediaShareWithDwStateUserID(5, 1, 1, 2);
  EXPECT_TRUE(model.isOnMedia());
}

}  // namespace
}  // namespace dataarea
