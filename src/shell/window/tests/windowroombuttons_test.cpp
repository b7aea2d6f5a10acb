// The room's buttons as a user presses them in the window's demo, in this
// process over the demo meeting as the program runs it: the camera button
// closes and opens the local camera on the conference server, by the
// pointer and by the keyboard; the microphone button closes and opens the
// microphone; the silence button silences the room's sound and shows it;
// Share asks to present, the bar shows the request waiting, and the More
// page withdraws it with a word. Each change says so on screen, in a
// "korvana:" line and in the app log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/audiodeviceadaptor.h"
#include "bridge/confdatacontaineradaptor.h"
#include "servers/conference/confserver.h"
#include "diaglog/logmanager.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/viewcontroller.h"
#include "screens/home/views/moretableviewcontroller.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/room/singlevideoviewmodel.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/views/singlevideoview.h"
#include "services/features.h"
#include "services/roomservice.h"
#include "shell/app/programoptions.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/customtoolbarbutton.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"
#include "windowtest_support.h"

namespace {

using shell::window::WindowMeeting;
using State = shell::views::CustomToolBarButton::State;

constexpr uint32_t kButtonsDemoRoom = WindowMeeting::kDemoRoomId;
constexpr uint32_t kButtonsBob = 9001;
// Waits for what crosses the demo's servers and media.
constexpr int kButtonsWaitMs = 60000;

std::string ButtonsText(const std::string& key) { return shell::LocalizedStrings::Instance().LocalizedString(key); }

bool ButtonsLabelShows(QWidget* window, const std::string& text) {
  for (auto* label : window->findChildren<QLabel*>())
    if (label->isVisible() && label->text().toStdString() == text) return true;
  return false;
}

// The tip with the text drawn in the window as a user sees it: its box's
// top edge, where no letter lies, darkens whatever is under it.
bool ButtonsTipDrawn(QWidget* window, const std::string& text) {
  // Told by its type: the overlay has no meta-object of its own, so Qt's
  // cast would take any widget for one.
  for (auto* widget : window->findChildren<QWidget*>()) {
    auto* hud = dynamic_cast<platform::ui::ProgressOverlay*>(widget);
    if (!hud || !hud->isVisible()) continue;
    const auto labels = hud->findChildren<QLabel*>();
    if (std::none_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text().toStdString() == text; }))
      continue;
    const QRect box = hud->bezelFrame();
    if (box.width() < 8 || box.height() < 8) continue;
    // Inside the box's top edge and just above it: the box, shown whole,
    // leaves under a third of what lies beneath it.
    const QPoint in = hud->mapTo(window, box.topLeft() + QPoint(box.width() / 2, 3));
    const QPoint out = hud->mapTo(window, box.topLeft() + QPoint(box.width() / 2, -3));
    const QImage shot = window->grab().toImage();
    if (!shot.rect().contains(in) || !shot.rect().contains(out)) continue;
    const QColor c = shot.pixelColor(in), under = shot.pixelColor(out);
    auto dimmed = [](int inside, int beneath) { return inside <= beneath * 0.4 + 8; };
    if (dimmed(c.red(), under.red()) && dimmed(c.green(), under.green()) && dimmed(c.blue(), under.blue()))
      return true;
  }
  return false;
}

QPushButton* ButtonsButton(QWidget* window, const std::string& text) {
  for (auto* button : window->findChildren<QPushButton*>())
    if (button->isVisible() && button->text().toStdString() == text) return button;
  return nullptr;
}

// Standard error into a file for the test's length, so that the program's
// "korvana:" lines can be read back.
class ButtonsStderr {
 public:
  ButtonsStderr() : path_(platform::DocumentsFolder() + "buttons-stderr.txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
  }
  ~ButtonsStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
    // What was said, for whoever reads the test's output.
    std::fprintf(stderr, "%s", Text().c_str());
  }
  std::string Text() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t Count(const std::string& line) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// The app log's files as written so far.
std::string ButtonsAppLog() {
  diaglog::LogManager::Flush();
  std::string text;
  const std::optional<std::string> folder = diaglog::LogManager::CreateLogDir("/log", 1);
  if (!folder) return text;
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

class ButtonsHome : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<testing_support::TempHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<testing_support::TempHome> home_;
};
[[maybe_unused]] ::testing::Environment* const kButtonsHome = ::testing::AddGlobalTestEnvironment(new ButtonsHome());

// The window program's ports as the launch makes them, the meeting under
// the launch's engine with the room's screen showing the video, the demo's
// far side as the program starts it without arguments, and the app log as
// the program keeps it.
class WindowRoomButtonsTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    setenv("KORVANA_TEST", "1", 1);
    // The buttons are those of a room without a presenter: Bob neither
    // presents nor answers a request to present, which stays waiting.
    setenv("KORVANA_DEMO_VOTE", "off", 1);
    diaglog::LogManager::SetLevel(diaglog::kInitialLogLevel);
    shell::views::SetTextLookup(ButtonsText);
    shell::AppDelegate::Shared() = shell::AppDelegate();
    shell::AppDelegate::Shared().signalActive = std::make_shared<platform::reactive::BehaviorSubject<bool>>(true);
    services::SetFrontConfigServices({});
    shell::window::InstallWindowServices();
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    std::string error;
    ASSERT_TRUE(window_test_support::StartLaunchedMeeting(*ports_, meeting_, &error)) << error;
    ASSERT_TRUE(meeting_.StartDemo(&host_, &port_, &error)) << error;
  }

  void TearDown() override {
    if (ports_) ports_->exitMeetingRoom();
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
    if (ports_) ports_->releaseDataContainer();
    ports_.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
    diaglog::LogManager::Shutdown();
  }

  platform::ui::AppWindow* window() { return ports_->window(); }
  std::shared_ptr<room::views::MeetingMainViewController> roomScreen() {
    auto* nav = window_test_support::Meetings(*ports_);
    return nav ? std::dynamic_pointer_cast<room::views::MeetingMainViewController>(nav->topViewController()) : nullptr;
  }
  servers::conference::ConfServer* server() { return meeting_.DemoServer(); }
  uint32_t localId() {
    const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    return users ? users->getLocalUserID() : 0;
  }
  std::optional<uint8_t> cameraOnServer() {
    return server() ? server()->UserVideoState(kButtonsDemoRoom, localId(), 0) : std::nullopt;
  }
  std::optional<uint8_t> microphoneOnServer() {
    return server() ? server()->UserAudioState(kButtonsDemoRoom, localId()) : std::nullopt;
  }
  // The room's tiles of the local user's camera.
  size_t localTiles() {
    auto room = roomScreen();
    size_t n = 0;
    if (!room || !room->avController()) return n;
    for (room::views::SingleVideoView* tile : room->avController()->videos())
      if (tile && tile->viewModel() && tile->viewModel()->user() && tile->viewModel()->user()->userInfo.dwUserID == localId())
        ++n;
    return n;
  }
  std::optional<uint8_t> presenterOnServer() {
    return server() ? server()->UserDataState(kButtonsDemoRoom, localId()) : std::nullopt;
  }

  // The demo's account signs in through the program's login link naming the
  // demo room; in the room, Bob with it, and the room's start done: the
  // server has the local microphone and camera open.
  void EnterTheDemoRoom() {
    shell::ProgramOptions demo;
    demo.servers.push_back({host_, std::to_string(port_)});
    demo.user = meeting_.demoAccount().user;
    demo.password = meeting_.demoAccount().password;
    demo.hasPassword = true;
    demo.room = std::to_string(kButtonsDemoRoom);
    std::string url, error;
    ASSERT_TRUE(shell::LoginUrlFromOptions(demo, &url, &error)) << error;
    shell::views::BaseViewController::ApplicationOpenedURL();
    ASSERT_TRUE(ports_->urlLogin().openURL(url));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return meeting_.inRoom() && roomScreen() != nullptr; }, kButtonsWaitMs))
        << "the room's screen";
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] {
          const std::vector<uint32_t> users = server() ? server()->RoomUsers(kButtonsDemoRoom) : std::vector<uint32_t>{};
          return std::count(users.begin(), users.end(), kButtonsBob) == 1 && localId() != 0;
        },
        kButtonsWaitMs))
        << "the user and Bob in the demo room";
    ASSERT_TRUE(testing_support::PumpUntil([&] { return cameraOnServer() == 2 && microphoneOnServer() == 2; },
                                           kButtonsWaitMs))
        << "the room's start opened the camera and the microphone";
    auto room = roomScreen();
    ASSERT_TRUE(room && room->toolsView());
    if (auto* nav = window_test_support::Meetings(*ports_)) nav->endTransitions();
  }

  // The bars shown afresh and at rest, as a user's pointer brings them: a
  // movement over the room shows hidden bars and starts their hide
  // countdown anew (a click on the open area between them reaches the
  // video under it and no longer hides them), so that the click that
  // follows meets them in place, neither sliding in nor out.
  void ShowBars() {
    auto room = roomScreen();
    ASSERT_TRUE(room && room->toolsView() && room->desktopInput());
    room::views::MeetingRoomToolView* tools = room->toolsView();
    auto atRest = [&] {
      return tools->isVisible() && tools->isShowingToolsBar() &&
             tools->bottomContainerView()->geometry().bottom() == tools->height() - 1 &&
             tools->headView()->geometry().top() == 0;
    };
    // The X server's pointer moves to a point of the open area the room
    // itself shows (the covering wait for the room gone, no tip or
    // question over it), another one each time (a report at the last place
    // is no movement); the room sees it when the server reports it to the
    // widget under it.
    QWidget* view = room->view();
    const int x = 20 + moves_++ % 16;
    QPoint p;
    QWidget* top = nullptr;
    auto clearPlace = [&] {
      const int from = tools->headView()->height() + 10;
      const int to = view->height() - tools->bottomContainerView()->height() - 10;
      for (int y = from; y < to; y += 20) {
        QWidget* under = window()->childAt(view->mapTo(window(), QPoint(x, y)));
        if (under && (under == view || view->isAncestorOf(under))) {
          top = under;
          p = QPoint(x, y);
          return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(testing_support::PumpUntil(clearPlace, kButtonsWaitMs)) << "a place of the room in sight";
    QTest::mouseMove(top, top->mapFrom(view, p));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return room->desktopInput()->pointerSeenAt(p); }, kButtonsWaitMs))
        << "the pointer's movement to " << p.x() << "," << p.y();
    ASSERT_TRUE(testing_support::PumpUntil(atRest)) << "the bars show";
  }

  void Click(QWidget* button) {
    ASSERT_NO_FATAL_FAILURE(ShowBars());
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // The room's own lines and app-log entries of a change, and its tip on
  // screen.
  void ExpectTold(const ButtonsStderr& err, const std::string& line, size_t times, const std::string& tipKey) {
    if (!tipKey.empty()) {
      EXPECT_TRUE(testing_support::PumpUntil([&] { return ButtonsTipDrawn(window(), ButtonsText(tipKey)); }))
          << "the tip " << tipKey;
    }
    EXPECT_TRUE(testing_support::PumpUntil([&] { return err.Count("korvana: " + line + "\n") >= times; }))
        << "the line \"korvana: " << line << "\" " << times << " times";
    EXPECT_TRUE(testing_support::PumpUntil([&] {
      const std::string log = ButtonsAppLog();
      size_t n = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
      return n >= times;
    })) << "the app log's entry \"" << line << "\"";
  }

  void Resize(const QSize& size) { window_test_support::ResizeWindow(window(), size); }
  void Screens(const std::string& name) {
    for (const QSize& size : {QSize(375, 667), QSize(667, 375)}) {
      Resize(size);
      auto room = roomScreen();
      if (room) testing_support::PumpUntil([&] { return room->view()->size() == size; });
      testing_support::SaveScreenshot(window(), name + "_" + std::to_string(size.width()) + "x" +
                                                    std::to_string(size.height()));
    }
    Resize(QSize(375, 667));
  }

  WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
  std::string host_;
  uint16_t port_ = 0;
  int moves_ = 0;
};

// Each suite runs as a process of its own.
class WindowRoomCameraTest : public WindowRoomButtonsTest {};
class WindowRoomSoundTest : public WindowRoomButtonsTest {};
class WindowRoomPresenterTest : public WindowRoomButtonsTest {};

// The camera button closes the local camera on the conference server and
// opens it again: by the pointer, then by the keyboard. The button's icon
// follows, the tip says it, the program's line and the app log tell it.
TEST_F(WindowRoomCameraTest, TheCameraButtonClosesAndOpensTheCameraOnTheServer) {
  ButtonsStderr err;
  ASSERT_NO_FATAL_FAILURE(EnterTheDemoRoom());
  auto room = roomScreen();
  auto* video = room->toolsView()->videoButton();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return video->imageName(State::Normal) == "camera_selected"; }))
      << "the camera shows open";
  ExpectTold(err, "your camera is on", 1, "");
  EXPECT_TRUE(room->toolsView()->changeCameraButton()->isVisible());

  ASSERT_NO_FATAL_FAILURE(Click(video));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return cameraOnServer() == 0; }, kButtonsWaitMs))
      << "the server has the camera closed";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return video->imageName(State::Normal) == "camera_normal"; }));
  EXPECT_FALSE(room->toolsView()->changeCameraButton()->isVisible());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return localTiles() == 0; })) << "the own picture goes";
  ExpectTold(err, "your camera is off", 1, "LocalCameraOff");
  EXPECT_EQ(video->titleLabel()->text().toStdString(), ButtonsText("Video"));
  EXPECT_EQ(err.Count("korvana: your camera is on\n"), 1u) << "nothing else changed";
  Screens("window_room_camera_off");

  ASSERT_NO_FATAL_FAILURE(Click(video));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return cameraOnServer() == 2; }, kButtonsWaitMs))
      << "the server has the camera open again";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return video->imageName(State::Normal) == "camera_selected"; }));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return localTiles() == 1; })) << "the own picture comes back";
  ExpectTold(err, "your camera is on", 2, "LocalCameraOn");

  // The keyboard: the focused button pressed with Space, twice.
  for (const uint8_t want : {uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE(want == 0 ? "Space closes" : "Space opens");
    ASSERT_NO_FATAL_FAILURE(ShowBars());
    window()->activateWindow();
    video->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return video->hasFocus(); })) << "the button takes the focus";
    QTest::keyClick(video, Qt::Key_Space);
    EXPECT_TRUE(testing_support::PumpUntil([&] { return cameraOnServer() == want; }, kButtonsWaitMs));
    // The room's answer reached the client (its record decides the next
    // press).
    const char* icon = want == 2 ? "camera_selected" : "camera_normal";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return video->imageName(State::Normal) == icon; }, kButtonsWaitMs));
  }
  ExpectTold(err, "your camera is off", 2, "");
  ExpectTold(err, "your camera is on", 3, "");
  // The microphone was not touched.
  EXPECT_EQ(microphoneOnServer(), 2);
}

// The microphone button closes and opens the microphone on the server; the
// silence button silences the room's sound on the audio device and shows
// it on its icon, and brings it back.
TEST_F(WindowRoomSoundTest, TheMicrophoneAndTheSilenceButtonsChangeWhatTheRoomHasAndSaySo) {
  ButtonsStderr err;
  ASSERT_NO_FATAL_FAILURE(EnterTheDemoRoom());
  auto room = roomScreen();
  auto* audio = room->toolsView()->audioButton();
  ExpectTold(err, "your microphone is on", 1, "");
  EXPECT_TRUE(testing_support::PumpUntil([&] { return audio->imageName(State::Normal) == "mic_selected"; }));

  ASSERT_NO_FATAL_FAILURE(Click(audio));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return microphoneOnServer() == 0; }, kButtonsWaitMs))
      << "the server has the microphone closed";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return audio->imageName(State::Normal) == "mic_normal"; }));
  ExpectTold(err, "your microphone is off", 1, "GiveUpSpeak");
  ASSERT_NO_FATAL_FAILURE(Click(audio));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return microphoneOnServer() == 2; }, kButtonsWaitMs))
      << "the server has the microphone open again";
  ExpectTold(err, "your microphone is on", 2, "Speaking");
  EXPECT_EQ(cameraOnServer(), 2) << "the camera was not touched";

  // The silence button: the room's sound off on the device, its icon
  // changed as a user sees it, and back.
  auto* silence = room->toolsView()->slienceButton();
  bridge::AudioDeviceAdaptor device;
  auto playMuted = [&] {
    bool muted = false;
    return device.getPlayMute(&muted) == 0 && muted;
  };
  ASSERT_NO_FATAL_FAILURE(ShowBars());
  const QImage loud = silence->grab().toImage();
  EXPECT_FALSE(playMuted());
  ASSERT_NO_FATAL_FAILURE(Click(silence));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return playMuted(); })) << "the room's sound is off";
  EXPECT_EQ(silence->imageName(State::Normal), "voice_close");
  ASSERT_NO_FATAL_FAILURE(ShowBars());
  EXPECT_NE(silence->grab().toImage(), loud) << "the icon changed as drawn";
  ExpectTold(err, "the room's sound is off (silenced)", 1, "");
  Screens("window_room_silenced");
  ASSERT_NO_FATAL_FAILURE(Click(silence));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !playMuted(); })) << "the room's sound is back";
  EXPECT_EQ(silence->imageName(State::Normal), "voice_open");
  ASSERT_NO_FATAL_FAILURE(ShowBars());
  EXPECT_EQ(silence->grab().toImage(), loud);
  ExpectTold(err, "the room's sound is on", 1, "");
}

// Share asks to present: the question, "Presenter", the server has the
// request, the bar shows it waiting for as long as it waits; the More page
// withdraws it and the room says so over the page.
TEST_F(WindowRoomPresenterTest, ARequestToPresentShowsWaitingAndItsWithdrawalIsSaid) {
  ASSERT_NO_FATAL_FAILURE(EnterTheDemoRoom());
  auto room = roomScreen();
  auto* share = room->toolsView()->shareButton();
  EXPECT_EQ(share->imageName(State::Normal), "share_normal");
  ASSERT_NO_FATAL_FAILURE(Click(share));
  QPushButton* presenter = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (presenter = ButtonsButton(window(), ButtonsText("Presenter"))); }))
      << "the question whether to present";
  QTest::mouseClick(presenter, Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return presenterOnServer() == 1; }, kButtonsWaitMs))
      << "the server has the request";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return ButtonsTipDrawn(window(), ButtonsText("waitformainspeakerright")); }))
      << "the tip of the request";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return share->imageName(State::Normal) == "share_waiting"; }));
  EXPECT_EQ(share->titleLabel()->text().toStdString(), ButtonsText("Applying"));
  Screens("window_room_presenter_waiting");
  // Long after the tip, the bar still says so.
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return !ButtonsLabelShows(window(), ButtonsText("waitformainspeakerright")); }, 20000));
  ASSERT_NO_FATAL_FAILURE(ShowBars());
  EXPECT_EQ(share->titleLabel()->text().toStdString(), ButtonsText("Applying"));

  // Share again while waiting: the tip again, nothing sent.
  ASSERT_NO_FATAL_FAILURE(Click(share));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return ButtonsLabelShows(window(), ButtonsText("waitformainspeakerright")); }));
  EXPECT_EQ(presenterOnServer(), 1);

  // The More page shows the request and withdraws it; the room says so over
  // the page.
  ASSERT_NO_FATAL_FAILURE(Click(room->toolsView()->moreButton()));
  std::shared_ptr<home::views::MoreTableViewController> more;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    auto* nav = window_test_support::Meetings(*ports_);
    more = nav ? std::dynamic_pointer_cast<home::views::MoreTableViewController>(nav->topViewController()) : nullptr;
    return more && more->mainSpeakButton() && more->mainSpeakButton()->isVisible();
  })) << "the More page";
  window_test_support::Meetings(*ports_)->endTransitions();
  testing_support::PumpEvents();
  EXPECT_EQ(more->mainSpeakButton()->titleLabel()->text().toStdString(), ButtonsText("Applying"));
  QTest::mouseClick(more->mainSpeakButton(), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return presenterOnServer() == 0; }, kButtonsWaitMs))
      << "the server has the request withdrawn";
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return ButtonsTipDrawn(window(), ButtonsText("abandonedyourpresenterrequest")); }))
      << "the withdrawal is said over the More page";
  Screens("window_room_more_withdrawn");
  window_test_support::Meetings(*ports_)->popViewController(false);
  testing_support::PumpEvents();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return share->imageName(State::Normal) == "share_normal"; }));
  EXPECT_EQ(share->titleLabel()->text().toStdString(), ButtonsText("Share"));
}

}  // namespace
