#pragma once
// The main program's client: signs in and joins through the front service's
// chains (an account's sign-in and room list with a password, the join by
// room number without), printing each link, starts the room, stays in it
// printing room events one line each, sends typed lines as public chat and
// leaves cleanly at end of input or on a stop signal. The server given is
// the service's current login server. Without a server it runs the loopback
// conference server in-process as the public service's (its entrance names
// the demo's configuration centre, which hands out the demo web service's
// and platform's addresses) with a demo room and a scripted participant,
// plus a loopback media server
// at which a media bot publishes that participant's audio and video; the
// client publishes its microphone, plays the participant's streams and
// reports the frames it received per stream. Once those play, the
// participant shares a desktop that a loopback screen-share server serves.
// The demo room's file list and whiteboard are at loopback servers too: the
// participant shares a file and draws on a board.
//
// In a room the client shows the room's file list (see RoomFiles: typed
// "/files", "/get N" and "/put PATH" act on it instead of going out as chat)
// and prints the events of the room's whiteboard (see RoomWhiteboard).
//
// In a room with media the client opens its microphone and its camera (the
// camera's pictures go into the room's video device) and shows every other
// participant's camera in a view of its own: a window under an X display,
// else an off-screen view (see platform/video). A participant's shared
// screen shows the same way, one share at a time: the newest sharer's.
//
// Everything here runs on the main thread, which pumps the process's main
// loop; only the console watcher has a thread of its own, and it posts to
// the loop. The engine never writes to the program's output: the runner
// does, through the streams it was given.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/medialinkwatch.h"
#include "bridge/screenviewerevents.h"
#include "demo/demoscript.h"
#include "platform/reactive/disposable.h"
#include "host/clientoptions.h"
#include "host/consoleinput.h"
#include "host/localcamera.h"
#include "host/remotescreen.h"
#include "host/remotevideo.h"
#include "host/roomfiles.h"
#include "host/roomwhiteboard.h"
#include "host/secretprompt.h"

namespace bridge {
class CVoteInfoObj;
struct RoomUserInfoObj;
struct TagRoomInfoObj;
class MeetingRoomStateAdaptor;
}
namespace servers::conference {
class ConfServer;
}
namespace services {
class MeetingFrontService;
class WebClientReachability;
}
namespace bridge {
class MeetingFrontManager;
}
namespace bridge {
class PaasOnlineAdaptor;
class PlatformMeetingWatch;
class PresenceAppStateStandIn;
class PresenceOnlineMgrAdaptor;
class UserOnlineAdaptor;
}
namespace servers::platform {
class PlatformServer;
}
namespace servers::screenshare {
class ScreenShareServer;
}
namespace servers::media {
class MediaBot;
}
// The demo meeting's far side.
namespace demo {
class DemoMeeting;
class DemoPlatformUser;
class DemoCaller;
class DemoWebService;
}

namespace platform::reactive {
template <typename T>
class Observable;
struct Unit;
}  // namespace platform::reactive

namespace host {

using demo::DemoPlatformUser;
using demo::DemoWebService;
class Reports;
class WebSignIn;

class ClientRunner {
 public:
  // Exit codes of Run.
  static constexpr int kExitOk = 0;
  static constexpr int kExitError = 1;
  static constexpr int kExitUsage = 2;  // a web config file that cannot be used

  // The language the web service answers in (English).
  static constexpr int kWebLanguageId = 1033;

  // How long the way into the room may take before the runner gives up, and
  // how long the leave may take (monotonic).
  static constexpr uint32_t kJoinLimitMs = 120000;
  static constexpr uint32_t kLeaveLimitMs = 10000;
  // The longest sleep of the main loop while nothing needs watching.
  static constexpr uint32_t kIdleWaitMs = 60000;

  // The scripted participant of the demo meeting.
  static constexpr uint32_t kDemoPeerId = demo::DemoScript::kPeerId;
  // Audio time the participant plays of the client's microphone (sound
  // decoded, or the silence of a microphone that sends only silence) before
  // the demo says the participant is receiving it.
  static constexpr uint64_t kDemoHeardMs = 1000;
  // The participant's camera shows the pattern camera's pattern of this
  // seed; pictures the participant decodes of the client's camera before
  // the demo says the participant is receiving it.
  static constexpr uint32_t kDemoPeerPatternSeed = demo::DemoScript::kPeerPatternSeed;
  static constexpr uint64_t kDemoSeenPictures = 30;
  // The participant's shared desktop (served in-process once its media
  // shows): the screen-share server's application id, the desktop's size
  // and seed, and how often a few of its rectangles change.
  static constexpr uint16_t kDemoShareAppId = demo::DemoScript::kDesktopAppId;
  static constexpr uint16_t kDemoShareWidth = demo::DemoScript::kDesktopWidth;
  static constexpr uint16_t kDemoShareHeight = demo::DemoScript::kDesktopHeight;
  static constexpr uint32_t kDemoShareSeed = demo::DemoScript::kDesktopSeed;
  static constexpr uint32_t kDemoShareChangeMs = demo::DemoScript::kDesktopChangeMs;

  // The open state of a user's audio and video in the room's commands.
  static constexpr int32_t kAudioStateOpen = 2;
  static constexpr int32_t kVideoStateOpen = 2;
  // A user's screen-share state: sharing, and not sharing.
  static constexpr uint8_t kShareStateOn = 2;
  static constexpr uint8_t kShareStateOff = 0;

  // How often a room that refuses its password has it asked for again.
  static constexpr int kRoomPasswordPrompts = 3;

  ClientRunner(const ClientOptions& options, FILE* out, FILE* err);
  ~ClientRunner();
  ClientRunner(const ClientRunner&) = delete;
  ClientRunner& operator=(const ClientRunner&) = delete;

  // Runs the whole client on the calling (main) thread; answers the exit
  // code. inputFd is read for chat lines (-1: none).
  int Run(int inputFd);

  // How a room password is asked for when the room wants one (the terminal
  // by default; nothing is asked when this is empty).
  void SetRoomPasswordPrompt(SecretPrompt prompt) { roomPasswordPrompt_ = std::move(prompt); }

  class RoomView;

 private:
  // kSignIn: the front service's chain before the room (the account's
  // sign-in and room list, or the links before a join by number).
  enum class Phase { kWeb, kSignIn, kStartup, kInRoom, kLeaving, kDone };

  friend class RoomView;

  bool StartEngine();
  bool StartDemoServer(std::string* link);
  void StopEngine();
  void StopDemoServers();

  // The web sign-in (demo or --web-config): the front manager on the
  // config file, trusting caFile besides the system's CAs. Answers an exit
  // code (kExitOk when the sign-in can start).
  int StartWeb(const std::string& configPath, const std::string& caFile);
  // The demo's web service; false (the demo goes on without it) when it
  // could not start.
  // The --features switches as service and local values.
  void ApplyFeatureSwitches();
  bool StartDemoWeb();
  void WriteDemoCaBundle(const std::vector<std::string>& caFiles);
  void StopWeb();
  void OnWebDone(bool ok, const std::string& error);
  // Whether a room follows the web sign-in.
  bool RoomWanted() const { return !options_.server.empty() || options_.demo(); }
  void AttachWebClient();

  // The way in through the front service (clientrunner_chains.cpp). The
  // login server given (or the demo's) becomes the service's current
  // record; false when the link names none.
  bool UseLoginServer(const std::string& link);
  // With a password the account chain, else the join by number; each link
  // prints one line as it ends, or ends the run with its error.
  void StartSignIn();
  void StartAccountChain();
  void StartJoinByNumberChain();
  // The links run in order; each calls the next once it ended well.
  using ChainStep = std::function<void(std::function<void()> next)>;
  void RunChain(std::vector<ChainStep> steps);
  void RunNextStep();
  void StopChain();
  // The chain's failure line: the link, the error's code and its text.
  void FailLink(const std::string& link, int64_t code, const std::string& description);
  void PrintUpdate(const std::map<std::string, std::string>& info);
  // The platform login (registered or anonymous; a login elsewhere is taken
  // over once) and the update check, links of both chains.
  ChainStep PlatformLoginStep(const std::string& chain, bool registered);
  ChainStep UpdateStep();
  // A link that sends no values: its line when it completes, the run's end
  // when it fails; made on a worker when its work blocks.
  // Puts the command line's feature switches in again (after the centre's).
  ChainStep FeatureSwitchesStep();
  ChainStep LinkStep(const std::string& chain, const std::string& name,
                     std::function<platform::reactive::Observable<platform::reactive::Unit>()> make, bool background);
  // The platform's authorisation (registered or anonymous) where the server
  // offers the platform, else the line saying it does not.
  ChainStep PlatformAuthStep(const std::string& chain, bool registered);
  // The room from the account's room list, then the join through it.
  void FindRoomInList();
  void JoinListedRoom(const bridge::TagRoomInfoObj& room);
  void JoinByNumber(std::function<void()> next);
  // Enters the room a join by number opened, once the update check ended.
  void EnterJoinedRoom(std::function<void()> next);
  // The join's steps, password requests, failure and end.
  void OnJoinValue(int64_t value);
  void OnJoinFailed(const std::string& description);
  void OnStartupStage(int32_t stage);
  void OnModuleResult(int32_t module, int32_t result);
  void OnRoomPasswordWanted();
  void AskRoomPassword();
  void FailRoomPassword();
  void OnStartupDone();
  // The chain's links after a join by number have ended (or there were
  // none): the demo's participant may come.
  void OnChainDone();
  // Room phase (state 6).
  void OnRoomStarted();
  void OnRoomLeft();
  void OnLocalKicked();
  void OnRoomClosed();
  void OnConnectionLost(const char* what);
  void OnReconnecting();
  void OnReconnected();
  // Audio and video lines are printed when a stream really changes: a
  // repeated announcement of the same state is not news. A participant's
  // streams that are open when the client first sees them are announced
  // like streams opened later.
  void AnnounceStreams(const bridge::RoomUserInfoObj& user);
  // Shows the user's cameras that are open.
  void FollowOpenVideo(const bridge::RoomUserInfoObj& user);
  // One line of the user's roles in the room (on entering it).
  void PrintRoles(const bridge::RoomUserInfoObj& user);
  bool StreamChanged(uint32_t userId, bool video, uint32_t channel, bool on);

  // Console events, on the main loop.
  void OnInputLine(const std::string& line);
  void OnInputEnd();
  void OnStopSignal();

  void SendChat(const std::string& text);
  // Votes (roomvotes.cpp): one asked of the room, its results, and the
  // commands that answer it ("/vote") and chat privately ("/to").
  void OnVoteAsked(const std::shared_ptr<bridge::CVoteInfoObj>& vote);
  void OnVoteResults(const std::shared_ptr<bridge::CVoteInfoObj>& vote);
  bool VoteLine(const std::string& line);
  // "/present": the local user asks the room to present.
  void AskToPresent();
  bool PrivateChatLine(const std::string& line);
  // A line typed in the room: a file command, else chat.
  void RoomLine(const std::string& line);
  // Says when a microphone or speaker asked for by name was not found.
  void StartRoomWhiteboard();
  // Stops the room's whiteboard and its events (before the engine goes).
  void StopRoomWhiteboard();
  // The app services behind the bridge, from the program's start-up to the
  // engine's stop (clientrunner_services.cpp): the web client's questions,
  // the login records, the local features' device parameters, the
  // configuration-centre queries through the usage reports' agent, and the
  // room hub's links to the in-meeting services.
  void StartAppServices();
  void StopAppServices();
  // The app services' links to the usage reports' agent, let go before the
  // reports stop.
  void ReleaseAgentLinks();
  // The first of the room's services to end: the data area, then audio and
  // video.
  void EndRoomDataAndAV();
  // The room's one command adaptor, the room service's; null without a room
  // service.
  bridge::MeetingRoomStateAdaptor* RoomAdaptor() const;
  // The web client is told whether the network is reachable while it runs.
  void StartWebReachability();
  void StopWebReachability();
  // The in-meeting services of the room entered: the participant list
  // sorts, and the network-use tips are printed when they change.
  void EnterRoomServices();
  // Before the room is left: the audio and video service goes (the data
  // area's went with the whiteboard); once it is left, or at the stop: the
  // users, room and network-use services.
  void LeaveRoomAVService();
  void EndRoomServices();
  void OnNetworkTip(int64_t tip);
  // "/users": the participants in the users service's order.
  void PrintUsers();
  void StartRoomMedia();
  void NameMissingDevices();
  // Says when the room's audio runs on the virtual device, and what its
  // microphone and speaker do.
  void NameStandInAudio();
  // Asks the room to open the local user's audio when the room has media.
  void OpenLocalAudio();
  // The same for the local camera 0, whose pictures then go into the room's
  // video device.
  void OpenLocalVideo();
  // Asks the room to open the local user's audio (or video) of that id.
  void SendLocalStreamState(bool video, uint8_t mediaId);
  // Shows or hides another participant's camera as the room reports it.
  void FollowVideo(uint32_t userId, uint32_t channelId, bool on);
  // The room has media to send and receive (no media module failed).
  bool RoomHasMedia() const;
  // The room's video is sent and shown: it has media, and a demo runs its
  // media.
  bool VideoWanted() const;
  // Prints the frames received, decoded and drawn per shown camera.
  // One line per shown stream: of every stream, or of userId's streams
  // (channel 0xFFFFFFFF: all of the user's), before they stop being shown.
  void PrintVideoReport();
  void PrintVideoReport(uint32_t userId, uint32_t channelId);
  // Stops the camera and every shown stream (before the room releases its
  // devices and renders).
  void StopVideo();
  // The media processor's link to its media server: a lost link is told at
  // once and its return when it comes. Stopped before the room goes.
  void WatchMediaLink();
  void StopWatchingMediaLink();
  void OnMediaLink(bool back);
  // A user's screen-share state as the room reports it: the newest sharer's
  // screen is shown; when it ends, the one shared before it (if still on).
  void WatchViewerEvents();
  void StopWatchingViewerEvents();
  void FollowShare(uint32_t userId, uint8_t state);
  void ShowShare(uint32_t userId);
  // Stops showing the shown share and keeps its figures for the report.
  void HideShare();
  // An event of the room's screen-share viewer (through the room's hub).
  void OnViewerEvent(uint32_t event);
  // Prints the line of the shown screen's first picture once it is there.
  void CheckScreenShare();
  // One line per screen shown: pictures drawn and size.
  void PrintShareReport();
  bool DemoMediaShown() const;
  // The demo participant enters (his script starts).
  void StartDemoScript();
  // The next step of the demo participant's script, once the client saw the
  // previous one (each step waits for its effect, so the order never varies).
  void AdvanceDemoScript();
  // Demo media, once the participant's publisher started: local capture
  // and play on the default devices.
  void StartDemoAudio();
  // Frames played so far from the demo participant (audio, video).
  void DemoFrames(uint64_t* audio, uint64_t* video);
  // Prints the first-frames line once both streams play, and the line that
  // the participant receives the client's audio once it does.
  void CheckDemoMedia();
  void PrintDemoMedia();
  void StopDemoMedia();
  // Leaves the room (or gives up the way in) and ends with code.
  void Leave(int code);
  void LeaveNow(int code);
  // Prints the error line and ends with code 1 after leaving.
  void Fail(const std::string& message);
  void Finish(int code);
  void CheckDeadline();
  // Whether the loop must look at time limits or frame counts now.
  bool Watching() const;
  void Rewatch();

  // The platform login's side of the room, on the main loop: who joins
  // and leaves the meeting's group, and the participants' platform status.
  void WatchPlatformLogin();
  void OnPlatformOnline(bool online);
  // Once the platform login and the room are both there: follows the
  // meeting's group and asks for the participants' status.
  void FollowPlatform();
  void OnGroupJoinResult(int32_t code);
  void OnGroupUser(uint32_t userId, bool joined);
  // Shows these participants' status as known and asks the platform for
  // it again (changes come as status events).
  void RefreshPlatformStatus(const std::vector<uint32_t>& userIds);
  // Prints the status of each of these users who is in the room, when it
  // differs from the one shown last.
  void ShowPlatformStatus(const std::vector<uint32_t>& userIds);
  void LeavePlatformMeeting();
  // Leaves the group, logs out and lets the platform login's adaptors go
  // (before the engine goes).
  void StopPlatformLogin();
  // Demo: the participant's own platform login, in the group once the
  // client is.
  void StartDemoPlatformUser();
  void OnDemoPlatformUser(int event);
  void AdvanceDemoPlatformUser();

  void PrintLine(const std::string& line);
  void PrintError(const std::string& line);
  std::string UserName(uint32_t userId);

  ClientOptions options_;
  FILE* out_;
  FILE* err_;
  bool engineStarted_ = false;  // through the bridge; released at the stop
  // The demo meeting's servers and scripted participant (src/demo/),
  // while the demo runs.
  struct DemoMeetingEnd {
    void operator()(demo::DemoMeeting* meeting) const;
  };
  std::unique_ptr<demo::DemoMeeting, DemoMeetingEnd> demo_;
  // The demo's conference server, for the participant's script (demo_'s).
  servers::conference::ConfServer* server_ = nullptr;
  // The room's file list and the file commands, while in the room.
  std::unique_ptr<RoomFiles> roomFiles_;
  // Usage reports and the user's problem reports, from the engine's start
  // to its stop.
  std::unique_ptr<Reports> reports_;
  // Prints the room whiteboard's events; kept until the room has destroyed
  // its whiteboard.
  std::unique_ptr<RoomWhiteboard> roomWhiteboard_;
  // The app services installed behind the bridge; the web client's
  // reachability; the network-use tips' subscription while in the room.
  bool appServices_ = false;
  std::unique_ptr<services::WebClientReachability> webReachability_;
  platform::reactive::Disposable networkTips_;
  // The room's services were made (and the audio and video service is
  // still there).
  bool roomServices_ = false;
  bool roomAVService_ = false;
  // The demo's service platform: its gateway is the room's meeting, and it
  // grants the streams that the media server carries (demo_'s).
  servers::platform::PlatformServer* platformServer_ = nullptr;
  // The demo participant's media bot while it runs (demo_'s).
  servers::media::MediaBot* mediaBot_ = nullptr;
  std::unique_ptr<LocalCamera> camera_;
  std::unique_ptr<RemoteVideo> remoteVideo_;
  std::unique_ptr<RemoteScreen> remoteScreen_;
  std::unique_ptr<bridge::ScreenViewerEvents> shareEvents_;
  std::unique_ptr<bridge::MediaLinkWatch> mediaLink_;
  bool mediaLinkLost_ = false;
  // The demo participant's script and what the client tells it.
  class DemoScriptProgram;
  std::unique_ptr<DemoScriptProgram> demoProgram_;
  std::unique_ptr<demo::DemoScript> demoScript_;
  bool demoMediaStarted_ = false;
  bool demoMediaPlaying_ = false;
  bool demoMediaHeard_ = false;
  bool demoMediaSeen_ = false;
  // The meeting-management web client and what the sign-in hands on.
  std::shared_ptr<bridge::MeetingFrontManager> webFront_;
  bool webFrontInitialised_ = false;
  bool webLogRegistered_ = false;
  std::unique_ptr<DemoWebService> demoWeb_;
  std::unique_ptr<WebSignIn> webSignIn_;
  // The platform login of the container's online manager (null without
  // one) and what tells the user how it goes.
  std::shared_ptr<bridge::PaasOnlineAdaptor> platformLogin_;
  class PlatformEvents;
  std::unique_ptr<PlatformEvents> platformEvents_;
  // The presence adaptor of that login (null without its engine object),
  // and its reconnections and meeting group.
  std::shared_ptr<bridge::UserOnlineAdaptor> presence_;
  std::unique_ptr<bridge::PlatformMeetingWatch> platformWatch_;
  // What the presence adaptors are told of the client: whether it is in
  // the room (set while the platform login is watched).
  std::shared_ptr<bridge::PresenceAppStateStandIn> presenceState_;
  // The meeting's group members are followed.
  bool groupFollowed_ = false;
  bool platformOnline_ = false;
  // The runner joined the group itself (the room's media runs through the
  // gateway, whose connection carries no member events).
  bool groupJoinedHere_ = false;
  enum class Group { kNone, kJoining, kJoined };
  Group group_ = Group::kNone;
  // The status shown last per user.
  std::map<uint32_t, std::string> platformStatus_;
  // The demo participant's platform login and how far it got.
  std::unique_ptr<DemoPlatformUser> demoPlatformUser_;
  // His part in contact calls, when KORVANA_DEMO_SCRIPT gives him one.
  std::unique_ptr<demo::DemoCaller> demoCaller_;
  enum class DemoUser { kNone, kLoggingIn, kLoggedIn, kJoining, kJoined, kFailed };
  DemoUser demoUser_ = DemoUser::kNone;
  // The password of the demo's web account: the one given, else made up
  // for the run.
  std::string demoWebPassword_;
  // The demo's CAs for clients of other programs (kDemoCaBundleName), while
  // the demo runs.
  std::string demoCaBundle_;
  // The front service the way in runs on, its chain's links still to run,
  // the link running (and the one beside it), the join and its module
  // failures.
  std::shared_ptr<services::MeetingFrontService> front_;
  std::deque<ChainStep> chainSteps_;
  platform::reactive::Disposable chainLink_;
  platform::reactive::Disposable chainSide_;
  platform::reactive::Disposable join_;
  platform::reactive::Disposable moduleFailureWatch_;
  bool chainDone_ = false;
  bool joinByNumber_ = false;
  // A join by number's start-up ended and its room is not entered yet.
  bool joinedNotEntered_ = false;
  std::unique_ptr<RoomView> roomView_;
  // The vote asked last in the room.
  std::shared_ptr<bridge::CVoteInfoObj> vote_;
  // The main room's adaptor, reporting to the room's hub.
  ConsoleInput console_;
  std::string link_;

  Phase phase_ = Phase::kSignIn;
  bool finished_ = false;
  int exitCode_ = kExitOk;
  int leaveCode_ = kExitOk;
  bool inputEnded_ = false;
  bool leavePosted_ = false;
  std::deque<std::string> waitingLines_;  // typed before the room was entered
  uint32_t phaseStartMs_ = 0;
  uint32_t localUserId_ = 0;

  // Module failures of the start-up (module, result), each module once.
  std::vector<std::pair<int32_t, int32_t>> moduleFailures_;
  SecretPrompt roomPasswordPrompt_;
  int roomPasswordPrompts_ = 0;
  bool roomPasswordAsked_ = false;  // an ask is posted or running
  std::atomic<bool> stopRequested_{false};
  bool reconnecting_ = false;
  // The virtual microphone in words when the room uses it (empty for a
  // real one), for the audio summary at the leave.
  std::string virtualMicrophone_;
  // Last shown state per stream: key user id, video flag and channel.
  std::map<uint64_t, bool> streamOn_;
  // Video states the room reported before it was entered, by the same key.
  std::map<uint64_t, bool> earlyVideo_;
  // Users sharing their screen, oldest first; share states the room
  // reported before it was entered.
  std::vector<uint32_t> sharers_;
  std::map<uint32_t, uint8_t> earlyShares_;
  // What was shown of each sharer's screen.
  struct ShareReport {
    std::string name;
    uint64_t drawn = 0;
    int width = 0;
    int height = 0;
    bool shrunk = false;
  };
  std::map<uint32_t, ShareReport> shareReports_;
};

}  // namespace host
