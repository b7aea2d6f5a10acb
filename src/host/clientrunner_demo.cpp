#include "clientrunner_internal.h"

#include "host/demoplatformuser.h"

#include <filesystem>

#include "confserver/confserver.h"
#include "fileserver/fileserver.h"
#include "host/demowhiteboard.h"
#include "mediacommon/audiodevice.h"
#include "platform/documents.h"
#include "platformserver/platformserver.h"
#include "testing/mediaserver.h"
#include "testing/screenshareserver.h"
#include "wavdevice/audioengine.h"
#include "wavdevice/caudiodevice.h"
#include "wavdevice/standindevices.h"
#include "wbserver/wbserver.h"
// The demo's media publisher is a header-only test peer that the program
// shares with the tests (it needs no test library).
#include "testing/mediabot.h"

namespace host {

// ---- the demo's servers

bool ClientRunner::StartDemoServer(std::string* link) {
  // The media server comes first: the room login reply names it as the
  // room's "AVServer".
  mediaServer_ = std::make_unique<testing_support::TestMediaServer>(container_->GetComponentFactory());
  testing_support::TestMediaServer::Options media;
  media.appId = kDemoMediaAppId;
  if (!mediaServer_->Start(media)) return false;
  // The room's meeting is at the demo platform's gateway, which grants the
  // audio and camera streams at the media server (with tokens it checks).
  platformServer_ = std::make_unique<testing_support::TestPlatformServer>(container_->GetComponentFactory());
  testing_support::TestPlatformServer::Options platform;
  platform.appId = kDemoMediaAppId;
  platform.media = {{1, "0"}, {2, "0"}};
  platform.streamServer = mediaServer_->AddrLink();
  platform.mediaServer = mediaServer_.get();
  platform.cpVersion = "1.0";
  if (!platformServer_->Start(platform)) return false;
  server_ = std::make_unique<confserver::ConfServer>(container_->GetComponentFactory());
  confserver::ConfServer::Options opts;
  opts.allowGuests = true;
  opts.avServer.addr = platformServer_->AddrLink();
  opts.avServer.appId = kDemoMediaAppId;
  opts.avServer.guid = kDemoMeetingGuid;
  // The participant's desktop is served from the start too, as the room's
  // "VNCServer" (the login reply names it); a demo without its media shares
  // nothing.
  if (options_.demoMedia) {
    shareServer_ = std::make_unique<testing_support::ScreenShareServer>(container_->GetComponentFactory());
    testing_support::ScreenShareServer::Script script;
    script.width = kDemoShareWidth;
    script.height = kDemoShareHeight;
    script.seed = kDemoShareSeed;
    script.name = "Bob's desktop";
    script.encodings = {16};  // ZRLE
    shareServer_->SetScript(script);
    if (shareServer_->Start(kDemoShareAppId)) {
      opts.vncServer.addr = shareServer_->TcpLink();
      opts.vncServer.appId = kDemoShareAppId;
    } else {
      // The meeting goes on without the shared desktop.
      PrintError("the demo screen share did not start");
      shareServer_.reset();
    }
  }
  // The room's file list and whiteboard are served from the start too; the
  // meeting goes on without them when they cannot start.
  if (!StartDemoFileServers(&opts.filesServer, &opts.wbServer)) {
    PrintError("the demo file and whiteboard servers did not start");
    opts.noFilesServer = true;
  }
  if (!server_->Start(opts)) return false;
  if (options_.hasPassword) {
    confserver::Account account;
    account.userName = options_.user;
    account.password = options_.password;
    account.displayName = options_.user;
    server_->AddAccount(account);
  }
  confserver::RoomSpec room;
  room.roomId = options_.roomId;
  room.name = kDemoRoomName;
  room.password = options_.roomPassword;
  server_->AddRoom(room);
  *link = server_->AddrLink();
  return true;
}

// ---- the demo's script

// The demo servers go before the framework whose services they use; the
// publisher goes first, so the media server sees it log out.
void ClientRunner::StopDemoServers() {
  StopDemoShare();
  StopDemoMedia();
  if (demoPlatformUser_) {
    demoPlatformUser_->Stop();
    demoPlatformUser_.reset();
  }
  if (platformServer_) {
    platformServer_->SetMediaServer(nullptr);
    platformServer_->Stop();
    platformServer_.reset();
  }
  if (mediaServer_) {
    mediaServer_->Stop();
    mediaServer_.reset();
  }
  if (server_) {
    server_->Stop();
    server_.reset();
  }
  // The participant's whiteboard goes before its server.
  demoWhiteboard_.reset();
  StopDemoFileServers();
}

void ClientRunner::StartDemoScript() {
  if (demoStep_ != 0) return;
  demoStep_ = 1;
  confserver::ScriptedUser peer;
  peer.userId = kDemoPeerId;
  peer.name = "bob";
  peer.displayName = "Bob";
  // Microphone and camera start closed; the script opens them one by one.
  peer.audioState = 1;
  peer.videoState = 1;
  server_->EnterScripted(options_.roomId, peer);
}

void ClientRunner::AdvanceDemoScript() {
  if (!server_ || phase_ != Phase::kInRoom) return;
  const uint32_t room = options_.roomId;
  RoomUserInfo bob;
  const bool known = container_->GetUserManager()->GetUser(kDemoPeerId, bob) != 0;
  if (!known) return;
  // Each step follows what the client has seen of the previous one.
  if (demoStep_ == 1) {
    demoStep_ = 2;
    server_->ScriptedAudioState(room, kDemoPeerId, 0, 2);
  } else if (demoStep_ == 2 && streamOn_[StreamKey(kDemoPeerId, false, 0)]) {
    demoStep_ = 3;
    server_->ScriptedVideoState(room, kDemoPeerId, 0, 2);
  } else if (demoStep_ == 3 && streamOn_[StreamKey(kDemoPeerId, true, 0)]) {
    demoStep_ = 4;
    server_->ScriptedChat(room, kDemoPeerId,
                          "Hello " + options_.user +
                              ", welcome to the demo room! Type a line to chat, \"/files\" to list the room's files, "
                              "\"/get N\" to download one, \"/put PATH\" to upload, \"/help\" for the commands; "
                              "\"/quit\" or end of input leaves.");
    ShareDemoFile();
    StartDemoWhiteboard();
    StartDemoMedia();
  } else if (demoStep_ == 4 && DemoMediaShown()) {
    // Once every media line is out, the participant shares its desktop.
    demoStep_ = 5;
    StartDemoShare();
  }
}

// ---- demo files

bool ClientRunner::StartDemoFileServers(confserver::ServerEntry* files, confserver::ServerEntry* wb) {
  IComponentFactory* factory = container_->GetComponentFactory();
  // The store is thrown away with the run: what an earlier run left is gone.
  demoFileStore_ = platform::DocumentsFolder() + "demo-files/";
  std::error_code ec;
  std::filesystem::remove_all(demoFileStore_, ec);
  std::filesystem::create_directories(demoFileStore_, ec);
  std::filesystem::permissions(demoFileStore_, std::filesystem::perms::owner_all, ec);
  fileServer_ = std::make_unique<testing_support::TestFileServer>(factory);
  testing_support::TestFileServer::Options fo;
  fo.storeFolder = demoFileStore_;
  wbServer_ = std::make_unique<testing_support::TestWBServer>(factory);
  if (!fileServer_->Start(fo) || !wbServer_->Start()) {
    StopDemoFileServers();
    return false;
  }
  files->addr = fileServer_->ListLink();
  files->appId = fo.listAppId;
  wb->addr = wbServer_->AddrLink();
  wb->appId = testing_support::TestWBServer::Options{}.appId;
  return true;
}

void ClientRunner::StopDemoFileServers() {
  if (fileServer_) fileServer_->Stop();
  fileServer_.reset();
  if (wbServer_) wbServer_->Stop();
  wbServer_.reset();
  if (!demoFileStore_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(demoFileStore_, ec);
    demoFileStore_.clear();
  }
}

void ClientRunner::ShareDemoFile() {
  if (!fileServer_) return;
  testing_support::TestFileServer::FileSpec file;
  file.displayName = "welcome.txt";
  file.fileName = "welcome";
  file.exName = "TXT";
  file.creatorId = kDemoPeerId;
  std::string text = "Welcome to the Korvana demo room.\n";
  for (int i = 1; i <= 200; ++i) text += "Line " + std::to_string(i) + " of the file Bob shared.\n";
  file.subFiles.emplace_back("welcome.txt", text, true);
  fileServer_->AddFile(file, static_cast<int>(options_.roomId));
}

void ClientRunner::StartDemoWhiteboard() {
  if (!wbServer_ || demoWhiteboard_) return;
  const RoomServerEntry& entry = container_->GetCurrentRoomInfo().servers.WBDoc;
  DemoWhiteboardUser::Options o;
  o.addrLink = entry.Addr;
  o.appId = entry.AppID;
  o.room = entry.Guid;
  o.userId = kDemoPeerId;
  o.checkCode = entry.CheckCode;
  o.folder = demoFileStore_ + "whiteboard/";
  demoWhiteboard_ = std::make_unique<DemoWhiteboardUser>(container_->GetComponentFactory());
  if (!demoWhiteboard_->Start(o)) {
    PrintError("the demo participant's whiteboard did not start");
    demoWhiteboard_.reset();
  }
}

// ---- demo media

void ClientRunner::StartDemoMedia() {
  if (!mediaServer_ || demoMediaStarted_ || !options_.demoMedia) return;
  demoMediaStarted_ = true;
  Rewatch();
  mediaBot_ = std::make_unique<testing_support::MediaBot>(container_->GetComponentFactory());
  testing_support::MediaBot::Options bot;
  // The participant joins the meeting at the platform's gateway as the
  // client does; its streams are granted there.
  bot.platformAddr = platformServer_ ? platformServer_->AddrLink() : std::string();
  bot.meeting = kDemoMeeting;
  bot.gatewayAppId = kDemoMediaAppId;
  if (bot.platformAddr.empty()) {
    bot.addrLink = mediaServer_->AddrLink();
    bot.appId = kDemoMediaAppId;
  }
  bot.userId = std::to_string(kDemoPeerId);
  // The participant's camera is the pattern camera; the participant listens
  // to the client's microphone stream and watches its camera.
  bot.videoPatternSeed = kDemoPeerPatternSeed;
  bot.hearUserId = std::to_string(localUserId_);
  bot.seeUserId = std::to_string(localUserId_);
  if (!mediaBot_->Start(bot)) {
    PrintError("the demo participant's media did not start");
    mediaBot_.reset();
  }
  // The default microphone feeds the local audio stream and the default
  // speaker plays the participant (a virtual device when there is no sound
  // server); the participant's audio is received by the room itself once it
  // reports its audio on, its camera is played here as a viewer would.
  CAvDataContainer* devices = container_->GetDeviceManager()->Devices();
  if (devices->StartCapture(av_device::kAudioDefaultDevice) < 0) PrintError("local audio capture did not start");
  if (devices->StartPlay(av_device::kAudioDefaultDevice) < 0) PrintError("local audio play did not start");
  // The participant's camera shows in a view of its own since the room
  // said it is on, as every other participant's does.
}

void ClientRunner::DemoFrames(uint64_t* audio, uint64_t* video) {
  *audio = 0;
  *video = 0;
  if (!container_) return;
  RoomUserInfo peer;
  IAudioDevice* device = container_->GetAudioDevice();
  if (device != nullptr && container_->GetUserManager()->GetUser(kDemoPeerId, peer) != 0 &&
      peer.audioChannel.dwSourceID != 0)
    *audio = StandinFramesReceived(device, peer.audioChannel.dwSourceID);
  if (remoteVideo_) *video = remoteVideo_->CountsOf(kDemoPeerId, 0).received;
}

void ClientRunner::CheckDemoMedia() {
  if (!demoMediaStarted_ || phase_ != Phase::kInRoom) return;
  // Said once the participant played a second of the microphone, not once
  // its packets came: packets still in his jitter buffer (or arriving while
  // his play clock stalls) are not heard yet, and the report when the
  // client leaves measures what he decoded.
  if (!demoMediaHeard_ && mediaBot_ && mediaBot_->MsPlayed() >= kDemoHeardMs) {
    demoMediaHeard_ = true;
    PrintLine("media: " + UserName(kDemoPeerId) + " is receiving your audio");
  }
  if (!demoMediaSeen_ && mediaBot_ && mediaBot_->PicturesSeen() >= kDemoSeenPictures) {
    demoMediaSeen_ = true;
    PrintLine("media: " + UserName(kDemoPeerId) + " is receiving your video");
  }
  if (!demoMediaPlaying_) {
    uint64_t audio = 0;
    uint64_t video = 0;
    DemoFrames(&audio, &video);
    if (audio == 0 || video == 0) return;
    demoMediaPlaying_ = true;
    PrintLine("media: receiving audio and video from " + UserName(kDemoPeerId));
  }
  AdvanceDemoScript();
}

bool ClientRunner::DemoMediaShown() const {
  // Playing, and the participant said it hears the client (and sees it,
  // when the client has a camera open).
  return demoMediaPlaying_ && (!mediaBot_ || (demoMediaHeard_ && (demoMediaSeen_ || !camera_)));
}

void ClientRunner::PrintDemoMedia() {
  if (!demoMediaStarted_) return;
  uint64_t audio = 0;
  uint64_t video = 0;
  DemoFrames(&audio, &video);
  PrintLine("media: " + UserName(kDemoPeerId) + " (id " + std::to_string(kDemoPeerId) + "): audio " +
            std::to_string(audio) + " frames, video " + std::to_string(video) + " frames");
  // Both ways of the audio: packets and level (0 to 100) of the microphone
  // sent, and of the participant heard.
  IAudioDevice* device = container_ ? container_->GetAudioDevice() : nullptr;
  auto* real = dynamic_cast<av_device::CAudioDevice*>(device);
  if (real == nullptr) return;
  int32_t heard = 0;
  int32_t spoken = 0;
  real->GetPlayEnergy(&heard, nullptr, nullptr);
  real->GetCapEnergy(&spoken, nullptr, nullptr);
  // A level of 0 from a silent virtual microphone is not a broken one.
  const std::string microphone = virtualMicrophone_.empty() ? "" : ", from " + virtualMicrophone_;
  PrintLine("audio: sent " + std::to_string(real->PacketsSent()) + " packets (level " + std::to_string(spoken) +
            microphone + "), received " + std::to_string(audio) + " packets (level " + std::to_string(heard) + ")");
  // What the participant heard of the client's microphone: packets, level
  // (0 to 100) and the dominant tone, when one stands out.
  if (mediaBot_) {
    const uint32_t tone = mediaBot_->HeardToneHz();
    PrintLine("media: " + UserName(kDemoPeerId) + " heard " + std::to_string(mediaBot_->PacketsHeard()) +
              " packets (level " + std::to_string(mediaBot_->HeardLevel()) + ", " +
              (tone != 0 ? "tone " + std::to_string(tone) + " Hz" : std::string("no tone")) + ")");
    // What the participant saw of the client's camera: frames received,
    // pictures decoded and whether the last is the pattern camera's.
    uint32_t seed = 0;
    const bool pattern = mediaBot_->PatternSeen(&seed);
    PrintLine("media: " + UserName(kDemoPeerId) + " saw " + std::to_string(mediaBot_->FramesSeen()) +
              " video frames (decoded " + std::to_string(mediaBot_->PicturesSeen()) + ", " +
              (pattern ? "pattern " + std::to_string(seed) : std::string("no pattern")) + ")");
  }
}

void ClientRunner::StopDemoMedia() {
  if (mediaBot_) {
    mediaBot_->Stop();
    mediaBot_.reset();
  }
}

}  // namespace host
