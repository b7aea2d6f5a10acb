#include "clientrunner_internal.h"

#include "bridge/audiodeviceadaptor.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/roomobjects.h"
#include "servers/conference/confserver.h"
#include "demo/democollector.h"
#include "host/reports.h"
#include "demo/demomeeting.h"
#include "demo/demoplatformuser.h"
#include "demo/demoscript.h"

namespace host {

namespace {

// The audio device's index of the system's default microphone or speaker.
constexpr int32_t kDefaultAudioDevice = 255;

}  // namespace

// ---- the demo's servers

void ClientRunner::DemoMeetingEnd::operator()(demo::DemoMeeting* meeting) const { delete meeting; }

bool ClientRunner::StartDemoServer(std::string* link) {
  demo::DemoMeeting::Options opts;
  // The participant's desktop is served from the start too, as the room's
  // "VNCServer" (the login reply names it); a demo without its media shares
  // nothing.
  if (options_.demoMedia) {
    opts.desktop.appId = kDemoShareAppId;
    opts.desktop.width = kDemoShareWidth;
    opts.desktop.height = kDemoShareHeight;
    opts.desktop.seed = kDemoShareSeed;
    opts.desktop.name = demo::DemoScript::kDesktopName;
  }
  opts.roomId = options_.roomId;
  opts.roomName = kDemoRoomName;
  opts.roomPassword = options_.roomPassword;
  if (options_.hasPassword) {
    opts.accountUser = options_.user;
    opts.accountPassword = options_.password;
  }
  opts.error = [this](const std::string& line) { PrintError(line); };
  // The demo server is the public service's login server: its entrance
  // names the demo's configuration centre (the usage reports' service),
  // on the entrance application the client's configuration asks for.
  opts.platformType = "public";
  if (demo::DemoCollector* centre = reports_ ? reports_->DemoCollector() : nullptr)
    opts.configCenterAddr = centre->CenterUrl();
  opts.entranceOfClient = true;
  demo_.reset(new demo::DemoMeeting());
  if (!demo_->Start(opts, link)) return false;
  demoProgram_ = std::make_unique<DemoScriptProgram>(this);
  demoScript_ = std::make_unique<demo::DemoScript>(demo_.get(), options_.roomId, demoProgram_.get());
  server_ = demo_->Server();
  platformServer_ = demo_->Platform();
  return true;
}

// ---- the demo's script

// The demo servers go before the framework whose services they use; the
// participant's share and media go first, so the media server sees him log
// out.
void ClientRunner::StopDemoServers() {
  demoScript_.reset();
  demoProgram_.reset();
  StopDemoMedia();
  demoCaller_.reset();
  if (demoPlatformUser_) {
    demoPlatformUser_->Stop();
    demoPlatformUser_.reset();
  }
  server_ = nullptr;
  platformServer_ = nullptr;
  demo_.reset();
}

void ClientRunner::StartDemoScript() {
  if (demoScript_) demoScript_->Start();
}

void ClientRunner::AdvanceDemoScript() {
  if (!server_ || phase_ != Phase::kInRoom || !demoScript_) return;
  demoScript_->Advance();
}

// ---- demo media

void ClientRunner::StartDemoAudio() {
  // The default microphone feeds the local audio stream and the default
  // speaker plays the participant (a virtual device when there is no sound
  // server); the participant's audio is received by the room itself once it
  // reports its audio on, its camera is played here as a viewer would. A
  // running capture or play is restarted on the default device.
  bridge::AudioDeviceAdaptor audio;
  const bool device = audio.vptr_audioDevice() != nullptr;
  if (device) audio.stopCapture();
  if (!device || audio.startCapture(kDefaultAudioDevice) < 0) PrintError("local audio capture did not start");
  if (device) {
    audio.stopPlay();
    if (audio.startPlay(kDefaultAudioDevice) < 0) PrintError("local audio play did not start");
  }
  // The participant's camera shows in a view of its own since the room
  // said it is on, as every other participant's does.
}

void ClientRunner::DemoFrames(uint64_t* audio, uint64_t* video) {
  *audio = 0;
  *video = 0;
  if (demo_) *audio = demo::DemoMeeting::PeerAudioFrames(kDemoPeerId);
  if (remoteVideo_) *video = remoteVideo_->CountsOf(kDemoPeerId, 0).received;
}

void ClientRunner::CheckDemoMedia() {
  if (!demoMediaStarted_ || phase_ != Phase::kInRoom) return;
  // Said once the participant played a second of the microphone, not once
  // its packets came: packets still in his jitter buffer (or arriving while
  // his play clock stalls) are not heard yet, and the report when the
  // client leaves measures what he decoded.
  demo::DemoMeeting::PeerMedia peer;
  const bool bot = demo_ && demo_->TakePeerMedia(&peer);
  if (!demoMediaHeard_ && bot && peer.msPlayed >= kDemoHeardMs) {
    demoMediaHeard_ = true;
    PrintLine("media: " + UserName(kDemoPeerId) + " is receiving your audio");
  }
  if (!demoMediaSeen_ && bot && peer.picturesSeen >= kDemoSeenPictures) {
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
  demo::DemoMeeting::ClientAudio sent;
  if (!demo::DemoMeeting::TakeClientAudio(&sent)) return;
  // A level of 0 from a silent virtual microphone is not a broken one.
  const std::string microphone = virtualMicrophone_.empty() ? "" : ", from " + virtualMicrophone_;
  PrintLine("audio: sent " + std::to_string(sent.packetsSent) + " packets (level " + std::to_string(sent.sentLevel) +
            microphone + "), received " + std::to_string(audio) + " packets (level " +
            std::to_string(sent.heardLevel) + ")");
  // What the participant heard of the client's microphone: packets, level
  // (0 to 100) and the dominant tone, when one stands out.
  demo::DemoMeeting::PeerMedia peer;
  if (demo_ && demo_->TakePeerMedia(&peer)) {
    const uint32_t tone = peer.heardToneHz;
    PrintLine("media: " + UserName(kDemoPeerId) + " heard " + std::to_string(peer.packetsHeard) + " packets (level " +
              std::to_string(peer.heardLevel) + ", " +
              (tone != 0 ? "tone " + std::to_string(tone) + " Hz" : std::string("no tone")) + ")");
    // What the participant saw of the client's camera: frames received,
    // pictures decoded and whether the last is the pattern camera's.
    PrintLine("media: " + UserName(kDemoPeerId) + " saw " + std::to_string(peer.framesSeen) +
              " video frames (decoded " + std::to_string(peer.picturesSeen) + ", " +
              (peer.pattern ? "pattern " + std::to_string(peer.patternSeed) : std::string("no pattern")) + ")");
  }
}

void ClientRunner::StopDemoMedia() {
  mediaBot_ = nullptr;
  if (demo_) demo_->StopMedia();
}

}  // namespace host
