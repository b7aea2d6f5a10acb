#include "shell/window/windowroom.h"

#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>

#include "diaglog/logmanager.h"
#include "platform/audio/audioroutes.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/ui/videowidget.h"
#include "platform/ui/viewcontroller.h"
#include "platform/userdefaults.h"
#include "screens/home/views/moretableviewcontroller.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/people/views/chattargetlist.h"
#include "screens/people/views/chatviewcontroller.h"
#include "screens/people/views/participantviewcontroller.h"
#include "screens/data/views/dataareaviewcontroller.h"
#include "screens/room/localmedialines.h"
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/singlevideoviewmodel.h"
#include "screens/room/toolbarmodel.h"
#include "screens/room/views/avviewcontroller.h"
#include "screens/room/views/customscrollview.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/views/singlevideoview.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/views/basescreens.h"
#include "shell/window/standins.h"
#include "shell/window/windowmeeting.h"

namespace shell::window {

namespace {

// The room screen in the window: the main screen whose links are the
// product's, with the window's stand-ins and leaving steps, and the lines
// it tells about the room.
class WindowRoomScreen : public room::views::MeetingMainViewController, public shell::RoutableController {
 public:
  WindowRoomScreen(WindowMeeting* meeting, WindowRoomHooks hooks);
  ~WindowRoomScreen() override;
  std::string controllerClassName() const override { return kMeetingMainControllerName; }
  // The screen makes its own view model.
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}
  // Whether the sound server's routes are followed (read at least once).
  bool followsAudioRoutes() const { return routes_ && routes_->Connected(); }

 protected:
  void viewDidLoad() override;

 private:
  // Tells each second who is in the room and which cameras show pictures.
  void tell();
  // One leaving step of the screen.
  void leaveStep(const std::string& step);
  static room::views::MeetingMainLinks Links(WindowRoomScreen* screen, WindowMeeting* meeting,
                                             const WindowRoomHooks& hooks);

  WindowMeeting* meeting_;
  WindowRoomHooks hooks_;
  std::string participants_;
  std::string inView_;
  std::string receivingOutOfView_;
  // Pictures each tile's video had taken at the last look.
  std::map<const QWidget*, uint64_t> pictures_;
  std::vector<std::pair<uint64_t, uint64_t>> shown_;
  // The sound server's route changes while the screen shows the room.
  std::unique_ptr<platform::audio::PulseAudioRoutes> routes_;
  // The local microphone and camera opening and closing, told.
  std::unique_ptr<room::LocalMediaLines> mediaLines_;
  bool left_ = false;
};

std::shared_ptr<home::views::RoomListViewController> WindowRoomList() {
  return shell::views::BaseViewController::viewControllerInstanceForClass<home::views::RoomListViewController>();
}

// Text from the room stays one line of the log.
std::string WindowRoomOneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

}  // namespace

room::views::MeetingMainLinks WindowRoomScreen::Links(WindowRoomScreen* screen, WindowMeeting* meeting,
                                                      const WindowRoomHooks& hooks) {
  room::views::MeetingMainLinks l = room::views::ServiceMeetingMainLinks();
  l.toolBar = room::ServiceToolBarSources();
  l.makeVideoArea = [] { return std::make_shared<room::views::AVViewController>(); };
  l.postEvent = hooks.postEvent;
  l.presenceLogout = hooks.presenceLogout;
  l.urlLoginWithUnregister = hooks.urlLoginWithUnregister;
  l.defaults = &platform::UserDefaults::Standard();
  // The participant list, the chat and the More page (the home screens').
  l.makeScreen = [screen](const std::string& name) -> std::shared_ptr<platform::ui::ViewController> {
    WindowMeeting* meeting = screen->meeting_;
    // A new participant list at each opening.
    if (name == "participants") return people::views::ParticipantViewController::Create();
    if (name == "chat") {
      people::views::ChatScreenLinks chat;
      // "@" opens the participant list to pick whom the line goes to.
      chat.makeParticipantList = [](const std::shared_ptr<people::ChatViewModel>& model) {
        return std::static_pointer_cast<platform::ui::ViewController>(people::views::MakeChatTargetList(model));
      };
      if (meeting) {
        // The chat screen's own sending (with its colour and target); in
        // the demo the participant answers a public line.
        chat.sources = [meeting] {
          people::ChatSources sources = people::ServiceChatSources();
          sources.sendChat = [meeting, send = sources.sendChat](uint64_t from, uint64_t to, uint32_t colour,
                                                                const std::string& text) {
            meeting->SendChatThrough([&] { if (send) send(from, to, colour, text); }, text, to);
          };
          return sources;
        };
      }
      return std::make_shared<people::views::ChatViewController>(std::move(chat));
    }
    if (name == "more" && screen->hooks_.makeScreen)
      return screen->hooks_.makeScreen(home::views::kMoreTableControllerName);
    return nullptr;
  };
  // The badge counts the chat screen's unread lines.
  l.unreadMessageCount = [](const std::shared_ptr<platform::ui::ViewController>& chat) {
    if (auto screen = std::dynamic_pointer_cast<people::views::ChatViewController>(chat))
      return screen->viewModel()->unreadMessageCount.Signal();
    return platform::reactive::Observable<int64_t>::Just(0);
  };
  // The data area: the room's whiteboards, shares and votes; the room's
  // share and tool buttons reach it as the room's data-area entry.
  l.makeDataArea = [postEvent = hooks.postEvent]() -> std::shared_ptr<platform::ui::ViewController> {
    dataarea::views::DataAreaViewLinks links;
    links.voteScreen.postEvent = postEvent;
    links.receiveAllowed = [] { return services::NetworkConfigUtils::isRecieveData(); };
    links.applyMainSpeaker = [] {
      if (auto local = services::UsersService::shareInstance()->localUser()) local->applyMainSpeaker();
    };
    return std::make_shared<dataarea::views::DataAreaViewController>(std::move(links));
  };
  l.leaveStep = [screen](const std::string& step) { screen->leaveStep(step); };
  // The room list of the home tabs, when an account is signed in: leaving
  // goes back to it, and on a private server it signs in again.
  l.hasRoomList = [] { return WindowRoomList() != nullptr; };
  l.roomListSetIsRelogin = [] {
    if (auto list = WindowRoomList()) list->setIsRelogin();
  };
  l.roomListRelogin = [meeting] {
    if (auto list = WindowRoomList()) {
      // Told, for who watches from outside: on a private server the next
      // room (an answered call's included) waits for this sign-in, whose
      // success the room list posts.
      static const uint64_t told = platform::NotificationCenter::Default().AddObserver(
          "callOnMeetingPrivateJoinMeeting",
          [](const platform::Notification&) { std::fprintf(stderr, "korvana: room list: signed in again\n"); });
      (void)told;
      std::fprintf(stderr, "korvana: room list: signs in again\n");
      // Once the room is left in the conference core: leaving it leaves the
      // front server too, which would end a sign-in begun before.
      auto relogin = [] {
        if (auto list = WindowRoomList()) list->relogin();
      };
      if (meeting) {
        meeting->AfterLeaving(relogin);
      } else {
        platform::MainLoop::Main().Post(relogin);
      }
    }
  };
  // The room starts through the window's meeting, which then opens the
  // media (without a meeting, the room's own start).
  if (meeting) l.startMeetingRoom = [meeting] { meeting->StartRoomFromScreen(); };
  return l;
}

WindowRoomScreen::WindowRoomScreen(WindowMeeting* meeting, WindowRoomHooks hooks)
    : MeetingMainViewController(room::MeetingMainViewModel::Make(), Links(this, meeting, hooks)),
      meeting_(meeting),
      hooks_(std::move(hooks)) {}

WindowRoomScreen::~WindowRoomScreen() {
  mediaLines_.reset();
  routes_.reset();
  if (left_ && hooks_.leave) platform::MainLoop::Main().Post(hooks_.leave);
  if (!meeting_) return;
  meeting_->SetChatHandler(nullptr);
  meeting_->SetCameraHandler(nullptr);
}

void WindowRoomScreen::viewDidLoad() {
  MeetingMainViewController::viewDidLoad();
  if (!meeting_) return;
  meeting_->SetChatHandler([](const std::string& who, const std::string& text) {
    std::fprintf(stderr, "korvana: chat: %s\n", WindowRoomOneLine(who + ": " + text).c_str());
  });
  meeting_->SetCameraHandler([](uint32_t userId, uint32_t channel, bool on) {
    std::fprintf(stderr, "korvana: camera %s: user %u, camera %u\n", on ? "on" : "off", userId, channel);
  });
  // The microphone, the camera and the room's sound as the room has them,
  // on standard error and in the app log, as entering and leaving are;
  // nothing once the room is left (its records go then).
  const room::ToolBarSources sources = room::ServiceToolBarSources();
  std::weak_ptr<services::MeetingRoomService> weakRoom = services::MeetingRoomService::shareInstance();
  auto silenced = platform::reactive::Observable<bool>::Create([weakRoom](const platform::reactive::SubscriberPtr<bool>& s) {
    auto roomService = weakRoom.lock();
    if (!roomService) return s->SendCompleted();
    std::weak_ptr<platform::reactive::Subscriber<bool>> weak = s;
    s->AddCleanup(roomService->isSlience.Observe([weak](const bool& v) {
      if (auto sub = weak.lock()) sub->SendNext(v);
    }));
  });
  mediaLines_ = std::make_unique<room::LocalMediaLines>(
      sources.audioState(), sources.videoStateDone(), silenced,
      [this](const std::string& line) {
        if (left_) return;
        std::fprintf(stderr, "korvana: %s\n", line.c_str());
        KV_APP_LOG_INFO("%s", line.c_str());
      });
  // Headphones unplugged silence the room; plugged in, its silence comes back.
  routes_ = std::make_unique<platform::audio::PulseAudioRoutes>();
  routes_->AddObserver(
      [this](platform::audio::AudioRouteChange change) { audioRouteChanged(static_cast<int64_t>(change)); });
  routes_->Start();
  auto* timer = new QTimer(view());
  QObject::connect(timer, &QTimer::timeout, view(), [this] { tell(); });
  timer->start(1000);
  tell();
}

void WindowRoomScreen::tell() {
  if (left_) return;
  std::string names;
  for (const std::string& name : meeting_->Participants()) names += (names.empty() ? "" : ", ") + name;
  if (names != participants_) {
    participants_ = names;
    std::fprintf(stderr, "korvana: participants: %s\n", WindowRoomOneLine(names).c_str());
  }
  if (!avController()) return;
  // One look at the tiles: those in view (the large one and the strip's
  // visible window) with where their pictures lie; those out of view whose
  // pictures still came since the last look (receiving there is waste,
  // none normally); and those showing pictures for the first time.
  std::string inView, receiving;
  std::map<const QWidget*, uint64_t> pictures;
  for (room::views::SingleVideoView* tile : avController()->videos()) {
    const auto& model = tile->viewModel();
    platform::ui::VideoWidget* video = tile->videoView();
    if (!model || !model->user() || !video) continue;
    const uint64_t userId = model->user()->userInfo.dwUserID;
    const QRect shown = video->visibleRegion().boundingRect();
    // In view: at least half of the picture shows (a strip at rest may
    // leave a sliver of its neighbour at an edge).
    if (2 * shown.width() * shown.height() >= video->width() * video->height()) {
      const QPoint at = video->mapTo(view()->window(), shown.topLeft());
      char text[160];
      std::snprintf(text, sizeof(text), "%suser %llu, camera %llu in %dx%d at %d,%d", inView.empty() ? "" : "; ",
                    static_cast<unsigned long long>(userId), static_cast<unsigned long long>(model->mediaID()),
                    shown.width(), shown.height(), at.x(), at.y());
      inView += text;
    }
    const uint64_t taken = video->picturesTaken();
    pictures[video] = taken;
    const auto before = pictures_.find(video);
    if (shown.isEmpty() && before != pictures_.end() && before->second != taken)
      receiving += (receiving.empty() ? "" : ", ") + std::to_string(userId);
    const std::pair<uint64_t, uint64_t> key(userId, model->mediaID());
    if (taken == 0 || std::find(shown_.begin(), shown_.end(), key) != shown_.end()) continue;
    shown_.push_back(key);
    // Where the picture lies in the window, for those who look from outside.
    const QPoint at = video->mapTo(view()->window(), QPoint(0, 0));
    std::fprintf(stderr, "korvana: camera shows: user %llu, camera %llu in %dx%d at %d,%d\n",
                 static_cast<unsigned long long>(key.first), static_cast<unsigned long long>(key.second),
                 video->width(), video->height(), at.x(), at.y());
  }
  pictures_ = std::move(pictures);
  if (inView != inView_) {
    inView_ = inView;
    std::fprintf(stderr, "korvana: tiles in view: %s\n", inView.c_str());
  }
  if (receiving.empty()) receiving = "none";
  if (receiving != receivingOutOfView_) {
    receivingOutOfView_ = receiving;
    std::fprintf(stderr, "korvana: out of view, receiving: %s\n", receiving.c_str());
  }
}

void WindowRoomScreen::leaveStep(const std::string& step) {
  static const std::string kRoute = "route ";
  static const std::string kNetworkSetting = "networkSettingReceive";
  // The way out as those who watch the program see it (which branch the
  // leaving took).
  if (step.rfind(kNetworkSetting, 0) != 0) std::fprintf(stderr, "korvana: leaving: %s\n", step.c_str());
  if (step.rfind(kRoute, 0) == 0) {
    // Without the join screen on the stack (a room entered from the sign-in
    // screen or a link) the window goes back to the sign-in root, which
    // holds the way in.
    if (!shell::Router::instance().open(step.substr(kRoute.size())))
      if (auto* nav = navigationController()) nav->popToRootViewController(true);
    return;
  }
  // The meeting leaves its room once the screen has gone (after its pop),
  // so that the room's services and video device it holds are released
  // while the engine still runs.
  if (step == "destroyMeetingInsideServices") left_ = true;
}

shell::ControllerPtr MakeWindowRoomScreen(WindowMeeting* meeting, WindowRoomHooks hooks) {
  return std::make_shared<WindowRoomScreen>(meeting, std::move(hooks));
}

bool RoomFollowsAudioRoutes(platform::ui::ViewController* top) {
  auto* room = dynamic_cast<WindowRoomScreen*>(top);
  return room && room->followsAudioRoutes();
}

bool IsRoomScreen(platform::ui::ViewController* top) { return dynamic_cast<WindowRoomScreen*>(top) != nullptr; }

bool RoomVideoFillsRoom(platform::ui::ViewController* top) {
  auto* room = dynamic_cast<WindowRoomScreen*>(top);
  return room && room->videoFillsRoom();
}

void LeaveRoomFullScreen(platform::ui::ViewController* top) {
  if (auto* room = dynamic_cast<WindowRoomScreen*>(top)) room->leaveVideoFullScreen();
}

bool AskToLeaveRoom(platform::ui::ViewController* top) {
  auto* room = dynamic_cast<WindowRoomScreen*>(top);
  if (!room) return false;
  room->flow().presentExitAlert();
  return true;
}

}  // namespace shell::window
