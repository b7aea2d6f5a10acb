#include "demo/demoscript.h"

#include "servers/conference/confserver.h"
#include "demo/demomeeting.h"

namespace demo {

namespace {

// A user's microphone and camera states in the room's commands.
constexpr uint8_t kClosed = 1;
constexpr uint8_t kOpen = 2;

}  // namespace

DemoScript::DemoScript(DemoMeeting* meeting, uint32_t roomId, Program* program)
    : meeting_(meeting), roomId_(roomId), program_(program) {}

DemoScript::~DemoScript() { Stop(false); }

void DemoScript::Start() {
  servers::conference::ConfServer* server = meeting_ ? meeting_->Server() : nullptr;
  if (step_ != Step::kNone || server == nullptr) return;
  servers::conference::ScriptedUser peer;
  peer.userId = kPeerId;
  peer.name = "bob";
  peer.displayName = "Bob";
  // Microphone and camera start closed; the script opens them one by one.
  peer.audioState = kClosed;
  peer.videoState = kClosed;
  // Once per run of the script: one that could not let him in waits (for
  // a Stop) without asking again.
  step_ = Step::kEntered;
  if (!server->EnterScripted(roomId_, peer)) program_->Error("the demo participant did not enter the room");
}

void DemoScript::Advance() {
  servers::conference::ConfServer* server = meeting_ ? meeting_->Server() : nullptr;
  if (server == nullptr || step_ == Step::kNone || step_ == Step::kSharing || !program_->SeesPeer()) return;
  switch (step_) {
    case Step::kEntered:
      step_ = Step::kAudioOn;
      server->ScriptedAudioState(roomId_, kPeerId, 0, kOpen);
      break;
    case Step::kAudioOn:
      if (!program_->SeesPeerAudio()) return;
      step_ = Step::kVideoOn;
      server->ScriptedVideoState(roomId_, kPeerId, 0, kOpen);
      break;
    case Step::kVideoOn: {
      if (!program_->SeesPeerVideo()) return;
      step_ = Step::kTalking;
      server->ScriptedChat(roomId_, kPeerId, program_->Greeting());
      meeting_->ShareWelcomeFile(kPeerId);
      if (!meeting_->StartWhiteboard(kPeerId)) program_->Error("the demo participant's whiteboard did not start");
      if (!program_->PeerMediaWanted()) break;
      program_->PeerMediaStarting();
      DemoMeeting::MediaPeer media;
      media.peerId = kPeerId;
      media.patternSeed = kPeerPatternSeed;
      media.clientId = program_->LocalUserId();
      const bool started = meeting_->StartMedia(media);
      if (!started) program_->Error("the demo participant's media did not start");
      program_->PeerMediaStarted(started);
      break;
    }
    case Step::kTalking:
      // Once his media plays both ways, he shares his desktop.
      if (!program_->PeerMediaShown()) return;
      step_ = Step::kSharing;
      meeting_->ShareDesktop(kPeerId, kDesktopChangeMs);
      break;
    default:
      break;
  }
}

void DemoScript::Stop(bool leave) {
  if (step_ == Step::kNone) return;
  step_ = Step::kNone;
  if (!meeting_) return;
  meeting_->StopSharing();
  meeting_->StopMedia();
  if (leave && meeting_->Server()) meeting_->Server()->LeaveScripted(roomId_, kPeerId);
}

}  // namespace demo
