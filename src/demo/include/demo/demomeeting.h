#pragma once
// The demo meeting's far side, run in-process next to the client: the
// loopback conference server with the demo room, the media server, the
// service platform whose gateway is the room's meeting, the room's file-list
// and whiteboard servers (with a file store thrown away with the run), and
// the scripted participant's media bot and whiteboard user.
//
// The servers and participants run on the process's engine (its component
// factory), which must be started before Start and outlive Stop. The owner
// drives the participant's room script through Server(); everything else
// crosses as plain values. Start, the participant's steps and Stop are
// called on the owner's thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace servers::conference {
class ConfServer;
struct ServerEntry;
}
namespace servers::media {
class MediaServer;
}
namespace servers::platform {
class PlatformServer;
}
namespace servers::files {
class FileServer;
}
namespace servers::whiteboard {
class WBServer;
}
namespace servers::screenshare {
class ScreenShareServer;
}
namespace servers::media {
class MediaBot;
}

namespace demo {

class DemoWhiteboardUser;

class DemoMeeting {
 public:
  // The application id of the demo platform, which serves the platform
  // login and, as the room's "AVServer", the meeting's gateway, and of the
  // media server: a platform login's sessions address application 1, and so
  // do the media sessions of both logins (a gateway login's address the
  // gateway's).
  static constexpr uint16_t kMediaAppId = 1;
  // The demo meeting at the platform (the room's "AVServer" Guid).
  static constexpr const char* kMeetingGuid = "{4b6f7276-616e-6144-656d-6f4d65657401}";
  // The folder of the room's files under the documents folder.
  static constexpr const char* kFileStoreName = "demo-files/";

  // A desktop the participant can share: a screen-share server on the
  // process's engine serving a picture the seed draws.
  struct Desktop {
    uint16_t appId = 0;  // 0: none
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t seed = 0;
    std::string name;
  };

  struct Options {
    uint32_t roomId = 0;
    std::string roomName;
    std::string roomPassword;
    // The room's template: the demo room is a discussion, where everyone may
    // open and close the own camera.
    std::string roomTemplateCode = "discussion";
    // An account for the user (a login with a password); none when empty.
    std::string accountUser;
    std::string accountPassword;
    // The room's shared desktop ("VNCServer"); none when vncAddr is empty.
    std::string vncAddr;
    uint16_t vncAppId = 0;
    // The participant's desktop, started with the meeting and named as the
    // room's "VNCServer" (in place of vncAddr); none when its appId is 0.
    // One that does not start is told to error and the meeting goes on
    // without it.
    Desktop desktop;
    // The entrance answer: the platform type ("public" for the public
    // service) and the configuration centre's base addresses joined by
    // ";"; the server's own defaults when empty. With entranceOfClient the
    // entrance listens on the application id the process's conference
    // client asks for (its configuration's), else on the server's default.
    std::string platformType;
    std::string configCenterAddr;
    bool entranceOfClient = false;
    // Told each part of the meeting that could not start and that the
    // meeting goes on without.
    std::function<void(const std::string&)> error;
  };

  // What the participant's media bot measured of the client's streams.
  struct PeerMedia {
    uint64_t msPlayed = 0;      // audio time played of the client's microphone
    uint64_t packetsHeard = 0;  // audio packets received
    int32_t heardLevel = 0;     // 0 to 100
    uint32_t heardToneHz = 0;   // the dominant tone, 0 when none stands out
    uint64_t framesSeen = 0;    // video frames received
    uint64_t picturesSeen = 0;  // pictures decoded
    bool pattern = false;       // the last picture is the pattern camera's
    uint32_t patternSeed = 0;   // of that pattern
  };

  // The client's audio as the process's audio device counts it.
  struct ClientAudio {
    uint64_t packetsSent = 0;
    int32_t sentLevel = 0;   // of the microphone, 0 to 100
    int32_t heardLevel = 0;  // of what is played, 0 to 100
  };

  DemoMeeting();
  ~DemoMeeting();
  DemoMeeting(const DemoMeeting&) = delete;
  DemoMeeting& operator=(const DemoMeeting&) = delete;

  // Starts the servers and opens the room; *link is the conference
  // server's address link. False when the meeting cannot run (what started
  // is stopped again).
  bool Start(const Options& options, std::string* link);
  // The participant's media bot and whiteboard go first, then the servers
  // and the file store; idempotent.
  void Stop();

  // The conference server, for the participant's room script (null before
  // Start and after Stop), and the service platform.
  servers::conference::ConfServer* Server() const { return server_.get(); }
  servers::platform::PlatformServer* Platform() const { return platformServer_.get(); }

  // The room's files as the participant shares them: below the room's top
  // folder (kind 4) his text file and a folder holding a document of
  // picture pages, which opens as a whiteboard of that many pages.
  static constexpr const char* kTopFolderName = "Room files";
  static constexpr const char* kWelcomeFileName = "welcome.txt";
  static constexpr const char* kDocumentFolderName = "Pictures";
  static constexpr const char* kDocumentName = "Bob's pictures";
  static constexpr int kDocumentPages = 3;
  static constexpr int kDocumentPageWidth = 640;
  static constexpr int kDocumentPageHeight = 480;
  // Page n's background (0xRRGGBB), from page 1; it shows n dark squares
  // (kDocumentMarkColour) along its top, 40 by 40 from (40, 40), 20 apart.
  static constexpr uint32_t kDocumentPageColours[kDocumentPages] = {0xCFE3FF, 0xD4F5D0, 0xFFE1C2};
  static constexpr uint32_t kDocumentMarkColour = 0x20304A;
  // Page n of the document (from 1) as a PNG file's bytes; empty for a page
  // outside the document.
  static std::string DocumentPage(int page);

  // The participant shares his files into the room's list (once: the list
  // keeps them).
  void ShareRoomFiles(uint32_t peerId);
  // The participant joins the room's whiteboard, as the client found it
  // at entry, and draws on it. True when it started or the room has no
  // whiteboard server (nothing to do); false when it could not start.
  bool StartWhiteboard(uint32_t peerId);
  // The id of his board once he drew on it (0 before).
  uint32_t WhiteboardBoard() const;

  // What his whiteboard engine tells: a line of what it received from the
  // others (line set), or that his drawing is done (board set, line empty).
  struct WhiteboardEvent {
    std::string line;
    uint32_t board = 0;
  };
  // Called on the whiteboard's threads, outside the meeting's locks; one
  // listener, an empty function removes it; once this returns the one
  // before is no longer running.
  void SetWhiteboardListener(std::function<void(const WhiteboardEvent&)> listener);

  struct MediaPeer {
    uint32_t peerId = 0;
    uint32_t patternSeed = 0;  // of the participant's pattern camera
    uint32_t clientId = 0;     // whose microphone and camera it takes
  };
  // The participant joins the meeting at the platform's gateway and
  // publishes its audio and video. False when it could not start.
  bool StartMedia(const MediaPeer& peer);
  // The running media bot (null when none runs).
  servers::media::MediaBot* Bot() const { return bot_.get(); }
  bool TakePeerMedia(PeerMedia* media) const;
  void StopMedia();

  // Audio frames the process's engine received of the participant (by
  // the audio source the client's room gave it).
  static uint64_t PeerAudioFrames(uint32_t peerId);
  // False (nothing filled) when the process's audio is not the real device.
  static bool TakeClientAudio(ClientAudio* audio);

  // A screen-share server on the process's engine serving the desktop;
  // null when it could not start.
  static std::unique_ptr<servers::screenshare::ScreenShareServer> StartDesktop(const Desktop& desktop);
  // The participant shares the meeting's desktop, a few of whose rectangles
  // then change every changeMs; false when the meeting has no desktop or
  // the room did not take the share. Stopped by StopSharing (and Stop).
  bool ShareDesktop(uint32_t peerId, uint32_t changeMs);
  void StopSharing();

 private:
  bool StartFileServers(servers::conference::ServerEntry* files, servers::conference::ServerEntry* wb);
  void StopFileServers();
  void Error(const std::string& line) const;
  // Stops what started; false.
  bool Fail();

  Options options_;
  std::unique_ptr<servers::conference::ConfServer> server_;
  std::unique_ptr<servers::media::MediaServer> mediaServer_;
  std::unique_ptr<servers::platform::PlatformServer> platformServer_;
  std::unique_ptr<servers::files::FileServer> fileServer_;
  std::unique_ptr<servers::whiteboard::WBServer> wbServer_;
  void TellWhiteboard(const WhiteboardEvent& event);

  std::string fileStore_;
  bool welcomeShared_ = false;
  std::recursive_mutex wbListenerLock_;
  std::function<void(const WhiteboardEvent&)> wbListener_;
  std::unique_ptr<DemoWhiteboardUser> whiteboard_;
  std::unique_ptr<servers::media::MediaBot> bot_;
  std::unique_ptr<servers::screenshare::ScreenShareServer> desktop_;
  // The desktop's changes, on a thread of their own.
  std::thread changer_;
  std::mutex changerLock_;
  std::condition_variable changerWake_;
  bool changerStop_ = false;
};

}  // namespace demo
