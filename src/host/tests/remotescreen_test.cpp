// The shared screen's view as the runner drives it, with the viewer played
// by the test: the configuration the viewer is started with (watching only,
// a one-pixel rectangle in the view's middle), the screen's size read back
// from the rectangle the viewer noted, and a stop for every start.
#include "host/remotescreen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/video/nativeview.h"

namespace {

using host::RemoteScreen;

// Plays the room's viewer: notes the configuration it is started with, draws
// one picture into a view inside the one it was given, and answers the
// rectangle the test chose when asked for its configuration.
struct ScriptedViewer {
  bool startAnswer = true;
  bool readAnswer = true;
  bridge::RectValue noted;
  std::vector<bridge::VNCViewConfigObj> starts;
  int stops = 0;
  std::shared_ptr<platform::video::NativeView> drawer;

  RemoteScreen Make() {
    return RemoteScreen(
        [this](uint32_t, const bridge::VNCViewConfigObj& config) {
          starts.push_back(config);
          if (!startAnswer) return false;
          auto* parent = reinterpret_cast<platform::video::NativeView*>(config.hWndParent);
          drawer = platform::video::NativeView::Create({0, 0, 4, 4});
          parent->addSubview(drawer);
          const std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
          drawer->layer().Present(pixels.data(), 4, 4);
          return true;
        },
        [this] { ++stops; },
        [this](bridge::VNCViewConfigObj* config) {
          if (!readAnswer) return false;
          config->rcView = noted;
          return true;
        });
  }
};

TEST(RemoteScreenView, TheViewerWatchesOnlyAndIsStoppedOncePerStart) {
  ScriptedViewer viewer;
  {
    RemoteScreen screen = viewer.Make();
    ASSERT_TRUE(screen.Show(7));
    EXPECT_EQ(screen.Shown(), 7u);
    ASSERT_EQ(viewer.starts.size(), 1u);
    const bridge::VNCViewConfigObj& c = viewer.starts[0];
    EXPECT_NE(c.hWndParent, nullptr);
    EXPECT_EQ(c.rcView, (bridge::RectValue{RemoteScreen::kViewWidth / 2, RemoteScreen::kViewHeight / 2, 1, 1}));
    EXPECT_FALSE(c.bSendKeyboardEvent);
    EXPECT_FALSE(c.bSendPointerEvent);
    EXPECT_FALSE(c.bSendClipboard);
    EXPECT_FALSE(c.bServerCutText);
    EXPECT_EQ(c.nZoomPercent, 100);
    EXPECT_EQ(screen.Drawn(), 1u);
    // Another share replaces this one: the running viewer goes first.
    ASSERT_TRUE(screen.Show(8));
    EXPECT_EQ(viewer.stops, 1);
    screen.Hide();
    EXPECT_EQ(viewer.stops, 2);
    EXPECT_EQ(screen.Shown(), 0u);
    screen.Hide();  // nothing shown: nothing stopped
    EXPECT_EQ(viewer.stops, 2);
    // A viewer that did not start is stopped (the room may hold it) and
    // nothing is shown.
    viewer.startAnswer = false;
    EXPECT_FALSE(screen.Show(9));
    EXPECT_EQ(viewer.stops, 3);
    EXPECT_EQ(screen.Shown(), 0u);
  }
  EXPECT_EQ(viewer.stops, 3);  // gone with nothing shown
}

TEST(RemoteScreenView, TheScreensSizeIsReadFromTheRectangleTheViewerNoted) {
  const bridge::RectValue given{RemoteScreen::kViewWidth / 2, RemoteScreen::kViewHeight / 2, 1, 1};
  struct Case {
    const char* name;
    bridge::RectValue noted;
    bool read;
    int width;  // 0: the size never becomes known
    int height;
    bool shrunk;
  };
  const Case cases[] = {
      {"smaller than the view", {112, 84, 800, 600}, true, 800, 600, false},
      {"larger than the view", {0, 0, 1280, 1024}, true, 1280, 1024, true},
      {"the rectangle given", given, true, 0, 0, false},
      {"no configuration", {0, 0, 800, 600}, false, 0, 0, false},
      {"empty", {10, 10, 0, 0}, true, 0, 0, false},
      {"past any screen", {0, 0, 1e12, 1e12}, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedViewer viewer;
    viewer.noted = c.noted;
    viewer.readAnswer = c.read;
    RemoteScreen screen = viewer.Make();
    ASSERT_TRUE(screen.Show(7));
    int width = -1;
    int height = -1;
    // Nothing is announced before the viewer says it drew.
    EXPECT_FALSE(screen.TakeFirstPicture(&width, &height));
    screen.OnViewerDrew();
    int looks = 1;
    while (!screen.TakeFirstPicture(&width, &height) && looks < 100) ++looks;
    EXPECT_EQ(looks, c.width > 0 ? 1 : RemoteScreen::kSizeLooks);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(screen.shrunk(), c.shrunk);
    // Announced once.
    EXPECT_FALSE(screen.TakeFirstPicture(&width, &height));
  }
}

}  // namespace
