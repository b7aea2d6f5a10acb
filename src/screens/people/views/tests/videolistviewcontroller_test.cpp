// The participant camera list on a private X server: opened from the
// camera button of a participant with several cameras in the participant
// list, titled with the row's name, 44 points a row up to 4.4 rows (88 for
// two, 193.6 for six, which scrolls), the blue or black button by the
// channel's state, taps asking the room for state 0 or 2 and changing
// nothing by themselves, the list following the participant's cameras and
// closing when they are gone or the participant leaves. Screenshots at
// 375x667 and 667x375.
#include "screens/people/views/videolistviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "participantscreen_support.h"
#include "screens/people/views/participantrowcell.h"
#include "screens/people/views/participantviewcontroller.h"
#include "screens/people/views/videodevicecell.h"

namespace {

using people::testing::MakeUser;
using people::testing::UserSpec;
using people::views::ParticipantViewController;
using people::views::VideoListViewController;
using people_screen_test::PsText;
using people_screen_test::VideoStateSent;

constexpr uint64_t kListMe = 100, kListBob = 200;

UserSpec CamPerson(uint64_t id, uint8_t right, const std::string& nick,
                   std::vector<std::pair<uint8_t, uint8_t>> cameras) {
  UserSpec s;
  s.id = id;
  s.right = right;
  s.nick = nick;
  s.cameras = std::move(cameras);
  return s;
}

bridge::VideoChannelMap CamMap(int n) {
  bridge::VideoChannelMap map;
  for (int i = 1; i <= n; ++i) {
    bridge::VideoChannelObj c;
    c.bID = static_cast<uint8_t>(i);
    c.strName = "Camera " + std::to_string(i);
    c.bState = i == 1 ? 2 : 0;
    map[i] = c;
  }
  return map;
}

class CameraListTest : public people_screen_test::PeopleScreenTest {
 protected:
  void TearDown() override {
    if (auto list = VideoListViewController::Shared()) list->dismissViewController(false);
    screen.reset();
    PeopleScreenTest::TearDown();
  }
  // The chair Guest and Bob with his cameras.
  void Room(std::vector<std::pair<uint8_t, uint8_t>> bobCameras) {
    auto me = MakeUser(CamPerson(kListMe, 3, "Guest", {{1, 0}}));
    services->setLocal(me);
    services->users = {me, MakeUser(CamPerson(kListBob, 2, "Bob", std::move(bobCameras)))};
    userNumber = 2;
    screen = ParticipantViewController::Create(services, Sources());
    nav->pushViewController(screen, false);
    nav->endTransitions();
    testing_support::PumpEvents();
  }
  void RefreshBob(std::vector<std::pair<uint8_t, uint8_t>> cameras) {
    auto bob = MakeUser(CamPerson(kListBob, 2, "Bob", std::move(cameras)));
    services->users[1] = bob;
    clock->Advance(1000);
    services->updateInfo.OnNext(bob->userInfo);
    testing_support::PumpEvents();
  }
  std::shared_ptr<ParticipantViewController> screen;
};

TEST_F(CameraListTest, TwoCamerasOpenAListTheirButtonsAskTheRoomAndChangeNothing) {
  Room({{1, 2}, {2, 0}});
  auto* bobRow = screen->cellForRow(1);
  ASSERT_NE(bobRow, nullptr);
  QTest::mouseClick(bobRow->videoButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  auto list = VideoListViewController::Shared();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(screen->presentedViewController(), list);
  EXPECT_EQ(list->title(), "Bob");
  EXPECT_EQ(list->userId, kListBob);
  EXPECT_DOUBLE_EQ(list->tableHeight(), 88);
  EXPECT_EQ(list->currentVideoDeviceView()->height(), 88);
  EXPECT_EQ(list->contentView()->height(), 88);
  EXPECT_EQ(list->currentVideoDeviceView()->verticalScrollBar()->maximum(), 0) << "both rows show";
  EXPECT_EQ(Titles(list), std::vector<std::string>{PsText("confirm")});
  auto cells = list->cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0]->deviceNameLabel()->text(), "camera 1");
  EXPECT_TRUE(cells[0]->isOn());
  EXPECT_EQ(cells[0]->images().normal, "confParterCamera_blue");
  EXPECT_FALSE(cells[1]->isOn());
  EXPECT_EQ(cells[1]->images().normal, "confParterCamera_black");
  EXPECT_EQ(cells[1]->images().highlighted, "confParterCamera_blackHL");
  EXPECT_EQ(cells[0]->height(), 44);
  EXPECT_EQ(cells[1]->y(), 44);
  // The hairline over the rows.
  EXPECT_EQ(list->hairline()->y(), 1);
  EXPECT_EQ(list->hairline()->palette().color(QPalette::Window), QColor(227, 229, 233));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    testing_support::SaveScreenshot(window.get(), "participant_cameras_two_" + Tag());
    const QRect box = InWindow(list->box());
    EXPECT_NEAR(box.center().x(), size.width() / 2, 1);
  }
  // A click beside the buttons sends nothing; the buttons ask for the
  // other state and the rows stay until the room answers.
  QTest::mouseClick(cells[1], Qt::LeftButton, {}, QPoint(20, 22));
  EXPECT_TRUE(videoStates.empty());
  QTest::mouseClick(cells[1]->btnVideo(), Qt::LeftButton);
  QTest::mouseClick(cells[0]->btnVideo(), Qt::LeftButton);
  EXPECT_EQ(videoStates, (std::vector<VideoStateSent>{{kListBob, 2, 2}, {kListBob, 1, 0}}));
  EXPECT_TRUE(cells[0]->isOn());
  EXPECT_FALSE(cells[1]->isOn());
  // The confirm button closes the list and forgets it.
  QTest::mouseClick(list->buttons()[0], Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_EQ(VideoListViewController::Shared(), nullptr);
}

TEST_F(CameraListTest, TheListFollowsTheParticipantsCamerasAndClosesWhenTheyGo) {
  Room({{1, 2}, {2, 0}});
  QTest::mouseClick(screen->cellForRow(1)->videoButton(), Qt::LeftButton);
  auto list = VideoListViewController::Shared();
  ASSERT_NE(list, nullptr);
  // The room opens the second camera.
  RefreshBob({{1, 2}, {2, 2}});
  ASSERT_EQ(list->cells().size(), 2u);
  EXPECT_TRUE(list->cells()[1]->isOn());
  EXPECT_EQ(list->cells()[1]->images().normal, "confParterCamera_blue");
  // One camera left: one row, 44 high, the list stays.
  RefreshBob({{2, 2}});
  EXPECT_EQ(screen->presentedViewController(), list);
  ASSERT_EQ(list->cells().size(), 1u);
  EXPECT_DOUBLE_EQ(list->tableHeight(), 44);
  EXPECT_EQ(list->currentVideoDeviceView()->geometry(), QRect(0, 0, list->contentWidth(), 44));
  EXPECT_EQ(list->contentView()->height(), 44);
  EXPECT_EQ(list->cells()[0]->tag(), 2);
  // None: the list closes.
  RefreshBob({});
  testing_support::PumpEvents();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_EQ(VideoListViewController::Shared(), nullptr);
}

TEST_F(CameraListTest, TheParticipantLeavingClosesTheListAtOnce) {
  Room({{1, 2}, {2, 0}, {3, 0}});
  QTest::mouseClick(screen->cellForRow(1)->videoButton(), Qt::LeftButton);
  ASSERT_NE(VideoListViewController::Shared(), nullptr);
  services->leave.OnNext(999);
  EXPECT_NE(VideoListViewController::Shared(), nullptr) << "someone else";
  services->leave.OnNext(kListBob);
  EXPECT_EQ(VideoListViewController::Shared(), nullptr);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(CameraListTest, SixCamerasShowFourAndTwoFifthRowsAndScroll) {
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    auto list = VideoListViewController::Open(home.get(), "Bob", kListBob, CamMap(6),
                                              [this](uint64_t u, uint8_t c, uint8_t s) { videoStates.push_back({u, c, s}); },
                                              PsText("confirm"));
    ASSERT_NE(list, nullptr);
    EXPECT_DOUBLE_EQ(list->tableHeight(), 193.6);
    EXPECT_EQ(list->currentVideoDeviceView()->height(), 194) << "193.6 on whole pixels";
    EXPECT_EQ(list->currentVideoDeviceView()->y(), 2);
    EXPECT_EQ(list->cells().size(), 6u);
    EXPECT_GT(list->currentVideoDeviceView()->verticalScrollBar()->maximum(), 0) << "the list scrolls";
    testing_support::SaveScreenshot(window.get(), "participant_cameras_six_" + Tag());
    // Only one list at a time: opening another replaces it.
    auto again = VideoListViewController::Open(home.get(), "Bob", kListBob, CamMap(2), {}, PsText("confirm"));
    EXPECT_EQ(VideoListViewController::Shared(), again);
    testing_support::PumpEvents();
    EXPECT_EQ(list->presentingViewController(), nullptr);
    again->dismissViewController(false);
    testing_support::PumpEvents();
  }
}

TEST_F(CameraListTest, ACameraNameFromTheRoomShowsAsPlainText) {
  bridge::VideoChannelMap map = CamMap(2);
  map[2].strName = "<b>Desk</b>";
  auto list = VideoListViewController::Open(home.get(), "<i>Bob</i>", kListBob, map, {}, PsText("confirm"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->cells()[1]->deviceNameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(list->cells()[1]->deviceNameLabel()->text(), "<b>Desk</b>");
  auto* title = list->box()->findChild<QLabel*>("alertTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
}

}  // namespace
