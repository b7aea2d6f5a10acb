#pragma once
// The window program's meeting: the engine started through the bridge, the
// app services behind it, the demo's far side when asked for, and the room
// the screens entered (chat, cameras, media, usage reports). It can also
// join by room number itself, through the front service as the join screen
// does (its own tests' way in).
// Qt-free; everything runs on the main loop's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace analytics {
class AnalyticsKit;
}

namespace servers::conference {
class ConfServer;
}

namespace demo {
class DemoCollector;
class DemoMeeting;
class DemoWebService;
}

namespace servers::platform {
class PlatformServer;
}

namespace platform::video {
class NativeView;
}

namespace shell::window {

class WindowMeeting {
 public:
  // The demo meeting's room (host::kDemoRoomId of the text client's demo).
  static constexpr uint32_t kDemoRoomId = 1000;
  // The rooms of the demo's instant meetings (contact calls), numbered up
  // from here.
  static constexpr uint32_t kDemoInstantRoomFirst = 5001;

  struct Callbacks {
    std::function<void(const std::string&)> line;      // one step's outcome
    std::function<void(const std::string&)> failed;    // the way in ended
    std::function<void()> inRoom;                      // the room is entered
  };

  WindowMeeting();
  explicit WindowMeeting(Callbacks callbacks);
  void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
  // Stop.
  ~WindowMeeting();
  WindowMeeting(const WindowMeeting&) = delete;
  WindowMeeting& operator=(const WindowMeeting&) = delete;

  // What the program's launch already started, for the meeting to use
  // rather than start again.
  struct Launched {
    // The launch made the data container and started the front manager's
    // web client: Start checks the engine runs and starts neither; Stop
    // leaves both to the launch.
    bool engine = false;
    // The launch's usage reports kit (null: the launch has none running).
    // Its agent signs the configuration centre's queries and the meeting
    // starts no usage reports of its own, except with the demo, whose
    // collection service (made after the launch, with a certificate the
    // kit cannot trust) gets a kit of its own. Must outlive the meeting.
    analytics::AnalyticsKit* kit = nullptr;
  };
  // Before the room starts: the meeting's screen shows the cameras and runs
  // the local one, so the meeting only opens the local user's microphone and
  // camera through the room's commands (ShowCamera then shows nothing); and
  // the screen starts the room once it listens (StartRoomFromScreen), so
  // that it hears of the users already there.
  void SetScreenShowsVideo(bool screen) { screenShowsVideo_ = screen; }
  // The screen's start of the room: starts it, then the media and, in the
  // demo, the participant's entry. Once per room; nothing without the
  // screen's mode.
  void StartRoomFromScreen();

  // Before Start. By default (nothing launched) Start starts the engine, the
  // web client and the usage reports itself.
  void UseLaunched(const Launched& launched) { launched_ = launched; }
  const Launched& launched() const { return launched_; }

  // Starts the engine (unless launched) and the app services (the presence
  // adaptors' app state among them); false with one line when the engine
  // does not run.
  bool Start(std::string* error);
  // Without the demo: the configuration centre's queries (server
  // addresses, features, update) through a kit of the meeting's own that
  // trusts caFile's CAs besides the system's (empty: the system's only).
  // Needs the engine running; once.
  void UseCentreQueries(const std::string& caFile);
  // Starts the demo meeting's servers; *host and *port are its conference
  // server's. False when it cannot run.
  bool StartDemo(std::string* host, uint16_t* port, std::string* error);
  // The demo's account, known to its conference server and web service,
  // which list its rooms (the demo room first). Its password is made up
  // for each run by StartDemo and is never written anywhere.
  struct DemoAccount {
    std::string user;
    std::string password;
  };
  const DemoAccount& demoAccount() const { return demoAccount_; }
  // The demo account's rooms besides the demo room (empty, no participant).
  struct DemoRoom {
    uint32_t roomId;
    const char* name;
  };
  static constexpr DemoRoom kDemoMoreRooms[] = {
      {1001, "Design review"}, {1002, "Weekly planning"}, {1003, "Support desk"}};
  // Joins room roomId at the server as nickName, anonymously.
  void JoinByNumber(const std::string& host, const std::string& port, const std::string& roomId,
                    const std::string& nickName);
  // Takes the room the screens' own way in entered (their view models join
  // through the front service) as the meeting's room, as its own joins do:
  // chat, cameras, usage reports, and the media once the screen starts the
  // room. Nothing when not started or in a room already.
  void TakeJoinedRoom();
  // Chat lines of the room as they arrive: the sender's name and the text.
  void SetChatHandler(std::function<void(const std::string& who, const std::string& text)> chat) {
    chat_ = std::move(chat);
  }
  // A participant's camera turned on (true) or off, on the main loop. A
  // handler set in the room hears next of the cameras already open.
  void SetCameraHandler(std::function<void(uint32_t userId, uint32_t channel, bool on)> camera);
  // Receives a participant's camera into view (the video layer's native
  // view of a video widget); false when the room cannot. Hide stops it.
  bool ShowCamera(uint32_t userId, uint32_t channel, const std::shared_ptr<platform::video::NativeView>& view);
  void HideCamera(uint32_t userId, uint32_t channel);
  // Pictures of the window's own camera handed to the room so far (0 while
  // it is closed).
  uint64_t LocalPicturesWritten() const;
  // Sends public chat (in the demo the participant answers it).
  void SendChat(const std::string& text);
  // Sends a line through `send` (the chat screen's own sending, to `to`,
  // 0 everybody); in the demo the participant answers a public line once
  // the room has it.
  void SendChatThrough(const std::function<void()>& send, const std::string& text, uint64_t to);
  // The names of those in the room, the local user marked " (you)".
  std::vector<std::string> Participants() const;
  bool inRoom() const { return inRoom_; }
  // The demo's conference and platform servers while the demo runs (null
  // otherwise), for those who look at its far side.
  servers::conference::ConfServer* DemoServer() const;
  servers::platform::PlatformServer* DemoPlatform() const;
  // Leaves the room: its media, its services and the core's room go, and
  // the demo's participant leaves it too. The engine, the app services, the
  // usage reports and the demo's servers and web service stay, so that the
  // user can enter a room again (the demo's participant comes in again with
  // the next entry into the demo room). Nothing out of a room.
  void LeaveRoom();
  // Runs fn once the room is left here (on the next turn when not in one):
  // leaving the core's room also leaves the front server, so a sign-in the
  // room's screens start as they close must come after it.
  void AfterLeaving(std::function<void()> fn);
  // The demo's servers while they run (null otherwise): its conference and
  // platform servers, its configuration centre (the usage reports' service
  // too) and its web service, for those who look at what they received.
  demo::DemoMeeting* Demo() const;
  demo::DemoCollector* DemoCentre() const;
  demo::DemoWebService* DemoWeb() const;
  // Leaves the room and stops everything; idempotent.
  void Stop();

 private:
  struct Impl;
  void RunNext();
  // The usage reports (the demo's collection service with the demo), whose
  // agent signs the configuration centre's queries.
  void StartReports(bool demo);
  // The demo's web service, which the demo's configuration centre names.
  void StartDemoWeb();
  // The demo's CAs in one file of the documents folder, for clients in
  // other programs.
  void WriteDemoCaBundle(const std::vector<std::string>& caFiles);
  // What the window has seen of the demo participant, for his script.
  struct DemoProgram;
  // The next step of his script, when the window has seen the one before.
  void AdvanceDemoScript();
  // The participant at the demo's service platform: logged in with the
  // demo web service, so that the contacts show him online; in the room's
  // group (and so in a meeting) once the window is in the room with him.
  void StartDemoPlatformUser();
  // The participant's part in contact calls, as KORVANA_DEMO_SCRIPT says.
  void StartDemoCaller();
  void OnDemoPlatformUser(int event);
  void AdvanceDemoPlatformUser();
  // Tells once the participant receives the window's own microphone and
  // camera, and looks at his script's steps that wait on media.
  void WatchDemoPeer(const std::shared_ptr<bool>& token);
  // Lines for what arrives in the room: others' microphones and shared
  // screens, files; and, once the room started, its file list asked for
  // and its whiteboard run, whose boards are told as they open.
  void WatchRoomArrivals();
  void WatchRoomData();
  // The participant's answer to a line sent, once the room has the line
  // (looked for every kDemoChatLookMs, kDemoChatTries times).
  void AnswerDemoChat(const std::shared_ptr<bool>& token, const std::string& text, size_t before, int triesLeft);
  static constexpr uint32_t kDemoChatLookMs = 100;
  static constexpr int kDemoChatTries = 100;
  void StartRoom();
  // The room is the meeting's from here on (main loop).
  void EnterRoom();
  // Once the room has started: the users already there, the media, the
  // demo's participant.
  void RoomStarted();

  std::string NameOf(int64_t userId) const;

  // The configuration centre's signing agent and the local features'
  // device id from the given agent (null: none).
  void UseReportsAgent(analytics::AnalyticsKit* kit);

  Callbacks callbacks_;
  Launched launched_;
  DemoAccount demoAccount_;
  std::function<void(const std::string&, const std::string&)> chat_;
  std::function<void(uint32_t, uint32_t, bool)> camera_;
  std::unique_ptr<Impl> impl_;
  bool started_ = false;
  bool inRoom_ = false;
  bool screenShowsVideo_ = false;
};

}  // namespace shell::window
