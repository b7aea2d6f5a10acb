// The screen-share viewer started to report to the room's hub: the kinds
// that reach a watch, on the main loop, until it stops watching. (The
// room's own restart of a broken viewer is the container's, shown by the
// text client's screen-share tests.)
#include "bridge/screenviewerevents.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "bridge/screenshareviewadaptor.h"
#include "mediaadaptorfixture.h"
#include "wvncmp/vncviewmp.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using bridge_media_test::RecordingViewer;

class ScreenViewerEventsTest : public MediaRoomFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MediaRoomFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(EnterRoom());
    config_.rcView = {0, 0, 640, 360};
    config_.nZoomPercent = 100;
  }
  // The viewer's report from its own thread, then the hub's delivery.
  static void ReportFromViewerThread(RecordingViewer* viewer, uint32_t wParam, uint64_t lParam, uint64_t kind) {
    std::thread viewerThread([&] { viewer->Notify(wParam, lParam, kind); });
    viewerThread.join();
    Drain();
  }
  VNCViewConfigObj config_;
};

TEST_F(ScreenViewerEventsTest, TheViewerReportsToTheRoomsHubAndEachKindReachesTheWatch) {
  ScreenViewerEvents events;
  std::vector<uint32_t> kinds;
  std::vector<std::thread::id> threads;
  ASSERT_TRUE(events.watch([&](uint32_t kind) {
    kinds.push_back(kind);
    threads.push_back(std::this_thread::get_id());
  }));
  EXPECT_FALSE(events.watch([](uint32_t) {}));  // one watch at a time
  VncViewMPAdaptor adaptor;
  EXPECT_FALSE(adaptor.startViewReportingToRoom(42, nullptr));
  EXPECT_TRUE(factory_.viewers.empty());
  ASSERT_TRUE(adaptor.startViewReportingToRoom(42, &config_));
  RecordingViewer* viewer = factory_.Viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->viewedUser, 42u);
  EXPECT_EQ(viewer->notify.msgId, 207u);
  EXPECT_EQ(viewer->notify.user, static_cast<void*>(Box()->GetHub()));
  for (uint32_t kind : {kViewerLoginOk, kViewerRefused, kViewerDrew, kViewerStreamBroke})
    ReportFromViewerThread(viewer, 0, 0, kind);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{kViewerLoginOk, kViewerRefused, kViewerDrew, kViewerStreamBroke}));
  for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  // The adaptor reads the running viewer's configuration.
  VNCViewConfigObj read;
  ASSERT_TRUE(adaptor.getConfig(&read));
  EXPECT_EQ(read.rcView, (RectValue{0, 0, 640, 360}));
  adaptor.stopView();
  EXPECT_EQ(Box()->GetVncViewer(), nullptr);
}

TEST_F(ScreenViewerEventsTest, AStoppedWatchHearsNothingMore) {
  auto events = std::make_unique<ScreenViewerEvents>();
  std::vector<uint32_t> kinds;
  ASSERT_TRUE(events->watch([&](uint32_t kind) { kinds.push_back(kind); }));
  VncViewMPAdaptor adaptor;
  ASSERT_TRUE(adaptor.startViewReportingToRoom(7, &config_));
  RecordingViewer* viewer = factory_.Viewer();
  ReportFromViewerThread(viewer, 0, 0, kViewerDrew);
  ASSERT_EQ(kinds.size(), 1u);
  // A report on its way when the watch stops is not delivered to it.
  std::thread viewerThread([&] { viewer->Notify(0, 0, kViewerRefused); });
  viewerThread.join();
  events.reset();
  Drain();
  events = std::make_unique<ScreenViewerEvents>();
  ReportFromViewerThread(viewer, 0, 0, kViewerDrew);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{kViewerDrew}));
  adaptor.stopView();
}

}  // namespace
}  // namespace bridge
