// The local camera's view under Xvfb: the pattern camera's picture fills the
// view through the preview, and the picture "disable" covers it while the
// broadcast is switched off; in portrait (375x667) and landscape (667x375),
// each state saved to the screens folder and checked by sampled colours.
#include "screens/room/views/myvideoview.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "platform/camera/testpattern.h"
#include "platform/ui/videowidget.h"
#include "platform/userdefaults.h"
#include "services/avservice.h"
#include "testing/qtwidgets.h"
#include "testing/avservicefakes.h"
#include "testing/roomareaservices.h"

namespace myvideoview_test {

using room::MyVideoViewModel;
using room::views::MyVideoView;

// Keeps one set of video parameters in memory: what applyVideoParam stores is what ReadVideoParam
// returns, whatever its second argument. Both copy under mu, so a reader on another thread cannot
// see a half-written set.
class ViewAVDevices : public testing_support::QuietAVDevices {
 public:
  bool ReadVideoParam(bridge::VideoParamObj* param, uint8_t) override {
    std::lock_guard<std::mutex> lock(mu);
    *param = video;
    return true;
  }
  bool applyVideoParam(bridge::VideoParamObj* param) override {
    std::lock_guard<std::mutex> lock(mu);
    video = *param;
    return true;
  }
  std::mutex mu;
  bridge::VideoParamObj video;
};

// Reports the network setting as received from the start. The stream sends true once to each
// subscriber and never completes.
class ViewAVLinks : public testing_support::QuietAVLinks {
 public:
  bool networkSettingReceive() override { return true; }
  platform::reactive::Observable<bool> networkSettingReceiveValues() override {
    return platform::reactive::Observable<bool>::Create(
        [](const platform::reactive::SubscriberPtr<bool>& s) { s->SendNext(true); });
  }
};

using ViewVideoDevice = testing_support::RoomAreaVideoDevice;

// Gives the colour the camera pattern has at a point, as fractions of the picture's width and
// height. The seed 5 must equal patternSeed in Links(), or every sample would be compared with
// another pattern.
QColor PatternColour(double fx, double fy) {
  const auto colours = platform::camera::TestPatternColoursForSeed(5);
  const auto c = platform::camera::TestPatternColourAt(colours, fx, fy, 0);
  return QColor(c.r, c.g, c.b);
}

class MyVideoViewTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    services::AVServiceParts parts;
    parts.devices = devices_;
    parts.links = std::make_shared<ViewAVLinks>();
    av_ = services::AVService::create(*hub_, parts);
    av_->hasCamera = true;
    // The parameters are set before any view exists, so a view model created later reads these and
    // not the defaults.
    devices_->video.nWidth = 360;
    devices_->video.nHeigth = 640;
    devices_->video.nFrameRate = 15;
    devices_->video.nBitrate = 300000;
  }
  void TearDown() override { av_->destory(); }

  // Collects what the view model depends on. The factories return a new device and a new capture
  // per call, so the views of both sizes share none; defaults is a bare pointer to a fixture
  // member, so a view must not outlive the test.
  MyVideoViewModel::Links Links() {
    MyVideoViewModel::Links l;
    l.av = av_;
    l.hub = hub_;
    l.currentRoomId = [] { return uint64_t{77}; };
    l.defaults = &defaults_;
    l.makeVideoDevice = [] { return std::make_unique<ViewVideoDevice>(); };
    l.makeCapture = [] {
      platform::camera::CameraConfig config;
      // Pattern mode makes the picture computable, which lets the test predict each sampled
      // colour.
      config.mode = platform::camera::CameraConfig::Mode::kPattern;
      config.patternSeed = 5;
      config.patternFps = 30;
      return std::make_unique<platform::camera::RoomVideoCapture>(config);
    };
    return l;
  }

  platform::UserDefaults defaults_{testing_support::QtWidgetsState::Get().home() + "myvideoview.json"};
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<ViewAVDevices> devices_ = std::make_shared<ViewAVDevices>();
  std::shared_ptr<services::AVService> av_;
};

TEST_F(MyVideoViewTest, TheCameraFillsTheViewAndThePictureCoversItWhileTheBroadcastIsOff) {
  struct Size {
    int w, h;
    const char* name;
  };
  // Each size gets its own view and capture, so nothing carries over from portrait to landscape
  // but the fixture's services.
  for (const Size& size : {Size{375, 667, "375x667"}, Size{667, 375, "667x375"}}) {
    SCOPED_TRACE(size.name);
    MyVideoView view(nullptr, Links());
    view.resize(size.w, size.h);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The subviews hold the view's edges.
    EXPECT_EQ(view.rect(), view.preview()->geometry());
    EXPECT_EQ(view.rect(), view.disableImageView()->geometry());
    EXPECT_TRUE(view.disableImageView()->isHidden());
    // Waits for real pictures to arrive, because a grab made earlier could show an empty preview.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return view.preview()->picturesTaken() >= 2; }));
    // The camera was prepared by the layout pass with the configured size.
    EXPECT_EQ(1u, view.viewModel()->videoCapture()->cameraPreparations());

    const QImage shown = testing_support::GrabImage(&view);
    shown.save(QString::fromStdString(testing_support::ScreensDir() + "/myvideoview_camera_" + size.name + ".png"),
               "PNG");
    // Aspect fill of the camera's 1280x720 picture: its height fills the
    // view, its middle shows.
    const double scale = std::max(size.w / 1280.0, size.h / 720.0);
    const double visibleW = size.w / scale, visibleH = size.h / scale;
    const double left = (1280 - visibleW) / 2, top = (720 - visibleH) / 2;
    // Points inside the quadrants and the border, away from every edge.
    const double points[][2] = {{0.16, 0.30}, {0.84, 0.30}, {0.16, 0.62}, {0.84, 0.62}, {0.5, 0.01}};
    for (const auto& p : points) {
      const int x = static_cast<int>(p[0] * size.w), y = static_cast<int>(p[1] * size.h);
      // Maps the centre of a view pixel back to the camera picture. In portrait the first point is
      // pixel (60, 200), which gives fx = (437.6 + 65.3) / 1280 = 0.393 and fy = 216.4 / 720 =
      // 0.301.
      const double fx = (left + (x + 0.5) / scale) / 1280, fy = (top + (y + 0.5) / scale) / 720;
      const QColor want = PatternColour(fx, fy);
      const QColor got = testing_support::PixelAt(shown, x, y);
      EXPECT_TRUE(testing_support::ColorNear(got, want, 12))
          << x << "," << y << " got " << testing_support::ColorText(got) << " want " << testing_support::ColorText(want);
    }

    view.setDisableImage(true);
    EXPECT_TRUE(view.disableImageView()->isVisible());
    const QImage off = testing_support::GrabImage(&view);
    off.save(QString::fromStdString(testing_support::ScreensDir() + "/myvideoview_disabled_" + size.name + ".png"),
             "PNG");
    // The picture "disable" over the whole view: its ground, the camera's
    // body and the slash across it.
    struct Sample {
      double fx, fy;
      const char* colour;
    } samples[] = {{0.02, 0.02, "#263042"}, {0.98, 0.98, "#263042"}, {0.3, 0.46, "#ffffff"}, {0.51, 0.5, "#adb0b5"}};
    // Positions are fractions of the view, so the same four samples serve both sizes and show that
    // the picture is stretched over the whole view.
    for (const Sample& s : samples) {
      const int x = static_cast<int>(s.fx * size.w), y = static_cast<int>(s.fy * size.h);
      const QColor got = testing_support::PixelAt(off, x, y);
      EXPECT_TRUE(testing_support::ColorNear(got, QColor(s.colour), 8))
          << x << "," << y << " got " << testing_support::ColorText(got) << " want " << s.colour;
    }
    view.setDisableImage(false);
    EXPECT_TRUE(view.disableImageView()->isHidden());
    // Ends the capture before the view goes out of scope and the next size starts its own.
    view.viewModel()->stopCapture();
  }
}

}  // namespace myvideoview_test
