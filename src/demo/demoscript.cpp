#include "demo/demoscript.h"

#include <optional>
#include <set>
#include <utility>

#include "demo/demomeeting.h"
#include "platform/mainloop.h"
#include "servers/conference/confserver.h"

namespace demo {

namespace {

// A user's microphone and camera states in the room's commands.
constexpr uint8_t kClosed = 1;
constexpr uint8_t kOpen = 2;
// A user's presenter state.
constexpr uint8_t kApplying = 1;
constexpr uint8_t kPresenter = 2;
// Layout block types.
constexpr int32_t kWhiteboardBlock = 1;
constexpr int32_t kVoteBlock = 5;
constexpr int32_t kVideoBlock = 6;
// Vote item types.
constexpr int32_t kSingleChoice = 1;
constexpr int32_t kMultipleChoice = 2;
// How long the room has to answer, in minutes.
constexpr uint32_t kVoteMinutes = 10;

}  // namespace

// The script as the posted messages find it: cleared on the main thread
// when the script stops, so a message posted before that finds nothing.
struct DemoScript::Alive {
  DemoScript* script;
};

servers::conference::Vote DemoScript::DemoVote(uint32_t voteId) {
  servers::conference::Vote vote;
  vote.voteId = voteId;
  vote.name = "Team lunch";
  vote.desc = "Bob's quick poll";
  vote.duration = kVoteMinutes;
  vote.items = {
      {kSingleChoice, "Where shall we eat?", {{"Pizza", 0}, {"Sushi", 0}, {"Salad", 0}}},
      {kMultipleChoice, "What would you like to drink?", {{"Water", 0}, {"Juice", 0}, {"Coffee", 0}, {"Tea", 0}}},
  };
  return vote;
}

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
  voteStep_ = VoteStep::kNone;
  answers_.clear();
  Listen();
  if (!server->EnterScripted(roomId_, peer)) program_->Error("the demo participant did not enter the room");
}

void DemoScript::Listen() {
  alive_ = std::make_shared<Alive>(Alive{this});
  std::weak_ptr<Alive> weak = alive_;
  const uint32_t roomId = roomId_;
  // The server calls on its own thread; the script runs on the main one.
  meeting_->Server()->SetScriptedListener([weak, roomId](const servers::conference::ScriptedMessage& message) {
    if (message.roomId != roomId) return;
    platform::MainLoop::Main().Post([weak, message] {
      if (std::shared_ptr<Alive> alive = weak.lock(); alive && alive->script) alive->script->OnMessage(message);
    });
  });
  // His whiteboard reports on its own threads.
  meeting_->SetWhiteboardListener([weak](const DemoMeeting::WhiteboardEvent& event) {
    platform::MainLoop::Main().Post([weak, event] {
      if (std::shared_ptr<Alive> alive = weak.lock(); alive && alive->script) alive->script->OnWhiteboard(event);
    });
  });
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
      server->ScriptedChat(roomId_, kPeerId, program_->Greeting() + " " + kGreetingEmoticon);
      meeting_->ShareRoomFiles(kPeerId);
      if (program_->SharesWanted()) {
        if (!meeting_->StartWhiteboard(kPeerId)) program_->Error("the demo participant's whiteboard did not start");
        // At a later entry his board is there already.
        if (meeting_->WhiteboardBoard() != 0) Present();
      }
      if (!program_->PeerMediaWanted()) {
        // Without his media there is no desktop to share either: the vote
        // comes at once.
        AskVote();
        break;
      }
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
      // Once his media plays both ways, he shares his desktop, then asks
      // his vote.
      if (!program_->PeerMediaShown()) return;
      step_ = Step::kSharing;
      if (program_->SharesWanted()) meeting_->ShareDesktop(kPeerId, kDesktopChangeMs);
      AskVote();
      break;
    default:
      break;
  }
}

void DemoScript::AskVote() {
  servers::conference::ConfServer* server = meeting_ ? meeting_->Server() : nullptr;
  if (server == nullptr || voteStep_ != VoteStep::kNone || !program_->VoteWanted()) return;
  voteId_ = voteId_ == 0 ? kFirstVoteId : voteId_ + 1;
  asked_ = 0;
  for (uint32_t user : server->RoomUsers(roomId_))
    if (user != kPeerId) ++asked_;
  if (!server->ScriptedStartVote(roomId_, kPeerId, DemoVote(voteId_))) {
    program_->Error("the demo participant's vote did not start");
    return;
  }
  voteStep_ = VoteStep::kAsked;
  Present();
}

void DemoScript::Present() {
  servers::conference::ConfServer* server = meeting_ ? meeting_->Server() : nullptr;
  if (server == nullptr || !program_->VoteWanted()) return;
  const uint32_t board = meeting_->WhiteboardBoard();
  const bool vote = voteStep_ != VoteStep::kNone;
  if (board == 0 && !vote) return;
  // Someone he made presenter keeps the role.
  for (uint32_t user : server->RoomUsers(roomId_))
    if (user != kPeerId && server->UserDataState(roomId_, user) == std::optional<uint8_t>(kPresenter)) return;
  // He presents, with his board and his vote as tabs (the vote the active
  // one once asked) and his camera in the video area.
  if (server->UserDataState(roomId_, kPeerId) != std::optional<uint8_t>(kPresenter))
    server->SetUserDataState(roomId_, kPeerId, kPresenter);
  servers::conference::WindowLayout layout;
  servers::conference::WindowLayout::Area tabs;
  tabs.id = 1;
  tabs.style = 1;
  if (board != 0) tabs.items.push_back({0, kWhiteboardBlock, board, 0});
  if (vote) tabs.items.push_back({static_cast<uint8_t>(tabs.items.size()), kVoteBlock, voteId_, 0});
  tabs.userData = static_cast<int32_t>(tabs.items.size()) - 1;  // the last tab: the vote, else the board
  servers::conference::WindowLayout::Area videos;
  videos.id = 2;
  videos.style = 2;
  videos.userData = 4;
  videos.items.push_back({0, kVideoBlock, kPeerId, 0});
  layout.areas = {tabs, videos};
  if (!server->ScriptedWndState(roomId_, kPeerId, {layout}))
    program_->Error("the demo participant's layout did not reach the room");
}

void DemoScript::OnWhiteboard(const DemoMeeting::WhiteboardEvent& event) {
  if (step_ == Step::kNone) return;
  if (!event.line.empty()) return program_->Said(event.line);
  // His drawing is done: he presents his board.
  Present();
}

void DemoScript::OnMessage(const servers::conference::ScriptedMessage& message) {
  servers::conference::ConfServer* server = meeting_ ? meeting_->Server() : nullptr;
  if (server == nullptr || step_ == Step::kNone || message.srcUserId == kPeerId) return;
  if (message.cmdId == 6509 && message.dataState == kApplying && message.userId == message.srcUserId &&
      message.userId != kPeerId) {
    // Who asks to present, presents; unless the program wants a room
    // without a presenter (no vote of his, no presenting), where a request
    // stays a request.
    if (!program_->VoteWanted()) return;
    if (!server->ScriptedUserDataState(roomId_, kPeerId, message.userId, kPresenter))
      program_->Error("the demo participant could not make the presenter");
    return;
  }
  if (message.cmdId == 6512 && message.dstUserId == kPeerId) {
    // What is said to him alone he answers alone.
    server->ScriptedChat(roomId_, kPeerId, kPrivateAnswer + message.text, message.srcUserId);
    return;
  }
  if (message.cmdId == 6700 && message.msgId == 6743 && message.dstUserId == kPeerId) {
    servers::conference::VoteAnswer answer;
    if (servers::conference::ConfServer::ReadVoteAnswer(message.xml, &answer)) TakeAnswer(answer);
  }
}

void DemoScript::TakeAnswer(const servers::conference::VoteAnswer& answer) {
  servers::conference::ConfServer* server = meeting_->Server();
  // Answers to an earlier run's vote, or before his own, count for nothing.
  if (voteStep_ == VoteStep::kNone || answer.voteId != voteId_) return;
  // A member's second answer replaces the first.
  answers_[answer.srcUserId] = answer;
  servers::conference::Vote results = DemoVote(voteId_);
  results.userCount = asked_;
  for (const auto& [user, given] : answers_) {
    if (given.giveup) {
      ++results.giveup;
      continue;
    }
    ++results.voted;
    std::set<std::pair<int32_t, int32_t>> counted;  // item and option, each once per member
    for (const servers::conference::VoteAnswer::Item& item : given.items) {
      if (item.item < 0 || static_cast<size_t>(item.item) >= results.items.size()) continue;
      servers::conference::VoteItem& asked = results.items[static_cast<size_t>(item.item)];
      for (int32_t option : item.selected) {
        if (option < 0 || static_cast<size_t>(option) >= asked.options.size()) continue;
        if (!counted.insert({item.item, option}).second) continue;
        ++asked.options[static_cast<size_t>(option)].count;
        // A single-choice question takes one option.
        if (asked.type == kSingleChoice) break;
      }
    }
  }
  if (!server->ScriptedVoteResult(roomId_, kPeerId, results)) {
    program_->Error("the demo participant's vote results did not reach the room");
    return;
  }
  voteStep_ = VoteStep::kResults;
}

void DemoScript::Stop(bool leave) {
  if (step_ == Step::kNone) return;
  step_ = Step::kNone;
  voteStep_ = VoteStep::kNone;
  answers_.clear();
  if (alive_) alive_->script = nullptr;
  alive_.reset();
  if (!meeting_) return;
  if (meeting_->Server()) meeting_->Server()->SetScriptedListener({});
  meeting_->SetWhiteboardListener({});
  meeting_->StopSharing();
  meeting_->StopMedia();
  if (leave && meeting_->Server()) meeting_->Server()->LeaveScripted(roomId_, kPeerId);
}

}  // namespace demo
