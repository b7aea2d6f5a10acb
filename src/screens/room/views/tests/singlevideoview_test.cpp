// A video tile under Xvfb, with a recording stand-in for the bridge's
// render manager and media processor: show and hide drive the receive life
// cycle into the tile's VideoWidget, the loading indicator and the mask
// follow it, clicks are single taps after the double-click interval and a
// double click is one double tap, the name bar stands where the geometry
// says. Screenshots of the tile as the large view and in the strip, at
// 375x667 and 667x375: paused behind its mask, and with a picture.
#include "screens/room/views/singlevideoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "platform/ui/uikit.h"
#include "platform/ui/videowidget.h"
#include "platform/video/nativeview.h"
#include "screens/room/tilegeometry.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/loadingviews.h"
#include "testing/qtwidgets.h"

#include "testing/roomtilemedia.h"

namespace {

using platform::reactive::Disposable;
using platform::reactive::Subject;
using platform::reactive::Unit;
using room::SingleVideoViewModel;
using room::VideoTileTap;
using room::views::SingleVideoView;
using testing_support::ColorNear;
using testing_support::ColorText;
using testing_support::PixelAt;
using testing_support::PumpUntil;

constexpr uint64_t kViewLocalId = 900;

using RecordingTileMedia = room_test::RecordingTileMedia;

class SingleVideoViewTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    engineUsers_.SetLocalUserID(kViewLocalId);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    SingleVideoViewModel::SetMediaFactory([this] {
      auto media = std::make_shared<RecordingTileMedia>(calls_);
      media_.push_back(media);
      return media;
    });
    shell::AppDelegate::Shared().isAppActived = true;
  }
  void TearDown() override {
    testing_support::PumpEvents();
    SingleVideoViewModel::SetMediaFactory({});
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    shell::AppDelegate::Shared().isAppActived = true;
  }

  static std::shared_ptr<services::BaseUser> User(uint64_t id, const std::string& name) {
    bridge::RoomUserInfoObj info;
    info.dwUserID = id;
    info.strNickName = name;
    return services::BaseUser::baseUserWithUserInfo(info);
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out = *calls_;
    calls_->clear();
    return out;
  }

  CUserManager engineUsers_;
  std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
  std::vector<std::shared_ptr<RecordingTileMedia>> media_;
};

TEST_F(SingleVideoViewTest, ShowAndHideDriveTheStreamTheIndicatorAndTheMask) {
  SingleVideoView tile;
  tile.resize(160, 120);
  tile.show();
  // An empty tile: nothing shown, nothing received.
  tile.showView();
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(tile.maskLayer()->isVisible());
  EXPECT_FALSE(tile.loadingView()->isVisible());

  tile.viewModel()->setUser(User(7, "Bob"));
  tile.viewModel()->setMediaID(1);
  tile.showView();
  EXPECT_EQ((std::vector<std::string>{"addRender(view)=41", "startRecvMedia(7,2,1,41)", "setDisplayMode(41,2)"}), Calls());
  // The render draws into the VideoWidget's native view.
  ASSERT_EQ(1u, media_.back()->views.size());
  EXPECT_EQ(tile.videoView()->nativeView().get(), media_.back()->views[0]);
  EXPECT_TRUE(tile.loadingView()->isVisible());
  EXPECT_TRUE(tile.loadingView()->isAnimating());
  EXPECT_FALSE(tile.maskLayer()->isVisible());

  // The render's first report ends the loading.
  tile.viewModel()->renderNotifyCallback();
  EXPECT_FALSE(tile.loadingView()->isVisible());

  // Out of sight: paused behind the mask, then resumed with the same render.
  tile.hideView(false);
  EXPECT_EQ((std::vector<std::string>{"pauseRender(41,1)", "pauseRecvMedia(7,2,1,1)"}), Calls());
  EXPECT_TRUE(tile.maskLayer()->isVisible());
  EXPECT_TRUE(tile.loadingView()->isVisible());
  tile.showView();
  EXPECT_EQ((std::vector<std::string>{"pauseRender(41,0)", "pauseRecvMedia(7,2,1,0)"}), Calls());
  EXPECT_EQ(41u, tile.viewModel()->renderID());
  tile.viewModel()->renderNotifyCallback();
  EXPECT_FALSE(tile.maskLayer()->isVisible());
  EXPECT_FALSE(tile.loadingView()->isVisible());

  // Removed: stopped, and the user goes, hiding mask and indicator.
  tile.hideView(false);
  Calls();
  tile.hideView(true);
  EXPECT_EQ((std::vector<std::string>{"removeRender(41)", "stopRecvMedia(7,2,1)"}), Calls());
  EXPECT_FALSE(tile.viewModel()->user());
  EXPECT_FALSE(tile.maskLayer()->isVisible());
  EXPECT_FALSE(tile.loadingView()->isVisible());
}

TEST_F(SingleVideoViewTest, TilesThatReceiveNothingIgnoreHideAndTheLocalTileNeverReceives) {
  SingleVideoView tile;
  tile.resize(160, 120);
  tile.show();
  tile.viewModel()->setUser(User(7, "Bob"));
  // Never started: nothing, also with remove; the user stays.
  tile.hideView(false);
  tile.hideView(true);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(tile.viewModel()->user());
  EXPECT_FALSE(tile.maskLayer()->isVisible());

  // While the application is not active, showing does nothing.
  shell::AppDelegate::Shared().isAppActived = false;
  tile.showView();
  EXPECT_TRUE(Calls().empty());
  shell::AppDelegate::Shared().isAppActived = true;

  // The local user's picture is the camera's preview.
  SingleVideoView local;
  local.resize(160, 120);
  local.show();
  local.viewModel()->setUser(User(kViewLocalId, "Me"));
  local.viewModel()->setIsLargeView(true);
  local.showView();
  local.viewModel()->setVideoDisplayModel();
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(local.viewModel()->videoDidReceive());
}

TEST_F(SingleVideoViewTest, AClickIsATapOnceTheDoubleClickIntervalPassedAndADoubleClickIsNoTap) {
  const int kept = QApplication::doubleClickInterval();
  QApplication::setDoubleClickInterval(150);
  SingleVideoView tile;
  tile.resize(160, 120);
  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
  auto taps = std::make_shared<Subject<VideoTileTap>>();
  std::vector<VideoTileTap> seen;
  int doubles = 0;
  Disposable a = taps->Subscribe([&](const VideoTileTap& t) { seen.push_back(t); });
  Disposable b = tile.viewModel()->doubleTapGestureSignal()->Subscribe([&](const Unit&) { ++doubles; });
  tile.viewModel()->setSingleTapGestureSignal(taps);
  tile.viewModel()->setUser(User(7, "Bob"));
  tile.viewModel()->setMediaID(2);

  QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(80, 60));
  // Not at once: a second click may still come.
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }, 5000));
  EXPECT_EQ((VideoTileTap{false, 7, 2}), seen[0]);

  seen.clear();
  QTest::mouseDClick(&tile, Qt::LeftButton, {}, QPoint(80, 60));
  EXPECT_EQ(1, doubles);
  // Well past the interval: the double click gave no single tap.
  QTest::qWait(400);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(1, doubles);
  QApplication::setDoubleClickInterval(kept);
}

// The name bar's frames as the geometry gives them for the name's width.
void ExpectNameBar(SingleVideoView& tile, bool big, const std::string& name) {
  SCOPED_TRACE(name + (big ? " big" : " small"));
  ASSERT_EQ(QString::fromStdString(name), tile.userNameLabel()->text());
  room::NameBarInput in;
  in.tileWidth = tile.width();
  in.big = big;
  in.textWidth = tile.calculateUserNameLabelWidthWithFont(room::NameBarFontSize(big, false));
  const room::NameBarGeometry g = room::NameBarLayout(in);
  const QRect bar = QRectF(g.bar.x, g.bar.y, g.bar.width, g.bar.height).toAlignedRect();
  const QRect label = QRectF(g.label.x, g.label.y, g.label.width, g.label.height).toAlignedRect();
  EXPECT_EQ(bar, tile.topView()->geometry());
  EXPECT_EQ(label, tile.userNameLabel()->geometry());
  EXPECT_EQ(big ? 15 : 11, tile.userNameLabel()->font().pixelSize());
  // The spec's numbers for a phone: margin 5 or 2, height 24 or 15.
  EXPECT_EQ(big ? 5 : 2, tile.topView()->x());
  EXPECT_EQ(big ? 5 : 2, tile.topView()->y());
  EXPECT_EQ(big ? 24 : 15, tile.topView()->height());
  EXPECT_TRUE(tile.topView()->isVisible());
}

TEST_F(SingleVideoViewTest, TheNameBarFollowsTheNameAndTheTileKind) {
  SingleVideoView tile;
  tile.resize(118, 89);
  tile.show();
  std::shared_ptr<services::BaseUser> bob = User(7, "Bob");
  tile.viewModel()->setUser(bob);
  testing_support::PumpEvents();
  ExpectNameBar(tile, false, "Bob");
  const int shortWidth = tile.topView()->width();

  // A name longer than the tile is cut to it: 118 - (2 x 2 + 2 x 5).
  bridge::RoomUserInfoObj renamed = bob->userInfo;
  renamed.strNickName = "Bartholomew Montgomery-Smithers";
  bob->setUserInfo(renamed);
  ExpectNameBar(tile, false, renamed.strNickName);
  EXPECT_EQ(104, tile.userNameLabel()->width());
  EXPECT_GT(tile.topView()->width(), shortWidth);

  tile.viewModel()->setIsLargeView(true);
  tile.resize(375, 568);
  testing_support::PumpEvents();
  ExpectNameBar(tile, true, renamed.strNickName);

  // No name, no bar.
  tile.viewModel()->setUser(nullptr);
  EXPECT_EQ(QRect(0, 0, 0, 0), tile.topView()->geometry());
}

// ---- Screenshots

// A test picture of four quadrants: red, green (top), blue, white (bottom).
std::vector<uint8_t> QuadrantPicture(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    // Bottom row first, as a renderer presents.
    const bool top = (h - 1 - y) < h / 2;
    for (int x = 0; x < w; ++x) {
      const bool left = x < w / 2;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const QColor c = top ? (left ? QColor(230, 40, 40) : QColor(40, 200, 60))
                           : (left ? QColor(40, 60, 230) : QColor(245, 245, 245));
      p[0] = static_cast<uint8_t>(c.red());
      p[1] = static_cast<uint8_t>(c.green());
      p[2] = static_cast<uint8_t>(c.blue());
      p[3] = 255;
    }
  }
  return rgba;
}

QColor Over(const QColor& c, double a, const QColor& bg) {
  return QColor(static_cast<int>(c.red() * a + bg.red() * (1 - a) + 0.5),
                static_cast<int>(c.green() * a + bg.green() * (1 - a) + 0.5),
                static_cast<int>(c.blue() * a + bg.blue() * (1 - a) + 0.5));
}

// Frames in logical pixels are whole: each edge length rounded.
QRect Round(double x, double y, double w, double h) { return QRect(qRound(x), qRound(y), qRound(w), qRound(h)); }

QWidget* Filled(QWidget* parent, const char* hex, const QRect& frame) {
  auto* w = new QWidget(parent);
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, shell::views::RgbByHexString(hex));
  w->setPalette(p);
  w->setGeometry(frame);
  return w;
}

// The video area as it stands in the window: the large view ("344563")
// and the strip ("3D5174"), with a big tile filling the large view and one
// small tile at the strip's first place.
struct Stage {
  QWidget window;
  QWidget* large = nullptr;
  QWidget* strip = nullptr;
  SingleVideoView* big = nullptr;
  SingleVideoView* small = nullptr;
  QRect smallInWindow;

  Stage(int w, int h) {
    window.resize(w, h);
    const bool landscape = w > h;
    if (!landscape) {
      const double p = (w - 20) * 0.25 + 10;  // 98.75 at 375
      large = Filled(&window, "344563", Round(0, 0, w, h - p));
      strip = Filled(&window, "3D5174", QRect(0, large->height(), w, h - large->height()));
      smallInWindow = Round(5, 5, (w - 20) / 3.0, (w - 20) * 0.25);
    } else {
      const double l = (h - 20) * 4.0 / 9 + 10;  // 167.78 at 375
      large = Filled(&window, "344563", Round(0, 0, w - l, h));
      strip = Filled(&window, "3D5174", QRect(large->width(), 0, w - large->width(), h));
      smallInWindow = Round(5, 5, (h - 20) * 4.0 / 9, (h - 20) / 3.0);
    }
    big = new SingleVideoView(large);
    big->setGeometry(large->rect());
    small = new SingleVideoView(strip);
    small->setGeometry(smallInWindow);
    smallInWindow.translate(strip->pos());
    big->viewModel()->setIsLargeView(true);
    window.show();
  }
};

void Feed(SingleVideoView* tile, int w, int h) {
  const std::vector<uint8_t> picture = QuadrantPicture(w, h);
  const uint64_t before = tile->videoView()->picturesTaken();
  platform::video::Layer& layer = tile->videoView()->nativeView()->layer();
  layer.StorageAllocated(w, h);
  layer.Present(picture.data(), w, h);
  ASSERT_TRUE(PumpUntil([&] { return tile->videoView()->picturesTaken() > before; }));
}

class SingleVideoViewScreens : public SingleVideoViewTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(SingleVideoViewScreens, PausedBehindTheMaskAndWithAPicture) {
  const QSize size = GetParam();
  const std::string suffix = std::to_string(size.width()) + "x" + std::to_string(size.height());
  Stage stage(size.width(), size.height());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stage.window));
  stage.big->viewModel()->setUser(User(7, "Bob Lindqvist"));
  stage.small->viewModel()->setUser(User(8, "Alice"));
  stage.big->showView();
  stage.small->showView();
  testing_support::PumpEvents();

  // The frames of the two tiles, as the video area's numbers give them.
  if (size.width() < size.height()) {
    EXPECT_EQ(QRect(0, 0, 375, 568), stage.big->geometry());
    EXPECT_EQ(QRect(5, 573, 118, 89), stage.smallInWindow);
  } else {
    EXPECT_EQ(QRect(0, 0, 499, 375), stage.big->geometry());
    EXPECT_EQ(QRect(504, 5, 158, 118), stage.smallInWindow);
  }
  ExpectNameBar(*stage.big, true, "Bob Lindqvist");
  ExpectNameBar(*stage.small, false, "Alice");

  // Paused: the mask covers both tiles, the indicator spins in the middle.
  stage.big->hideView(false);
  stage.small->hideView(false);
  const QColor mask = shell::views::RgbByHexString(SingleVideoView::kMaskColour);
  const QColor black(0, 0, 0);
  {
    const std::string path = testing_support::SaveScreenshot(&stage.window, "tile_paused_mask_" + suffix);
    ASSERT_FALSE(path.empty());
    const QImage img = testing_support::GrabImage(&stage.window);
    const QRect bigRect = stage.big->geometry();
    for (QPoint p : {QPoint(20, bigRect.height() - 20), QPoint(bigRect.width() - 20, 60)})
      EXPECT_TRUE(ColorNear(mask, PixelAt(img, p.x(), p.y()))) << ColorText(PixelAt(img, p.x(), p.y()));
    const QPoint smallInside = stage.smallInWindow.bottomRight() - QPoint(10, 10);
    EXPECT_TRUE(ColorNear(mask, PixelAt(img, smallInside.x(), smallInside.y())));
    // The strip shows around its tile.
    const QPoint stripFree = stage.strip->geometry().bottomRight() - QPoint(3, 3);
    EXPECT_TRUE(ColorNear(QColor(0x3D, 0x51, 0x74), PixelAt(img, stripFree.x(), stripFree.y())))
        << ColorText(PixelAt(img, stripFree.x(), stripFree.y()));
    // The name bar: black at half over the mask, its left inset free of text.
    const QRect bar = stage.big->topView()->geometry();
    EXPECT_TRUE(ColorNear(Over(black, 0.5, mask), PixelAt(img, bar.x() + 2, bar.y() + 2), 8))
        << ColorText(PixelAt(img, bar.x() + 2, bar.y() + 2));
    // The name is drawn in white inside its label.
    const QRect label = stage.big->userNameLabel()->geometry().translated(bar.topLeft());
    int brightest = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
      for (int x = label.left(); x <= label.right(); ++x)
        brightest = std::max(brightest, PixelAt(img, x, y).lightness());
    EXPECT_GT(brightest, 200);
    // The indicator sits in the middle of the big tile.
    EXPECT_TRUE(stage.big->loadingView()->isVisible());
    EXPECT_EQ(bigRect.center(), stage.big->loadingView()->geometry().center());
  }

  // Resumed with a picture: the render's report ends the loading.
  stage.big->showView();
  stage.small->showView();
  ASSERT_NO_FATAL_FAILURE(Feed(stage.big, 320, 240));
  ASSERT_NO_FATAL_FAILURE(Feed(stage.small, 320, 240));
  stage.big->viewModel()->renderNotifyCallback();
  stage.small->viewModel()->renderNotifyCallback();
  {
    const std::string path = testing_support::SaveScreenshot(&stage.window, "tile_picture_" + suffix);
    ASSERT_FALSE(path.empty());
    const QImage img = testing_support::GrabImage(&stage.window);
    EXPECT_FALSE(stage.big->maskLayer()->isVisible());
    EXPECT_FALSE(stage.big->loadingView()->isVisible());
    // The big tile shows the whole picture, centred; the small tile (4:3
    // like the picture) is filled by it.
    const QRect big = stage.big->geometry();
    const double s = std::min(big.width() / 320.0, big.height() / 240.0);
    const QRectF shown((big.width() - 320 * s) / 2, (big.height() - 240 * s) / 2, 320 * s, 240 * s);
    const QPointF q(shown.width() / 4, shown.height() / 4);
    const std::vector<std::pair<QPointF, QColor>> samples = {
        {shown.topLeft() + q + QPointF(0, 20), QColor(230, 40, 40)},
        {shown.topRight() + QPointF(-q.x(), q.y() + 20), QColor(40, 200, 60)},
        {shown.bottomLeft() + QPointF(q.x(), -q.y()), QColor(40, 60, 230)},
        {shown.bottomRight() - q, QColor(245, 245, 245)},
    };
    for (const auto& [at, colour] : samples) {
      const QPoint p = at.toPoint();
      EXPECT_TRUE(ColorNear(colour, PixelAt(img, p.x(), p.y()), 10))
          << p.x() << "," << p.y() << " " << ColorText(PixelAt(img, p.x(), p.y()));
    }
    // Bars of the video host where the aspects differ (upright); in
    // landscape the tile is 4:3 too and the picture reaches its edges.
    const QPoint edge = shown.top() >= 10 ? QPoint(big.width() / 2, big.height() - 5) : QPoint(2, big.height() / 4);
    const QColor edgeColour = shown.top() >= 10 ? black : QColor(230, 40, 40);
    EXPECT_TRUE(ColorNear(edgeColour, PixelAt(img, edge.x(), edge.y()), 10))
        << ColorText(PixelAt(img, edge.x(), edge.y()));
    EXPECT_EQ(size.width() < size.height(), shown.top() >= 10);
    const QRect small = stage.smallInWindow;
    const QPoint smallBlue = small.bottomLeft() + QPoint(small.width() / 4, -small.height() / 4);
    EXPECT_TRUE(ColorNear(QColor(40, 60, 230), PixelAt(img, smallBlue.x(), smallBlue.y()), 10))
        << ColorText(PixelAt(img, smallBlue.x(), smallBlue.y()));
    // The small tile's name bar over the red quadrant.
    const QRect smallBar = stage.small->topView()->geometry().translated(small.topLeft());
    EXPECT_TRUE(ColorNear(Over(black, 0.5, QColor(230, 40, 40)), PixelAt(img, smallBar.x() + 1, smallBar.y() + 2), 10))
        << ColorText(PixelAt(img, smallBar.x() + 1, smallBar.y() + 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, SingleVideoViewScreens, ::testing::Values(QSize(375, 667), QSize(667, 375)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
