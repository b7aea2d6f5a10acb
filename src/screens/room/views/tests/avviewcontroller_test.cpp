// The video area under Xvfb inside a plain stand-in for the meeting screen
// (a root of the screen's size holding the VideoSmallView container), with
// the room services on a hub of the test's own, a recording media seam for
// the tiles and the pattern camera for the local tile. The frames are
// checked against the video area's geometry, colours are sampled in the
// screenshots, and the tiles follow video states, polling, block lists,
// full screen, hiding and the application's active state.
#include "screens/room/views/avviewcontroller.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <QTest>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/usermanager.h"
#include "platform/camera/testpattern.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/animation.h"
#include "platform/ui/videowidget.h"
#include "platform/userdefaults.h"
#include "screens/room/stripgeometry.h"
#include "screens/room/videoareageometry.h"
#include "screens/room/views/customscrollview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/views/singlevideoview.h"
#include "services/avservice.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/views/viewhelpers.h"
#include "testing/qtwidgets.h"
#include "testing/roomareaservices.h"
#include "testing/roomtilemedia.h"

namespace avviewcontroller_test {

using room::views::AVViewController;
using room::views::SingleVideoView;
using room::views::VideoSmallView;
using testing_support::ColorNear;
using testing_support::PixelAt;
using testing_support::PumpUntil;


class AVViewControllerTest : public testing_support::QtWidgetsTest, protected testing_support::RoomAreaServices {
 protected:
  AVViewControllerTest() : RoomAreaServices("avviewcontroller.json") {}
  void SetUp() override {
    StartRoomServices();
    shell::views::SetAppWindowProvider([this] { return root_.get(); });
  }
  void TearDown() override {
    area_.reset();
    root_.reset();
    testing_support::PumpEvents();
    shell::views::SetAppWindowProvider(nullptr);
    StopRoomServices();
  }

  // The main screen's placing of the container: the whole screen with
  // videos only; the strip's box beside the data area.
  void Place(int w, int h) {
    root_->resize(w, h);
    const bool landscape = w > h;
    room_->isLandscape.set(landscape);
    const auto arrangement = room::ArrangeMainScreen(w, h, room_->layoutModel().mainViewLayout.get(),
                                                     room_->layoutModel().videoAreaDisply.get(), landscape, 0);
    const auto r = room::ToPixels(arrangement.videoArea);
    container_->setGeometry(r.x, r.y, r.width, r.height);
    container_->setVisible(arrangement.videoAreaShown);
    if (area_) area_->view()->setGeometry(container_->rect());
  }

  // A fresh meeting screen of w x h (a shown window keeps to the display's
  // size, so each size gets its own).
  void Load(int w = 375, int h = 667) {
    area_.reset();
    root_ = std::make_unique<QWidget>();
    container_ = new VideoSmallView(root_.get());
    root_->resize(w, h);
    area_ = std::make_shared<AVViewController>(AreaLinks());
    area_->view()->setParent(container_);
    Place(w, h);
    root_->show();
    area_->beginAppearanceTransition(true, false);
    area_->endAppearanceTransition();
    testing_support::PumpEvents();
  }

  void State(uint64_t user, uint64_t media, uint64_t state) { av_->changeVideoStateSignal.OnNext({user, media, state}); }
  // The arrangement after a burst of state changes.
  void Settle() {
    QTest::qWait(40);
    testing_support::PumpEvents();
  }

  std::vector<uint64_t> TileUsers() const {
    std::vector<uint64_t> out;
    for (SingleVideoView* t : area_->videos()) {
      const auto u = t->viewModel()->user();
      out.push_back(u ? u->userInfo.dwUserID : 0);
    }
    return out;
  }
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> out = *calls_;
    calls_->clear();
    return out;
  }
  static bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  QRect InRoot(QWidget* w) const { return QRect(w->mapTo(root_.get(), QPoint(0, 0)), w->size()); }
  static QRect Px(const room::LayoutRect& r) {
    const auto p = room::ToPixels(r);
    return QRect(p.x, p.y, p.width, p.height);
  }
  QImage Shot(const std::string& name) {
    testing_support::PumpEvents();
    QImage img = testing_support::GrabImage(root_.get());
    img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
    return img;
  }

  std::unique_ptr<QWidget> root_;
  VideoSmallView* container_ = nullptr;
  std::shared_ptr<AVViewController> area_;
};

const QColor kLarge("#344563");
const QColor kStrip("#3D5174");

TEST_F(AVViewControllerTest, VideosOnlyPlacesTheLargeViewAboveTheStripAndBesideTheColumn) {
  struct Case {
    int w, h;
    int tiles;
    std::string name;
  } cases[] = {{375, 667, 1, "area_1tile_portrait"},  {667, 375, 1, "area_1tile_landscape"},
               {375, 667, 4, "area_4tiles_portrait"}, {667, 375, 4, "area_4tiles_landscape"},
               {375, 667, 9, "area_9tiles_portrait"}, {667, 375, 9, "area_9tiles_landscape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.w, c.h);
    for (int i = 0; i < c.tiles; ++i) {
      AddUser(10 + i, "User " + std::to_string(i + 1));
      State(10 + i, 1, 2);
    }
    Settle();
    ASSERT_GE(area_->videos().size(), static_cast<size_t>(std::max(c.tiles, 4)));
    room::VideoAreaInput in{double(c.w), double(c.h), double(c.w), double(c.h), 0, c.w > c.h, false};
    const auto layout = room::LayoutVideoArea(in);
    EXPECT_EQ(InRoot(area_->videoScrollView()), Px(layout.strip));
    EXPECT_EQ(InRoot(area_->largeVideoView()), Px(layout.largeView));
    if (c.w < c.h) EXPECT_NEAR(layout.strip.height, 98.75, 0.005);
    if (c.w > c.h) EXPECT_NEAR(layout.strip.width, 167.78, 0.005);
    // The large tile fills the large view; the others are in the strip.
    SingleVideoView* large = area_->videos().front();
    EXPECT_EQ(large->parentWidget(), area_->largeVideoView());
    EXPECT_EQ(large->geometry(), area_->largeVideoView()->rect());
    EXPECT_TRUE(large->viewModel()->isLargeView());
    EXPECT_EQ(area_->videoScrollView()->videoSubviews().size(), area_->videos().size() - 1);
    // The strip's tiles stand at their places and the page's are shown.
    const auto stripTiles = area_->videoScrollView()->videoSubviews();
    for (size_t i = 0; i < stripTiles.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(stripTiles[i], area_->videos()[i + 1]);
      EXPECT_EQ(stripTiles[i]->geometry(), Px(room::StripTileFrame(int64_t(i), c.w, c.h, c.w > c.h)));
      if (i < 3) EXPECT_TRUE(stripTiles[i]->isVisible());
    }
    // Buttons hidden with videos only.
    EXPECT_FALSE(area_->hideButton()->isVisible());
    EXPECT_FALSE(area_->expandButton()->isVisible());
    const QImage img = Shot(c.name);
    // The strip's colour shows between its tiles (its margin).
    const QRect strip = InRoot(area_->videoScrollView());
    EXPECT_TRUE(ColorNear(PixelAt(img, strip.x() + 2, strip.y() + 2), kStrip, 6))
        << testing_support::ColorText(PixelAt(img, strip.x() + 2, strip.y() + 2));
    area_.reset();
    testing_support::PumpEvents();
    for (int i = 0; i < c.tiles; ++i) users_->removeUserByUserId(10 + i);
    av_->displayingLocalVideo = false;
    room_->layoutModel().videoBlockList.set({});
  }
}

TEST_F(AVViewControllerTest, PlaceholdersAndRemoteTilesFollowVideoStates) {
  Load();
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{0, 0, 0, 0}));
  AddUser(11, "Ann");
  AddUser(12, "Bob");
  // A's two channels give two tiles, taking the placeholders' places.
  State(11, 1, 2);
  State(11, 2, 2);
  State(12, 1, 8);
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{11, 11, 12, 0}));
  // Not laid out on the spot: one arrangement follows the burst.
  EXPECT_EQ(area_->videos()[0]->parentWidget(), nullptr);
  // A second state 2 for a shown channel adds nothing.
  State(11, 1, 2);
  EXPECT_EQ(TileUsers().size(), 4u);
  EXPECT_EQ(area_->viewModel()->userMediaInfos().size(), 3u);
  // Closing one of A's channels removes only that tile but A's entry.
  State(11, 2, 0);
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{11, 12, 0, 0}));
  EXPECT_EQ(area_->videoStateBook().StateOf(11), std::nullopt);
  EXPECT_EQ(area_->videos()[0]->viewModel()->mediaID(), 1u);
  Settle();
  // After the arrangement the large tile receives A's first channel.
  EXPECT_EQ(area_->videos()[0]->parentWidget(), area_->largeVideoView());
  EXPECT_TRUE(area_->videos()[0]->viewModel()->videoDidReceive());
  // Refreshed records reach the tile's user.
  bridge::RoomUserInfoObj fresh;
  fresh.dwUserID = 12;
  fresh.strNickName = "Bobby";
  av_->updateUserInfoSignal.OnNext(fresh);
  EXPECT_EQ(area_->videos()[1]->viewModel()->user()->userInfo.strNickName, "Bobby");
}

// An empty place shows no picture: inside its outline the ground it stands
// on (the strip's, the large view's), never black; a user's tile shows its
// video, and the place it leaves empties again.
TEST_F(AVViewControllerTest, EmptyPlacesShowTheirGroundNotAPicture) {
  for (const QSize size : {QSize(375, 667), QSize(667, 375)}) {
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    SCOPED_TRACE(name);
    Load(size.width(), size.height());
    auto inside = [&](const QImage& img, QWidget* tile, const QColor& ground) {
      const QRect r = InRoot(tile);
      for (const QPoint p : {r.center(), r.topLeft() + QPoint(r.width() / 4, r.height() / 4),
                             r.bottomRight() - QPoint(r.width() / 4, r.height() / 4)})
        if (!ColorNear(PixelAt(img, p.x(), p.y()), ground, 6)) return false;
      return true;
    };
    // Nobody yet: the large view and the strip's three places are empty.
    Settle();
    QImage img = Shot("area_empty_places_none_" + name);
    ASSERT_EQ(area_->videos().size(), 4u);
    EXPECT_TRUE(inside(img, area_->videos()[0], kLarge)) << "the empty large view";
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_TRUE(inside(img, area_->videos()[i], kStrip)) << "empty place " << i;
      EXPECT_FALSE(area_->videos()[i]->videoView()->isVisible()) << i;
    }
    // Bob's tile takes the first place and shows his video (black until his
    // first picture); the other places stay empty.
    AddUser(12, "Bob");
    State(12, 1, 2);
    Settle();
    img = Shot("area_empty_places_one_" + name);
    SingleVideoView* bob = area_->videos()[0];
    ASSERT_EQ(bob->viewModel()->user()->userInfo.dwUserID, 12u);
    EXPECT_TRUE(bob->videoView()->isVisible());
    EXPECT_FALSE(inside(img, bob, kLarge));
    for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(inside(img, area_->videos()[i], kStrip)) << "empty place " << i;
    // Bob's video closes: his place is empty again.
    State(12, 1, 0);
    Settle();
    img = Shot("area_empty_places_closed_" + name);
    EXPECT_TRUE(inside(img, area_->videos()[0], kLarge));
    EXPECT_FALSE(area_->videos()[0]->videoView()->isVisible());
    area_.reset();
    testing_support::PumpEvents();
    users_->removeUserByUserId(12);
  }
}

TEST_F(AVViewControllerTest, PollingReplacesThePolledUsersTile) {
  Load();
  AddUser(21, "A");
  AddUser(22, "B");
  bridge::VideoPollingStateObj p;
  p.position = 1;
  p.operate = 1;
  p.current_user = 21;
  p.mediaID = 1;
  av_->videoPollingSignal.OnNext(p);
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{21, 0, 0, 0}));
  p.current_user = 22;
  av_->videoPollingSignal.OnNext(p);
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{22, 0, 0, 0}));
  EXPECT_EQ(area_->videoStateBook().StateOf(22), std::optional<uint64_t>(8));
  EXPECT_EQ(area_->videoStateBook().StateOf(21), std::nullopt);
}

TEST_F(AVViewControllerTest, ClosingARemoteTileKeepsTheStripWindowOverTiles) {
  Load();
  for (uint64_t u = 31; u <= 35; ++u) {
    AddUser(u, "U");
    State(u, 1, 2);
  }
  Settle();
  // Large + four in the strip, window from 1 with three in sight.
  area_->videoScrollView()->setScrollIndex(1);
  State(35, 1, 0);
  EXPECT_EQ(area_->videoScrollView()->scrollIndex(), 0);
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{31, 32, 33, 34}));
}

TEST_F(AVViewControllerTest, TheLocalTileComesAndGoesWithTheLocalState) {
  Load();
  av_->hasCamera = true;
  // The camera's picture is shown here (the local preview).
  av_->displayingLocalVideo = true;
  AddUser(41, "A");
  State(41, 1, 2);
  State(kLocal, 0, 2);
  // No presenter: the local tile goes first and holds the camera view.
  EXPECT_EQ(TileUsers().front(), kLocal);
  EXPECT_TRUE(area_->viewModel()->isOpenLocalVideo());
  EXPECT_EQ(area_->myVideo()->parentWidget(), area_->videos().front());
  // A second local state 2 adds no tile.
  State(kLocal, 0, 2);
  const auto once = TileUsers();
  EXPECT_EQ(std::count(once.begin(), once.end(), kLocal), 1);
  Settle();
  // The camera's picture fills the large tile.
  SingleVideoView* localTile = area_->videos().front();
  EXPECT_TRUE(area_->myVideo()->isVisible());
  EXPECT_EQ(area_->myVideo()->geometry(), localTile->rect());
  ASSERT_TRUE(PumpUntil([&] { return area_->myVideo()->preview()->picturesTaken() >= 2; }));
  const QImage shot = Shot("area_local_tile_portrait");
  const QImage camera = testing_support::GrabImage(area_->myVideo());
  for (const QPoint p : {QPoint(60, 170), QPoint(310, 170), QPoint(187, 400)}) {
    const QPoint inRoot = area_->myVideo()->mapTo(root_.get(), p);
    EXPECT_TRUE(ColorNear(PixelAt(shot, inRoot.x(), inRoot.y()), PixelAt(camera, p.x(), p.y()), 8)) << p.x();
  }
  State(kLocal, 0, 0);
  EXPECT_FALSE(area_->viewModel()->isOpenLocalVideo());
  const auto closed = TileUsers();
  EXPECT_EQ(std::count(closed.begin(), closed.end(), kLocal), 0);
  EXPECT_EQ(area_->myVideo()->parentWidget(), area_->view());
  EXPECT_GE(TileUsers().size(), 4u);
}

TEST_F(AVViewControllerTest, BlockListsReorderTheTilesAndTapsSwapWithTheLargeTile) {
  Load();
  for (uint64_t u : {51, 52, 53}) {
    AddUser(u, "U");
    State(u, 1, 2);
  }
  Settle();
  bridge::DataBlockObj a, b;
  a.dataID = 53;
  a.userData = 1;
  a.dataType = 6;
  a.pos = 0;
  b = a;
  b.dataID = 51;
  b.pos = 1;
  room_->layoutModel().videoBlockList.set({a, b});
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{53, 51, 52, 0}));
  EXPECT_EQ(area_->videos()[0]->parentWidget(), area_->largeVideoView());
  // A tap on a small tile swaps it with the large one and publishes.
  area_->viewModel()->switchSmallAndLargeVideoSignal()->OnNext({52, 1});
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{52, 51, 53, 0}));
  EXPECT_EQ(room_->layoutModel().videoBlockList.get().front().dataID, 52u);
  // In mode 1 a tap swaps nothing.
  room_->layoutModel().mainViewLayout.set(1);
  area_->viewModel()->switchSmallAndLargeVideoSignal()->OnNext({53, 1});
  EXPECT_EQ(TileUsers().front(), 52u);
}

TEST_F(AVViewControllerTest, HidingPausesTheVisibleWindowOfTheStrip) {
  room_->layoutModel().mainViewLayout.set(1);
  struct Case {
    int w, h;
    std::string name;
  } cases[] = {{375, 667, "area_hidden_portrait"}, {667, 375, "area_hidden_landscape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    room_->layoutModel().videoAreaDisply.set(0);
    Load(c.w, c.h);
    for (uint64_t u = 61; u <= 66; ++u) {
      AddUser(u, "U");
      State(u, 1, 2);
    }
    Settle();
    area_->videoScrollView()->setScrollIndex(3);
    area_->arrangeVideoView();
    TakeCalls();
    area_->hideButton()->click();
    EXPECT_EQ(room_->layoutModel().videoAreaDisply.get(), 1);
    const auto calls = TakeCalls();
    for (uint64_t u : {64, 65, 66}) EXPECT_TRUE(Has(calls, "pauseRecvMedia(" + std::to_string(u) + ",2,1,1)")) << u;
    for (uint64_t u : {61, 62, 63}) EXPECT_FALSE(Has(calls, "pauseRecvMedia(" + std::to_string(u) + ",2,1,1)")) << u;
    // The main screen collapses the area: nothing of it is left in sight.
    Place(c.w, c.h);
    const QImage img = Shot(c.name);
    EXPECT_FALSE(container_->isVisible());
    EXPECT_FALSE(area_->hideButton()->isVisible());
    EXPECT_FALSE(ColorNear(PixelAt(img, c.w - 10, c.h - 10), kStrip, 6));
    area_.reset();
    for (uint64_t u = 61; u <= 66; ++u) users_->removeUserByUserId(u);
    room_->layoutModel().videoBlockList.set({});
  }
}

TEST_F(AVViewControllerTest, TheContractedStripAndItsButtonsBesideTheDataArea) {
  room_->layoutModel().mainViewLayout.set(1);
  struct Case {
    int w, h;
    std::string name;
  } cases[] = {{375, 667, "area_contracted_portrait"}, {667, 375, "area_contracted_landscape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    room_->layoutModel().smallVideoShow.set(0);
    Load(c.w, c.h);
    AddUser(71, "Ann");
    State(71, 1, 2);
    Settle();
    EXPECT_EQ(area_->expandButtonImage(), c.w > c.h ? "singleVideo_h" : "singleVideo_v");
    EXPECT_EQ(area_->hideButtonImage(), c.w > c.h ? "hideVideo_h" : "hideVideo_v");
    area_->expandButton()->click();
    EXPECT_EQ(room_->layoutModel().smallVideoShow.get(), 1);
    EXPECT_EQ(area_->videoScrollView()->scrollCount(), 1);
    EXPECT_EQ(area_->expandButtonImage(), c.w > c.h ? "allVideo_h" : "allVideo_v");
    EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{71}));
    const QRect box = container_->geometry();
    room::VideoAreaInput in{double(c.w), double(c.h), double(box.width()), double(box.height()), 1, c.w > c.h, true};
    const auto layout = room::LayoutVideoArea(in);
    EXPECT_EQ(area_->videoScrollView()->geometry(), Px(layout.strip));
    if (c.w < c.h) EXPECT_NEAR(layout.strip.width, 128.33, 0.005);
    if (c.w > c.h) EXPECT_NEAR(layout.strip.height, 128.33, 0.005);
    // The buttons stand outside the container, on the main screen's root.
    EXPECT_EQ(area_->expandButton()->parentWidget(), root_.get());
    EXPECT_TRUE(area_->expandButton()->isVisible());
    const QRect expand = InRoot(area_->expandButton());
    const auto frames = room::StripButtonFramesFor(layout.strip, c.w > c.h);
    EXPECT_EQ(expand, Px(frames.expandButton).translated(box.topLeft()));
    const QImage img = Shot(c.name);
    const QRect strip = InRoot(area_->videoScrollView());
    EXPECT_TRUE(ColorNear(PixelAt(img, strip.x() + 2, strip.y() + 2), kStrip, 6));
    if (c.w < c.h) {
      // 20 above the strip on the expand button: the container's hit test
      // takes it; hidden, or away from the buttons, the point passes.
      const QPoint onButton = expand.center() - box.topLeft();
      ASSERT_LT(onButton.y(), 0);
      EXPECT_EQ(container_->hitTest(onButton), area_->expandButton());
      EXPECT_EQ(container_->hitTest(QPoint(150, -20)), nullptr);
      area_->expandButton()->hide();
      EXPECT_EQ(container_->hitTest(onButton), nullptr);
      area_->expandButton()->show();
    }
    area_->expandButton()->click();
    EXPECT_EQ(room_->layoutModel().smallVideoShow.get(), 0);
    EXPECT_EQ(TileUsers().size(), 3u);
    area_.reset();
    users_->removeUserByUserId(71);
    room_->layoutModel().videoBlockList.set({});
  }
}

TEST_F(AVViewControllerTest, FullScreenCoversTheMeetingScreenAndReturns) {
  struct Case {
    int w, h;
    std::string name;
  } cases[] = {{375, 667, "area_fullscreen_portrait"}, {667, 375, "area_fullscreen_landscape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.w, c.h);
    AddUser(81, "Ann");
    AddUser(82, "Bob");
    State(81, 1, 2);
    State(82, 1, 2);
    State(82, 2, 2);
    Settle();
    SingleVideoView* tile = area_->videos()[2];
    ASSERT_EQ(tile->viewModel()->mediaID(), 2u);
    // A double tap on Bob's second channel.
    area_->viewModel()->singleViewFullScreenSignal()->OnNext({82, 2});
    EXPECT_TRUE(area_->viewModel()->isSingleVideoFullScreen());
    EXPECT_TRUE(room_->layoutModel().isFullLocalVideo.get());
    EXPECT_EQ(tile->parentWidget(), root_.get());
    EXPECT_EQ(tile->geometry(), root_->rect());
    EXPECT_TRUE(tile->viewModel()->isFull());
    const QImage img = Shot(c.name);
    EXPECT_FALSE(ColorNear(PixelAt(img, 5, 5), kLarge, 6));
    // Arranging does nothing while full screen; a tap swaps nothing.
    area_->viewModel()->switchSmallAndLargeVideoSignal()->OnNext({82, 1});
    EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{81, 82, 82, 0}));
    // The same block again changes nothing.
    room_->layoutModel().fullVideoBlockObj.set(room_->layoutModel().fullVideoBlockObj.get());
    EXPECT_EQ(tile->parentWidget(), root_.get());
    // Exit: back into the strip under its frame.
    area_->viewModel()->singleViewExitFullScreenSignal()->OnNext({});
    EXPECT_FALSE(area_->viewModel()->isSingleVideoFullScreen());
    EXPECT_FALSE(tile->viewModel()->isFull());
    EXPECT_TRUE(area_->videoScrollView()->isAncestorOf(tile));
    // An exit while nothing is full screen writes the empty block only.
    area_->viewModel()->singleViewExitFullScreenSignal()->OnNext({});
    EXPECT_EQ(room_->layoutModel().fullVideoBlockObj.get()->dataID, 0u);
    area_.reset();
    users_->removeUserByUserId(81);
    users_->removeUserByUserId(82);
    room_->layoutModel().videoBlockList.set({});
  }
}

TEST_F(AVViewControllerTest, ClosingTheFullScreenTileEndsFullScreen) {
  Load();
  AddUser(91, "Ann");
  State(91, 1, 2);
  Settle();
  area_->viewModel()->singleViewFullScreenSignal()->OnNext({91, 1});
  ASSERT_TRUE(area_->viewModel()->isSingleVideoFullScreen());
  QPointer<SingleVideoView> tile = area_->videos()[0];
  State(91, 1, 0);
  EXPECT_FALSE(area_->viewModel()->isSingleVideoFullScreen());
  EXPECT_TRUE(tile.isNull());
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{0, 0, 0, 0}));
}

TEST_F(AVViewControllerTest, BackgroundPausesRemoteTilesAndComingBackResumes) {
  Load();
  AddUser(95, "Ann");
  State(95, 1, 2);
  Settle();
  TakeCalls();
  const int audio = devices_->audioStarts;
  shell::AppDelegate::Shared().isAppActived = false;
  active_.OnNext(false);
  EXPECT_TRUE(Has(TakeCalls(), "pauseRecvMedia(95,2,1,1)"));
  shell::AppDelegate::Shared().isAppActived = true;
  active_.OnNext(true);
  EXPECT_TRUE(Has(TakeCalls(), "pauseRecvMedia(95,2,1,0)"));
  EXPECT_GE(devices_->audioStarts, audio);
}

TEST_F(AVViewControllerTest, LeavingTheRoomStopsLayoutAndTeardownEndsEverySubscription) {
  Load();
  room_->exitMeetingRoomSubject.OnNext({});
  EXPECT_TRUE(area_->isQuitMeetingRoom());
  const QRect strip = area_->videoScrollView()->geometry();
  Place(667, 375);
  testing_support::PumpEvents();
  EXPECT_EQ(area_->videoScrollView()->geometry(), strip);
  QPointer<SingleVideoView> tile = area_->videos()[0];
  std::weak_ptr<AVViewController> weak = area_;
  area_.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(tile.isNull());
  // Nothing listens any more: states and layouts do nothing.
  AddUser(99, "Late");
  State(99, 1, 2);
  room_->layoutModel().mainViewLayout.set(1);
  room_->layoutModel().fullVideoBlockObj.set(std::nullopt);
  testing_support::PumpEvents();
}

}  // namespace avviewcontroller_test

namespace avviewcontroller_test {

TEST_F(AVViewControllerTest, AFullScreenTileGrowsFromItsPlaceToTheWholeScreen) {
  platform::ui::SetAnimationDurationScale(1);
  Load();
  AddUser(97, "Ann");
  AddUser(98, "Bob");
  State(97, 1, 2);
  State(98, 1, 2);
  Settle();
  SingleVideoView* tile = area_->videos()[1];
  const QRect before = InRoot(tile);
  area_->viewModel()->singleViewFullScreenSignal()->OnNext({98, 1});
  ASSERT_EQ(tile->parentWidget(), root_.get());
  // It starts where it stood in the strip and ends covering the screen.
  EXPECT_EQ(tile->geometry(), before);
  EXPECT_TRUE(PumpUntil([&] { return tile->geometry() == root_->rect(); }));
}

}  // namespace avviewcontroller_test

namespace avviewcontroller_test {

TEST_F(AVViewControllerTest, ModeChangesSetTheButtonsThePageAndThePlaceholders) {
  Load();
  EXPECT_EQ(TileUsers().size(), 4u);
  EXPECT_TRUE(area_->hideButton()->isHidden());
  room_->layoutModel().mainViewLayout.set(1);
  Place(375, 667);
  EXPECT_EQ(TileUsers().size(), 3u);
  EXPECT_FALSE(area_->hideButton()->isHidden());
  EXPECT_FALSE(area_->expandButton()->isHidden());
  EXPECT_EQ(area_->videoScrollView()->scrollCount(), 3);
  EXPECT_FALSE(area_->videos()[0]->viewModel()->isLargeView());
  // Back to videos only with a contracted strip: the page is 3 again and
  // the placeholders are topped up to 4; beside the data area it is 1.
  room_->layoutModel().smallVideoShow.set(1);
  room_->layoutModel().mainViewLayout.set(0);
  EXPECT_EQ(area_->videoScrollView()->scrollCount(), 3);
  EXPECT_EQ(TileUsers().size(), 4u);
  EXPECT_TRUE(area_->hideButton()->isHidden());
  room_->layoutModel().mainViewLayout.set(1);
  EXPECT_EQ(area_->videoScrollView()->scrollCount(), 1);
  EXPECT_EQ(TileUsers().size(), 1u);
  // The same value again does nothing.
  area_->videoScrollView()->setScrollCount(2);
  room_->layoutModel().mainViewLayout.set(1);
  EXPECT_EQ(area_->videoScrollView()->scrollCount(), 2);
}

TEST_F(AVViewControllerTest, ACollapsedAreaBesideTheDataAreaIsNotArranged) {
  Load();
  AddUser(101, "Ann");
  AddUser(102, "Bob");
  State(101, 1, 2);
  Settle();
  room_->layoutModel().mainViewLayout.set(1);
  room_->layoutModel().videoAreaDisply.set(1);
  State(102, 1, 2);
  Settle();
  // Bob's tile exists but the strip was not handed it.
  const auto strip = area_->videoScrollView()->videoSubviews();
  EXPECT_EQ(std::find(strip.begin(), strip.end(), area_->videos()[1]), strip.end());
  // With videos only the flag does not stop arranging.
  room_->layoutModel().mainViewLayout.set(0);
  EXPECT_EQ(area_->videos()[0]->parentWidget(), area_->largeVideoView());
  const auto after = area_->videoScrollView()->videoSubviews();
  EXPECT_NE(std::find(after.begin(), after.end(), area_->videos()[1]), after.end());
}

TEST_F(AVViewControllerTest, AStripTileOutOfSightStopsAgainAfterFullScreen) {
  Load();
  for (uint64_t u = 111; u <= 116; ++u) {
    AddUser(u, "U");
    State(u, 1, 2);
  }
  Settle();
  // Large tile 111, the strip 112..116 with 112..114 in sight.
  ASSERT_EQ(TileUsers(), (std::vector<uint64_t>{111, 112, 113, 114, 115, 116}));
  EXPECT_FALSE(area_->isShowSingleVideo(area_->videos()[5]));
  EXPECT_TRUE(area_->isShowSingleVideo(area_->videos()[1]));
  EXPECT_FALSE(area_->isShowSingleVideo(area_->videos()[0]));
  TakeCalls();
  area_->viewModel()->singleViewFullScreenSignal()->OnNext({116, 1});
  EXPECT_TRUE(Has(TakeCalls(), "startRecvMedia(116,2,1,0)") || area_->videos()[5]->viewModel()->videoDidReceive());
  area_->viewModel()->singleViewExitFullScreenSignal()->OnNext({});
  EXPECT_TRUE(Has(TakeCalls(), "stopRecvMedia(116,2,1)"));
  // The large tile keeps receiving through a full screen of its own.
  area_->viewModel()->singleViewFullScreenSignal()->OnNext({111, 1});
  area_->viewModel()->singleViewExitFullScreenSignal()->OnNext({});
  EXPECT_FALSE(Has(TakeCalls(), "stopRecvMedia(111,2,1)"));
  EXPECT_TRUE(area_->videos()[0]->viewModel()->videoDidReceive());
}

TEST_F(AVViewControllerTest, TheRoomsBlockForTheLocalPreviewIsIgnoredALocalRequestIsNot) {
  Load();
  av_->hasCamera = true;
  av_->displayingLocalVideo = true;
  av_->addLocalVideoSignal.OnNext({});
  ASSERT_EQ(TileUsers().front(), kLocal);
  bridge::DataBlockObj local;
  local.dataID = kLocal;
  local.dataType = 6;
  room_->layoutModel().isFullLocalVideo.set(false);
  room_->layoutModel().fullVideoBlockObj.set(local);
  EXPECT_FALSE(area_->viewModel()->isSingleVideoFullScreen());
  area_->viewModel()->singleViewFullScreenSignal()->OnNext({kLocal, 0});
  EXPECT_TRUE(area_->viewModel()->isSingleVideoFullScreen());
  EXPECT_EQ(area_->videos().front()->parentWidget(), root_.get());
  // Closing the local video ends its full screen.
  av_->closeLocalVideoSignal.OnNext({});
  EXPECT_FALSE(area_->viewModel()->isSingleVideoFullScreen());
  EXPECT_FALSE(area_->viewModel()->isOpenLocalVideo());
}

TEST_F(AVViewControllerTest, PresentersComeFirstAndBecomingPresenterEndsFullScreen) {
  Load();
  AddUser(121, "Ann");
  bridge::RoomUserInfoObj presenter;
  presenter.dwUserID = 122;
  presenter.bUserRight = 2;
  presenter.bDataState = 2;
  users_->addUser(&presenter);
  State(121, 1, 2);
  State(122, 1, 2);
  ASSERT_EQ(TileUsers(), (std::vector<uint64_t>{121, 122, 0, 0}));
  av_->userDataStateSingle.OnNext({});
  EXPECT_EQ(TileUsers(), (std::vector<uint64_t>{122, 121, 0, 0}));
  const auto& published = room_->layoutModel().videoBlockList.get();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].dataID, 122u);
  EXPECT_EQ(published[0].pos, 0);
  EXPECT_EQ(published[1].dataID, 121u);
  // The local user becomes presenter: the order is published and any full
  // screen ends.
  area_->viewModel()->singleViewFullScreenSignal()->OnNext({121, 1});
  ASSERT_TRUE(area_->viewModel()->isSingleVideoFullScreen());
  room_->layoutModel().videoBlockList.set({});
  dataState_.OnNext(2);
  EXPECT_FALSE(area_->viewModel()->isSingleVideoFullScreen());
  EXPECT_EQ(room_->layoutModel().fullVideoBlockObj.get()->dataID, 0u);
  EXPECT_EQ(room_->layoutModel().videoBlockList.get().size(), 2u);
}

}  // namespace avviewcontroller_test
