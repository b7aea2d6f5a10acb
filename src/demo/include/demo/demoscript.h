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
#include <cstdint>
#include <string>

namespace demo {

class DemoMeeting;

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
    virtual uint32_t LocalUserId() = 0;
    // His greeting to the user.
    virtual std::string Greeting() = 0;
    // Just before his media starts, and after (false: it did not).
    virtual void PeerMediaStarting() {}
    virtual void PeerMediaStarted(bool /*started*/) {}
    // A part of the script that did not run (the meeting goes on).
    virtual void Error(const std::string& line) = 0;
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

 private:
  DemoMeeting* meeting_;
  uint32_t roomId_;
  Program* program_;
  Step step_ = Step::kNone;
};

}  // namespace demo
