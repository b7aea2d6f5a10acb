/*
 * Puts a MeetingRoomToolView over a plain window and checks the title bar, tool bar and open area
 * it lays across a meeting room. State goes in through the fields and streams of FakeToolBarRoom,
 * which the view receives as Sources(); results are read back as geometry, picture names, texts,
 * tips and pixels of the grabbed window. All tests but the one about the speaking tip build the
 * view with Make(), and plain fields such as notched are set before that call. Animations run at
 * scale zero unless a test restores the real pace, so end states can be read straight after a
 * call.
 */
#include "screens/room/views/meetingroomtoolview.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "shell/views/windowhelpers.h"
#include "roomviewstest_support.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"

namespace room_toolview_test {

using namespace room;
using namespace room::views;
using room_views_test::HasColour;
using room_views_test::Near;
using room_views_test::SaveScreen;
using testing_support::PixelAt;

// What lies under the overlay in the room (the video area's backdrop).
const QColor kRoom("#344563");

// The key is resolved when this is called, so use it only between SetUp, which installs the string
// tables, and TearDown, which clears the lookup.
QString Tr(const char* key) { return QString::fromStdString(shell::views::LocalizedText(key)); }

// Holds the fake room, the window standing in for the room's screen, and the view under test. The
// window owns the view as its Qt child, so view_ is a bare pointer that must not be used once the
// window is gone.
class RoomToolViewTest : public room_views_test::RoomWidgetTest {
 protected:
  void SetUp() override {
    // Scale zero lets bar animations end at once. The scale is process-wide, so TearDown sets it
    // back to 1 for the tests that follow.
    platform::ui::SetAnimationDurationScale(0);
    room_views_test::UseStringTables();
    window_ = std::make_unique<QWidget>();
    // Without this the palette colour set below would not be painted, and the samples that expect
    // kRoom through the open area would fail.
    window_->setAutoFillBackground(true);
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, kRoom);
    window_->setPalette(pal);
    window_->resize(375, 667);
  }
  void TearDown() override {
    // Deletes the view along with the window, while room_, whose sources the view was built on,
    // still exists and before the text lookup is cleared.
    window_.reset();
    platform::ui::SetAnimationDurationScale(1);
    shell::views::SetTextLookup(nullptr);
  }
  // Builds the view at the window's present size and waits until it is on screen. A failed ASSERT
  // here leaves only this helper, not the test that called it.
  void Make() {
    view_ = new MeetingRoomToolView(room_.Sources(), window_.get());
    // Records the string key, not the translated text, so tests compare tips_ with keys such as
    // "Speaking". With this callback in place the tips can be read without any overlay on screen.
    view_->showTip = [this](const std::string& key) { tips_.push_back(key); };
    view_->setGeometry(window_->rect());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Rotates the way the main screen does: the flag first, then the size.
  void Rotate(int w, int h) {
    // When setGeometry delivers the new size, the flag already tells the new orientation. A square
    // size counts as portrait, since the test is w > h.
    room_.landscape.OnNext(w > h);
    window_->resize(w, h);
    // The window has no layout, so resizing it does not resize the view; its geometry has to be
    // set by hand.
    view_->setGeometry(0, 0, w, h);
    testing_support::PumpEvents();
  }
  // Gives a widget's rectangle in window coordinates, the ones used for sampling a picture of the
  // whole window, however deeply the widget is nested.
  QRect InWindow(QWidget* w) { return QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size()); }

  room_views_test::FakeToolBarRoom room_;
  std::unique_ptr<QWidget> window_;
  MeetingRoomToolView* view_ = nullptr;
  // Grows with each tip and is not reset by the fixture; a test clears it before a step whose tips
  // it wants to see alone.
  std::vector<std::string> tips_;
};

// The microphone's tips ("You are speaking") are the room's: shown over the
// room's screen, they go with it, never staying over the screen the window
// shows after the meeting.
TEST_F(RoomToolViewTest, TheSpeakingTipGoesWithTheRoomsScreen) {
  platform::ui::AppWindow main;
  main.resize(375, 667);
  auto* signIn = new QLabel("sign-in", &main);  // what the window shows after the meeting
  signIn->setGeometry(0, 0, 375, 667);
  auto* roomScreen = new QWidget(&main);
  roomScreen->setGeometry(0, 0, 375, 667);
  // showTip is left unset here, unlike in Make(), so the tip appears as the shared progress
  // overlay that hud() returns.
  auto* tools = new MeetingRoomToolView(room_.Sources(), roomScreen);
  tools->setGeometry(roomScreen->rect());
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.activateWindow();
  testing_support::PumpEvents();
  // State 2 is speaking, the same value that SetAudio(2) passes in the microphone test.
  tools->updateAudioButtonIconWithState(2);
  testing_support::PumpEvents();
  platform::ui::ProgressOverlay* tip = shell::views::AppAdditions::hud();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->isShowing());
  EXPECT_EQ(tip->labelText(), Tr("Speaking").toStdString());
  // Being inside roomScreen's widget tree is what ties the lifetimes together: deleting a Qt
  // parent deletes its children, the tip included.
  EXPECT_TRUE(roomScreen->isAncestorOf(tip)) << "the tip is over the room's screen";
  // The meeting is left: the room's screen goes, and its tip with it.
  delete roomScreen;
  testing_support::PumpEvents();
  // findChildren searches the whole tree, so an overlay that had been attached to the window
  // itself or to the sign-in label would be found here too.
  for (auto* hud : main.findChildren<platform::ui::ProgressOverlay*>())
    EXPECT_FALSE(hud->isVisible() && hud->isShowing()) << hud->labelText();
  // The shared pointer to the current tip must be null again, or a later caller would reach a
  // deleted widget.
  EXPECT_EQ(shell::views::AppAdditions::hud(), nullptr);
}

// The frames follow from the bar heights. In portrait the tool bar starts at 667 - 54 = 613 and
// the open area is 613 - 64 = 549 high; in landscape they are 375 - 54 = 321 and 321 - 40 = 281.
TEST_F(RoomToolViewTest, BarsFramesColoursAndTextsInBothOrientations) {
  Make();
  EXPECT_EQ(view_->headView()->geometry(), QRect(0, 0, 375, 64));
  EXPECT_EQ(view_->bottomContainerView()->geometry(), QRect(0, 613, 375, 54));
  EXPECT_EQ(view_->bottomToolsView()->geometry(), QRect(0, 0, 375, 54));
  EXPECT_EQ(view_->endShowView()->geometry(), QRect(0, 64, 375, 549));
  EXPECT_EQ(view_->slienceButton()->geometry().topLeft(), QPoint(15, 24));
  EXPECT_EQ(view_->changeCameraButton()->geometry().left(), 55);
  ASSERT_EQ(view_->toolsButtons().size(), 6u);
  const std::vector<CustomToolBarButton*> order = {view_->audioButton(), view_->videoButton(), view_->shareButton(),
                                                   view_->participantButton(), view_->chatButton(), view_->moreButton()};
  EXPECT_EQ(view_->toolsButtons(), order);
  // x carries the right end of the previous button, so the loop proves there are no gaps or
  // overlaps. An even share is 375 / 6 = 62.5, so each width must be 62 or 63, and together they
  // must still reach exactly 375.
  int x = 0;
  for (CustomToolBarButton* b : view_->toolsButtons()) {
    EXPECT_EQ(b->x(), x);
    EXPECT_NEAR(b->width(), 62.5, 0.5);
    EXPECT_EQ(b->height(), 54);
    x = b->x() + b->width();
  }
  EXPECT_EQ(x, 375);
  EXPECT_EQ(view_->audioButton()->titleLabel()->text(), Tr("Audio"));
  EXPECT_EQ(view_->videoButton()->titleLabel()->text(), Tr("Video"));
  EXPECT_EQ(view_->shareButton()->titleLabel()->text(), Tr("Share"));
  EXPECT_EQ(view_->participantButton()->titleLabel()->text(), Tr("Attender"));
  EXPECT_EQ(view_->participantButton()->titleLabel()->text(), "Attendees");  // from the table, not the key
  EXPECT_EQ(view_->chatButton()->titleLabel()->text(), Tr("Chat"));
  EXPECT_EQ(view_->moreButton()->titleLabel()->text(), Tr("More"));
  EXPECT_EQ(view_->MeetingRoomNameLabel()->text(), "Weekly review");
  EXPECT_EQ(view_->audioButton()->shownImageName(), "mic_normal");
  EXPECT_EQ(view_->exitButton()->shownImageName(), "meeting_exit");
  EXPECT_FALSE(view_->changeCameraButton()->isVisible());  // camera closed
  EXPECT_TRUE(tips_.empty());

  // Samples are taken away from text and pictures: y 3 lies in the title bar, y 615 is two rows
  // into the tool bar that starts at 613, and y 300 is in the open area. Labels and icons are
  // searched over their whole rectangle instead, as no single pixel is sure to be inked.
  QImage img = SaveScreen(window_.get(), "toolbar_shown_375x667");
  EXPECT_TRUE(Near(PixelAt(img, 187, 3), QColor("#ffffff"))) << testing_support::ColorText(PixelAt(img, 187, 3));
  EXPECT_TRUE(Near(PixelAt(img, 2, 615), QColor("#263042")));
  EXPECT_TRUE(Near(PixelAt(img, 187, 300), kRoom));  // the open area lets the room through
  EXPECT_TRUE(HasColour(img, InWindow(view_->MeetingRoomNameLabel()), QColor("#28282d"), 40));
  EXPECT_TRUE(HasColour(img, InWindow(view_->audioButton()->titleLabel()), QColor("#ffffff"), 30));
  EXPECT_TRUE(HasColour(img, InWindow(view_->audioButton()->imageView()), QColor("#ffffff"), 10));
  EXPECT_TRUE(HasColour(img, InWindow(view_->exitButton()->imageView()), QColor("#e84c3d"), 10));

  Rotate(667, 375);
  EXPECT_EQ(view_->headView()->geometry(), QRect(0, 0, 667, 40));
  EXPECT_EQ(view_->bottomContainerView()->geometry(), QRect(0, 321, 667, 54));
  EXPECT_EQ(view_->endShowView()->geometry(), QRect(0, 40, 667, 281));
  EXPECT_EQ(view_->slienceButton()->geometry(), QRect(15, 0, 40, 40));
  for (CustomToolBarButton* b : view_->toolsButtons()) EXPECT_NEAR(b->width(), 667.0 / 6, 1.0);  // whole pixels
  img = SaveScreen(window_.get(), "toolbar_shown_667x375");
  EXPECT_TRUE(Near(PixelAt(img, 333, 2), QColor("#ffffff")));
  EXPECT_TRUE(Near(PixelAt(img, 2, 372), QColor("#263042")));
  EXPECT_TRUE(Near(PixelAt(img, 333, 200), kRoom));
}

TEST_F(RoomToolViewTest, NotchedLandscapeMovesTheSilenceButton) {
  // A plain field, not a stream, so it is set before the view is built.
  room_.notched = true;
  Make();
  EXPECT_EQ(view_->headView()->height(), 88);
  EXPECT_EQ(view_->bottomContainerView()->geometry(), QRect(0, 593, 375, 74));
  Rotate(667, 375);
  EXPECT_EQ(view_->headView()->height(), 40);
  // The notch moves the silence button from 15 to 50, and the camera button follows directly after
  // its 40 points: 50 + 40 = 90, against 15 + 40 = 55 without a notch.
  EXPECT_EQ(view_->slienceButton()->x(), 50);
  EXPECT_EQ(view_->changeCameraButton()->x(), 90);
}

TEST_F(RoomToolViewTest, HidesAndShowsBothBarsAndKeepsThemHiddenOnRotation) {
  Make();
  std::vector<bool> hidden;
  bool completed = false;
  // Records what is sent after subscribing, and the end of the stream. Both lambdas write to
  // locals of this test, so the view is deleted below while they are still in scope.
  auto sub = view_->statueBarHidden().Subscribe([&](const bool& v) { hidden.push_back(v); }, [&] { completed = true; });
  view_->hideTitleAndToolBarView();
  EXPECT_FALSE(view_->isShowingToolsBar());
  EXPECT_FALSE(view_->isVisible());  // takes no clicks
  // Hidden bars keep their size and sit just outside the window: the title bar at minus its own
  // height, the tool bar at the window's height.
  EXPECT_EQ(view_->headView()->geometry(), QRect(0, -64, 375, 64));
  EXPECT_EQ(view_->bottomContainerView()->geometry(), QRect(0, 667, 375, 54));
  QImage img = SaveScreen(window_.get(), "toolbar_hidden_375x667");
  EXPECT_TRUE(Near(PixelAt(img, 187, 3), kRoom));
  EXPECT_TRUE(Near(PixelAt(img, 2, 660), kRoom));

  Rotate(667, 375);  // hidden offsets of the new orientation
  EXPECT_EQ(view_->headView()->y(), -40);
  EXPECT_EQ(view_->headView()->height(), 40);
  EXPECT_FALSE(view_->isVisible());
  img = SaveScreen(window_.get(), "toolbar_hidden_667x375");
  EXPECT_TRUE(Near(PixelAt(img, 333, 2), kRoom));

  view_->showTitleAndToolBarView();
  EXPECT_TRUE(view_->isVisible());
  EXPECT_TRUE(view_->isShowingToolsBar());
  EXPECT_EQ(view_->headView()->geometry(), QRect(0, 0, 667, 40));
  EXPECT_EQ(view_->bottomContainerView()->geometry(), QRect(0, 321, 667, 54));
  // Exactly two values, one for the hide and one for the show: subscribing sent nothing, and
  // neither did the rotation while hidden.
  EXPECT_EQ(hidden, (std::vector<bool>{true, false}));

  // At the real pace the bars are on their way for 0.3 s, then the view hides.
  platform::ui::SetAnimationDurationScale(1);
  view_->hideTitleAndToolBarView();
  // The view itself must stay visible while its bars slide, otherwise the movement could not be
  // seen.
  EXPECT_TRUE(view_->isVisible());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !view_->isVisible(); }, 5000));
  EXPECT_EQ(view_->headView()->geometry(), QRect(0, -40, 667, 40));
  // Showing again while a hide is under way wins.
  view_->showTitleAndToolBarView();
  view_->hideTitleAndToolBarView();
  view_->showTitleAndToolBarView();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return view_->headView()->y() == 0; }, 5000));
  // The condition is never true, so this simply runs events for 400 ms. That outlasts the 0.3 s
  // animation, so the end of the overtaken hide would have had time to hide the view again.
  testing_support::PumpUntil([] { return false; }, 400);
  EXPECT_TRUE(view_->isVisible());
  EXPECT_EQ(view_->bottomContainerView()->geometry(), QRect(0, 321, 667, 54));

  ::testing::internal::CaptureStdout();
  // Deleting the view takes it out of the window's children, so TearDown does not delete it twice.
  // Output capture has to start before this line, as the message is printed during destruction.
  delete view_;
  view_ = nullptr;
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(completed);
  EXPECT_NE(printed.find("> Print: MeetingRoomToolView dealloc +++++++\n"), std::string::npos) << printed;
}

// Walks the audio state through 2, 1 and 0, then lays the disabled look over it. The steps build
// on each other, so their order matters to the expected tips and pictures.
TEST_F(RoomToolViewTest, MicrophoneAndCameraStates) {
  Make();
  room_.SetAudio(2);
  room_.stateDone.OnNext(true);
  // The camera opening is tipped as the microphone's is.
  EXPECT_EQ(tips_, (std::vector<std::string>{"Speaking", "LocalCameraOn"}));
  EXPECT_EQ(view_->audioButton()->shownImageName(), "mic_selected");
  EXPECT_EQ(view_->videoButton()->shownImageName(), "camera_selected");
  EXPECT_TRUE(view_->changeCameraButton()->isVisible());
  QImage img = SaveScreen(window_.get(), "toolbar_speaking_camera_open_375x667");
  EXPECT_TRUE(HasColour(img, InWindow(view_->audioButton()->titleLabel()), QColor("#19c576"), 30));
  EXPECT_TRUE(HasColour(img, InWindow(view_->audioButton()->imageView()), QColor("#19c576"), 10));
  EXPECT_TRUE(HasColour(img, InWindow(view_->videoButton()->titleLabel()), QColor("#19c576"), 30));
  // The share title must not be green, which shows that the colour belongs to the active buttons
  // and not to the whole bar.
  EXPECT_FALSE(HasColour(img, InWindow(view_->shareButton()->titleLabel()), QColor("#19c576"), 30));
  EXPECT_TRUE(HasColour(img, InWindow(view_->changeCameraButton()), QColor("#28282d"), 10));

  // Pressed: the highlighted picture while the button is down.
  QTest::mousePress(view_->audioButton(), Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(view_->audioButton()->shownImageName(), "mic_selected_focus");
  QTest::mouseRelease(view_->audioButton(), Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(view_->audioButton()->shownImageName(), "mic_selected");

  tips_.clear();
  room_.SetAudio(1);
  EXPECT_EQ(tips_, std::vector<std::string>{"ApplyToSpeak"});
  EXPECT_EQ(view_->audioButton()->shownImageName(), "mic_waiting");
  img = SaveScreen(window_.get(), "toolbar_applying_375x667");
  EXPECT_TRUE(HasColour(img, InWindow(view_->audioButton()->imageView()), QColor("#f5a623"), 10));
  tips_.clear();
  // State 0 is reached from 1 here, so the tip is the one for giving up a request to speak.
  room_.SetAudio(0);
  EXPECT_EQ(tips_, std::vector<std::string>{"GiveUpApplyToSpeak"});

  // Disabled looks, in landscape: images and titles change, the buttons stay
  // enabled and still click.
  Rotate(667, 375);
  room_.disableMic.OnNext(true);
  room_.disableVideo.OnNext(true);
  EXPECT_EQ(view_->audioButton()->shownImageName(), "mic_disable_icon");
  EXPECT_EQ(view_->videoButton()->shownImageName(), "camera_disable_icon");
  EXPECT_EQ(view_->audioButton()->titleLabel()->text(), Tr("Disabled"));
  EXPECT_EQ(view_->videoButton()->titleLabel()->text(), Tr("Disabled"));
  EXPECT_TRUE(view_->changeCameraButton()->isVisible());  // keeps what it had
  EXPECT_TRUE(view_->audioButton()->isEnabled());
  QSignalSpy clicks(view_->audioButton(), &QAbstractButton::clicked);
  QTest::mouseClick(view_->audioButton(), Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(clicks.count(), 1);
  img = SaveScreen(window_.get(), "toolbar_disabled_667x375");
  EXPECT_TRUE(HasColour(img, InWindow(view_->audioButton()->imageView()), QColor("#e84c3d"), 10));
  EXPECT_TRUE(HasColour(img, InWindow(view_->videoButton()->imageView()), QColor("#e84c3d"), 10));
  EXPECT_TRUE(HasColour(img, InWindow(view_->audioButton()->titleLabel()), QColor("#ffffff"), 30));

  room_.disableMic.OnNext(false);
  // Lifting the disabled look brings back the picture of the audio state underneath, which has
  // been 0 since before the rotation.
  EXPECT_EQ(view_->audioButton()->titleLabel()->text(), Tr("Audio"));
  EXPECT_EQ(view_->audioButton()->shownImageName(), "mic_normal");
}

TEST_F(RoomToolViewTest, PresenterShareLookAndAudioOnlyRoom) {
  room_.productType = 2;
  // Both streams get their values before the view exists, yet the share button shows "share_close"
  // right after Make(), so the view must pick up the latest value when it subscribes.
  room_.dataState.OnNext(2);
  room_.layout.OnNext(1);
  Make();
  ASSERT_EQ(view_->toolsButtons().size(), 5u);
  EXPECT_FALSE(view_->videoButton()->isVisible());
  // Five buttons divide the width evenly, 375 / 5 = 75, so the share button in second place starts
  // at 75.
  for (CustomToolBarButton* b : view_->toolsButtons()) EXPECT_EQ(b->width(), 75);
  EXPECT_EQ(view_->shareButton()->x(), 75);
  EXPECT_EQ(view_->shareButton()->shownImageName(), "share_close");
  // Image and title centred in the 75-point button.
  EXPECT_EQ(view_->shareButton()->imageView()->geometry(), QRect(24, 8, 27, 27));
  EXPECT_EQ(view_->shareButton()->titleLabel()->geometry(), QRect(10, 35, 55, 14));
  QImage img = SaveScreen(window_.get(), "toolbar_audio_only_presenting_375x667");
  EXPECT_TRUE(HasColour(img, InWindow(view_->shareButton()->titleLabel()), QColor("#19c576"), 30));
  room_.layout.OnNext(0);
  // The layout alone switches the look back; the data state is still 2.
  EXPECT_EQ(view_->shareButton()->shownImageName(), "share_normal");
}

TEST_F(RoomToolViewTest, OpenAreaClickReachesTheScreen) {
  Make();
  int taps = 0;
  view_->onEndShowTapped = [&] { ++taps; };
  // Clicks go in at window positions. The open area spans y 64 to 612, so 300 counts as a tap,
  // while 10 falls on the title bar and 640 on the tool bar.
  room_views_test::ClickAt(window_.get(), QPoint(187, 300));
  EXPECT_EQ(taps, 1);
  room_views_test::ClickAt(window_.get(), QPoint(187, 10));  // the title bar is no open area
  room_views_test::ClickAt(window_.get(), QPoint(187, 640));
  EXPECT_EQ(taps, 1);
}

}  // namespace room_toolview_test
