#pragma once
// Bob's part in the demo meeting, one script for every program that runs
// the demo: he enters the room with his microphone and camera closed, turns
// his microphone on, then his camera; greets the user, shares "welcome.txt"
// into the room's files, opens "Bob's sketch" on the whiteboard and starts
// talking and listening (his media); once his media plays in the program
// and he hears (and sees) the program's, he shares his desktop.
//
// Each step waits until the program has seen the one before it, so the
// order never varies: the program tells what it has seen through Program
// and calls Advance whenever it may have seen more. Everything runs on the
// program's main thread.
//
// Beside the steps he answers what is said to him alone, privately; and,
// in a program that wants it, once his desktop is shared (or, when his
// media is not wanted, right after his greeting) he puts a vote of two questions to the room, becomes its
// presenter with the vote as the active tab, and broadcasts the results
// each time an answer reaches the server. In such a program he presents
// his board as soon as he drew on it (the whiteboard the active tab), and
// the vote joins it as a second tab. Whoever asks to present (presenter
// state 1) is made presenter by him at once.
//
// What his whiteboard engine receives of the others' drawing (objects
// added, changed and removed, pages turned) is told to the program as
// lines (Program::Said).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "demo/demomeeting.h"
#include "servers/conference/confserver.h"

namespace demo {

class DemoScript {
 public:
  // The participant and the seed of his pattern camera.
  static constexpr uint32_t kPeerId = 9001;
  static constexpr uint32_t kPeerPatternSeed = 5;
  // His desktop: the screen-share server's application id, its size and
  // seed, and how often a few of its rectangles change while shared.
  static constexpr uint16_t kDesktopAppId = 13;
  static constexpr uint16_t kDesktopWidth = 800;
  static constexpr uint16_t kDesktopHeight = 600;
  static constexpr uint32_t kDesktopSeed = 7;
  static constexpr uint32_t kDesktopChangeMs = 1000;
  static constexpr const char* kDesktopName = "Bob's desktop";
  // The emoticon his greeting ends with, in the code chat text carries.
  static constexpr const char* kGreetingEmoticon = "/:E12(SMILE)";
  // What his private answer starts with.
  static constexpr const char* kPrivateAnswer = "You said to me: ";
  // The first vote's id; each run of the script asks a vote of its own.
  static constexpr uint32_t kFirstVoteId = 1;
  // The vote he asks (with no counts), numbered voteId.
  static servers::conference::Vote DemoVote(uint32_t voteId);

  // How far his vote got.
  enum class VoteStep {
    kNone,     // not asked in this run
    kAsked,    // the room was asked; no answer yet
    kResults,  // results broadcast (again at each further answer)
  };

  // How far the script got.
  enum class Step {
    kNone,         // not started, or stopped
    kEntered,      // he entered the room
    kAudioOn,      // his microphone is on
    kVideoOn,      // his camera is on
    kTalking,      // greeted, file shared, whiteboard opened, media started
    kSharing,      // his desktop is shared: the script's end
  };

  // What the program has seen of the participant, and its part in his
  // steps.
  class Program {
   public:
    virtual ~Program() = default;
    // The program lists him in the room.
    virtual bool SeesPeer() = 0;
    // The program has taken in that his microphone (camera 0) is on.
    virtual bool SeesPeerAudio() = 0;
    virtual bool SeesPeerVideo() = 0;
    // His media plays in the program and he receives the program's (its
    // microphone, and its camera when that is open).
    virtual bool PeerMediaShown() = 0;
    // Whether his media runs at all, and whose microphone and camera he
    // takes.
    virtual bool PeerMediaWanted() { return true; }
    // Whether he asks his vote, presents his board and his vote (his layout
    // turns the room to its data area) and makes whoever asks to present the
    // presenter. A program that shows votes says so; without, the room has
    // no presenter.
    virtual bool VoteWanted() { return false; }
    // Whether he draws his board and shares his desktop (either, in a room
    // without a presenter, turns everyone's room to its data area).
    virtual bool SharesWanted() { return true; }
    virtual uint32_t LocalUserId() = 0;
    // His greeting to the user.
    virtual std::string Greeting() = 0;
    // Just before his media starts, and after (false: it did not).
    virtual void PeerMediaStarting() {}
    virtual void PeerMediaStarted(bool /*started*/) {}
    // A part of the script that did not run (the meeting goes on).
    virtual void Error(const std::string& line) = 0;
    // A line telling what his whiteboard engine received (see
    // DemoWhiteboardUser for the texts). A program whose lines and errors
    // go the same way keeps this default.
    virtual void Said(const std::string& line) { Error(line); }
  };

  DemoScript(DemoMeeting* meeting, uint32_t roomId, Program* program);
  // Stop without leaving.
  ~DemoScript();
  DemoScript(const DemoScript&) = delete;
  DemoScript& operator=(const DemoScript&) = delete;

  // He enters the room (nothing while the script runs).
  void Start();
  // The next step, when the program has seen the one before it.
  void Advance();
  // His share and media stop and, with leave, he leaves the room; the next
  // Start runs the script from the top.
  void Stop(bool leave);
  Step step() const { return step_; }
  VoteStep voteStep() const { return voteStep_; }
  // The id of the vote of this run (or of the last one); 0 before the first.
  uint32_t voteId() const { return voteId_; }

 private:
  struct Alive;
  void Listen();
  void OnMessage(const servers::conference::ScriptedMessage& message);
  void AskVote();
  // He presents with his layout: his board and his vote (those there are)
  // as tabs, the vote the active one once it is asked.
  void Present();
  void OnWhiteboard(const DemoMeeting::WhiteboardEvent& event);
  void TakeAnswer(const servers::conference::VoteAnswer& answer);

  DemoMeeting* meeting_;
  uint32_t roomId_;
  Program* program_;
  Step step_ = Step::kNone;
  VoteStep voteStep_ = VoteStep::kNone;
  uint32_t voteId_ = 0;
  uint32_t asked_ = 0;  // members asked
  // The latest answer of each member who answered this run's vote.
  std::map<uint32_t, servers::conference::VoteAnswer> answers_;
  // Messages the server hands on are posted to the main thread; they find
  // the script through this, gone once the script stops.
  std::shared_ptr<Alive> alive_;
};

}  // namespace demo
