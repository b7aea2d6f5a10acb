#pragma once
// The demo participant's part in contact calls, as the KORVANA_DEMO_SCRIPT
// environment variable scripts it (a JSON object; every member optional):
//
//   {"onInvite": "accept" | "refuse" | "ignore"
//                | ["refuse", "accept", ...],
//    "call": {"afterMs": 1500, "name": "Bob", "inRoom": false},
//    "phoneGateway": {"result": 12291, "states": [5]}
//                    | [{"result": 12291}, {"result": 0}, ...],
//    "server": "public" | "private"}
//
// "onInvite": how he answers the user's invitations; a list answers them in
// turn, its last answer standing for every later one. Accepting, he enters
// the invitation's room. Default "ignore" (the call rings until it ends).
// "call": he calls the user once, afterMs (default 1000, at most 600000)
// after he saw the user at the platform and in no meeting (as a colleague
// looks at the user's presence first), into an instant meeting he creates
// at the demo's web service; "name" is the inviter's name the invitation
// carries (default "Bob"). With "inRoom" true he calls while the user is
// in a meeting that takes calls (the owner says when: in the window, once
// do-not-disturb is off there) instead. No "call": he does not call.
// "phoneGateway": how the demo conference's telephone gateway answers every
// call from then on: the result of its answer (default 0, put through) and
// the call states it sends after it (default none: the call waits); a list
// answers the calls in turn, its last answer standing for every later one.
// "server": what the demo's servers say they are at the entrance: a public
// platform (the default), or a private server, where the room list signs in
// again after every leave and an answered call in a room joins only then.
//
// A text that is no such object is one clear error and the defaults.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace servers::conference {
class ConfServer;
}
namespace servers::platform {
class PlatformServer;
}

namespace demo {

class DemoPlatformUser;

enum class DemoInviteAnswer { kAccept, kRefuse, kIgnore };

struct DemoCallScript {
  static constexpr const char* kEnvironment = "KORVANA_DEMO_SCRIPT";
  static constexpr uint32_t kDefaultAfterMs = 1000;
  static constexpr uint32_t kMaxAfterMs = 600000;

  // In turn; empty: ignore every invitation.
  std::vector<DemoInviteAnswer> onInvite;
  bool call = false;
  uint32_t callAfterMs = kDefaultAfterMs;
  std::string callName = "Bob";
  bool callInRoom = false;
  // The telephone gateway's answers; unset: the demo's own.
  struct GatewayAnswer {
    int32_t result = 0;
    std::vector<int32_t> states;
    bool operator==(const GatewayAnswer&) const = default;
  };
  bool phoneGateway = false;
  // The first answer's.
  int32_t gatewayResult = 0;
  std::vector<int32_t> gatewayStates;
  // Every answer in turn (one when the script gives one).
  std::vector<GatewayAnswer> gatewayAnswers;
  // The demo's servers are a private server rather than a public platform.
  bool privateServer = false;

  // The script of the text; on a fault the defaults, with *error the reason
  // (empty when the text was read whole).
  static DemoCallScript Parse(const std::string& text, std::string* error);
  // The environment's script; unset or empty: the defaults, no error.
  static DemoCallScript FromEnvironment(std::string* error);
};

// An invitation that reached him.
struct DemoInvitation {
  uint32_t inviterId = 0;
  uint32_t inviteId = 0;
  uint32_t roomCode = 0;  // the invitation's code: the room to enter
  std::string inviterName;
};

// What he does with the invitation, the answered-th one (from 0) of the
// run: the script's answer in turn; one without a room to enter is refused
// whatever the script says, so the caller is not left ringing.
DemoInviteAnswer DecideDemoInvitation(const DemoCallScript& script, size_t answered,
                                      const DemoInvitation& invitation);

// Runs the script for the participant's platform user: answers the
// invitations he receives and makes his call. Everything on the owner's
// main thread (the platform user's events are posted to it).
class DemoCaller {
 public:
  struct Parts {
    DemoPlatformUser* user = nullptr;  // logged in (or logging in) already
    servers::conference::ConfServer* conference = nullptr;
    servers::platform::PlatformServer* platform = nullptr;
    uint32_t participantId = 0;
    std::string participantName;
    uint32_t userId = 0;  // whom he calls
    // Whether the user is in no meeting now, nor on the way into one;
    // unset: always.
    std::function<bool()> userFree;
    // Whether the user is in a meeting that takes calls, for a script that
    // calls there; unset: as userFree says.
    std::function<bool()> userInRoom;
    // Creates an instant meeting at the demo's web service: its room, 0
    // when none was made.
    std::function<uint32_t(const std::string& name)> createInstantMeeting;
    // What he did, one line each.
    std::function<void(const std::string&)> line;
  };

  DemoCaller(const DemoCallScript& script, Parts parts);
  // The caller KORVANA_DEMO_SCRIPT asks for; null when it asks for
  // nothing. A faulty script is told to error once (and asks for nothing).
  static std::unique_ptr<DemoCaller> Scripted(Parts parts, const std::function<void(const std::string&)>& error);
  ~DemoCaller();
  DemoCaller(const DemoCaller&) = delete;
  DemoCaller& operator=(const DemoCaller&) = delete;

  // The rooms he entered by invitation or by his own call, in order.
  const std::vector<uint32_t>& roomsEntered() const { return rooms_; }

 private:
  struct Alive;
  void OnInvitation(int kind, const DemoInvitation& invitation);
  void WaitForUser();
  bool UserCallable() const;
  void Call();
  void Enter(uint32_t room);
  void Line(const std::string& text) const;

  DemoCallScript script_;
  Parts parts_;
  size_t answered_ = 0;
  uint32_t callRoom_ = 0;
  std::vector<uint32_t> rooms_;
  uint64_t timer_ = 0;  // the next look at the user, or his call
  std::shared_ptr<Alive> alive_;
};

}  // namespace demo
