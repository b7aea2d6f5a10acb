/*
 * Plays a scripted second participant who answers the user's invitations or calls the user
 * himself. The script is JSON from an environment variable, and Scripted makes a DemoCaller only
 * if it leaves him something to do. Invitation events are posted to the main loop for
 * OnInvitation, while a timer on the same loop repeats WaitForUser until Call can invite the user.
 * An accepted invitation, in either direction, leads to Enter, which puts him into the conference
 * room. Queued tasks hold a weak pointer to alive_ and do nothing once the DemoCaller is gone.
 */
#include "demo/democalls.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "demo/demoplatformuser.h"
#include "platform/mainloop.h"
#include "servers/conference/confserver.h"
#include "servers/platform/platformserver.h"

namespace demo {

namespace {

// How often he looks whether the user came to the platform yet.
constexpr uint32_t kDemoCallerLookMs = 200;

bool DemoAnswerOf(const rapidjson::Value& v, DemoInviteAnswer* answer) {
  if (!v.IsString()) return false;
  const std::string text(v.GetString(), v.GetStringLength());
  if (text == "accept") *answer = DemoInviteAnswer::kAccept;
  else if (text == "refuse") *answer = DemoInviteAnswer::kRefuse;
  else if (text == "ignore") *answer = DemoInviteAnswer::kIgnore;
  else return false;
  return true;
}

// Returns an empty script with the reason, so one bad member also discards the members read before
// it. The reason is lost if error is null.
DemoCallScript DemoScriptFault(std::string* error, const std::string& why) {
  if (error) *error = "KORVANA_DEMO_SCRIPT ignored: " + why;
  return {};
}

// A gateway answer's fault, told in *why.
bool DemoGatewayFault(std::string* why, const char* text) {
  *why = text;
  return false;
}

const char* DemoAnswerName(DemoInviteAnswer answer) {
  switch (answer) {
    case DemoInviteAnswer::kAccept: return "accepts";
    case DemoInviteAnswer::kRefuse: return "refuses";
    default: return "ignores";
  }
}

}  // namespace

// Members it does not know are passed over and absent ones keep their defaults, so "{}" is a valid
// script that does nothing. The error text is cleared first, which lets the caller tell such a
// script from a faulty one.
DemoCallScript DemoCallScript::Parse(const std::string& text, std::string* error) {
  if (error) error->clear();
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError())
    return DemoScriptFault(error, std::string("not JSON (") + rapidjson::GetParseError_En(doc.GetParseError()) +
                                      " at " + std::to_string(doc.GetErrorOffset()) + ")");
  if (!doc.IsObject()) return DemoScriptFault(error, "not a JSON object");
  DemoCallScript script;
  if (auto it = doc.FindMember("onInvite"); it != doc.MemberEnd()) {
    DemoInviteAnswer answer{};
    if (it->value.IsArray()) {
      // An empty list passes and leaves onInvite empty, the same as leaving the member out:
      // invitations are then ignored.
      for (const auto& item : it->value.GetArray()) {
        if (!DemoAnswerOf(item, &answer))
          return DemoScriptFault(error, "\"onInvite\" lists something other than \"accept\", \"refuse\" or \"ignore\"");
        script.onInvite.push_back(answer);
      }
    } else if (DemoAnswerOf(it->value, &answer)) {
      script.onInvite.push_back(answer);
    } else {
      return DemoScriptFault(error, "\"onInvite\" is not \"accept\", \"refuse\", \"ignore\" or a list of them");
    }
  }
  if (auto it = doc.FindMember("call"); it != doc.MemberEnd()) {
    if (!it->value.IsObject()) return DemoScriptFault(error, "\"call\" is not an object");
    // The mere presence of the object asks for a call; "call": {} is enough and keeps the default
    // wait, name and room choice.
    script.call = true;
    const auto& call = it->value;
    if (auto after = call.FindMember("afterMs"); after != call.MemberEnd()) {
      // Negative numbers, fractions and texts fail IsUint64. The limit is tested on the 64-bit
      // value, before the cast could cut off its high bits.
      if (!after->value.IsUint64() || after->value.GetUint64() > kMaxAfterMs)
        return DemoScriptFault(error, "\"afterMs\" is not a whole number from 0 to " + std::to_string(kMaxAfterMs));
      script.callAfterMs = static_cast<uint32_t>(after->value.GetUint64());
    }
    if (auto name = call.FindMember("name"); name != call.MemberEnd()) {
      if (!name->value.IsString() || name->value.GetStringLength() == 0)
        return DemoScriptFault(error, "\"name\" is not a non-empty text");
      script.callName.assign(name->value.GetString(), name->value.GetStringLength());
    }
    if (auto inRoom = call.FindMember("inRoom"); inRoom != call.MemberEnd()) {
      if (!inRoom->value.IsBool()) return DemoScriptFault(error, "\"inRoom\" is neither true nor false");
      script.callInRoom = inRoom->value.GetBool();
    }
  }
  if (auto it = doc.FindMember("phoneGateway"); it != doc.MemberEnd()) {
    // Reads one gateway object. Both members are optional, so an empty object gives an answer with
    // the default result and no states.
    auto answerOf = [](const rapidjson::Value& gateway, GatewayAnswer* answer, std::string* why) {
      if (!gateway.IsObject()) return DemoGatewayFault(why, "\"phoneGateway\" is not an object or a list of them");
      if (auto result = gateway.FindMember("result"); result != gateway.MemberEnd()) {
        if (!result->value.IsInt()) return DemoGatewayFault(why, "\"result\" is not a whole number");
        answer->result = result->value.GetInt();
      }
      if (auto states = gateway.FindMember("states"); states != gateway.MemberEnd()) {
        if (!states->value.IsArray()) return DemoGatewayFault(why, "\"states\" is not a list of whole numbers");
        for (const auto& state : states->value.GetArray()) {
          if (!state.IsInt()) return DemoGatewayFault(why, "\"states\" is not a list of whole numbers");
          answer->states.push_back(state.GetInt());
        }
      }
      return true;
    };
    std::string why;
    if (it->value.IsArray()) {
      // Refused here because front() below needs at least one answer.
      if (it->value.Empty()) return DemoScriptFault(error, "\"phoneGateway\" is an empty list");
      for (const auto& gateway : it->value.GetArray()) {
        GatewayAnswer answer;
        if (!answerOf(gateway, &answer, &why)) return DemoScriptFault(error, why);
        script.gatewayAnswers.push_back(std::move(answer));
      }
    } else {
      GatewayAnswer answer;
      if (!answerOf(it->value, &answer, &why)) return DemoScriptFault(error, why);
      script.gatewayAnswers.push_back(std::move(answer));
    }
    script.phoneGateway = true;
    // The first answer is also kept on its own in these two fields; gatewayAnswers holds the full
    // list, and that is what DemoCaller passes on.
    script.gatewayResult = script.gatewayAnswers.front().result;
    script.gatewayStates = script.gatewayAnswers.front().states;
  }
  if (auto it = doc.FindMember("server"); it != doc.MemberEnd()) {
    // A value that is not a text becomes an empty one, which matches neither name and so ends in
    // the same fault.
    const std::string server = it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength()) : "";
    if (server != "public" && server != "private")
      return DemoScriptFault(error, "\"server\" is neither \"public\" nor \"private\"");
    script.privateServer = server == "private";
  }
  return script;
}

DemoCallScript DemoCallScript::FromEnvironment(std::string* error) {
  if (error) error->clear();
  const char* text = std::getenv(kEnvironment);
  // An unset and an empty variable both mean that no script is wanted. Parse would report the
  // empty text as a JSON fault.
  if (text == nullptr || *text == '\0') return {};
  return Parse(text, error);
}

// Picks the answer by how many invitations came before, and repeats the last one when the list
// runs out. With accept, refuse in the list, answered 0 accepts, 1 refuses, and 5 is cut to index
// 1 and refuses too. The test for an empty list must come first, since size() - 1 would wrap
// around.
DemoInviteAnswer DecideDemoInvitation(const DemoCallScript& script, size_t answered,
                                      const DemoInvitation& invitation) {
  if (script.onInvite.empty()) return DemoInviteAnswer::kIgnore;
  const DemoInviteAnswer answer = script.onInvite[std::min(answered, script.onInvite.size() - 1)];
  // Without a room code there is no room to enter, so an accept turns into a refusal.
  if (answer == DemoInviteAnswer::kAccept && invitation.roomCode == 0) return DemoInviteAnswer::kRefuse;
  return answer;
}

// Carries no data; only its lifetime matters, which the posted tasks test through weak pointers.
struct DemoCaller::Alive {};

DemoCaller::DemoCaller(const DemoCallScript& script, Parts parts)
    : script_(script), parts_(std::move(parts)), alive_(std::make_shared<Alive>()) {
  if (script_.phoneGateway && parts_.conference) {
    std::vector<servers::conference::PhoneGateway> answers;
    for (const auto& answer : script_.gatewayAnswers) answers.push_back({answer.result, answer.states});
    parts_.conference->SetPhoneGateways(std::move(answers));
  }
  // Without a platform user neither the listener nor the timer is set up, but the gateway answers
  // above still apply. Call relies on this return when it uses parts_.user without a test.
  if (parts_.user == nullptr) return;
  std::weak_ptr<Alive> alive = alive_;
  parts_.user->SetInvitationListener(
      [this, alive](DemoPlatformUser::InvitationEvent event, const DemoInvitation& invitation) {
        // The event and the invitation are captured by value, because the task runs after the
        // listener's references have ended. The alive test must come before any use of this.
        platform::MainLoop::Main().Post([this, alive, event, invitation] {
          if (alive.lock()) OnInvitation(static_cast<int>(event), invitation);
        });
      });
  if (script_.call) WaitForUser();
}

std::unique_ptr<DemoCaller> DemoCaller::Scripted(Parts parts, const std::function<void(const std::string&)>& error) {
  std::string fault;
  const DemoCallScript script = DemoCallScript::FromEnvironment(&fault);
  // A fault is reported and then falls through: the script is empty in that case, so the next test
  // returns null.
  if (!fault.empty() && error) error(fault);
  // A script that only names a server gives null as well, since it leaves the participant nothing
  // to do.
  if (script.onInvite.empty() && !script.call && !script.phoneGateway) return nullptr;
  return std::make_unique<DemoCaller>(script, std::move(parts));
}

// The listener goes first so that it posts no more tasks, then the pending timer. Tasks already in
// the queue find the weak pointer empty after the reset. The platform user must still exist at
// this point.
DemoCaller::~DemoCaller() {
  if (parts_.user) parts_.user->SetInvitationListener(nullptr);
  if (timer_ != 0) platform::MainLoop::Main().Cancel(timer_);
  alive_.reset();
}

void DemoCaller::Line(const std::string& text) const {
  if (parts_.line) parts_.line("demo participant: " + text);
}

// With callInRoom set he calls only while the user is in a room, otherwise only while the user is
// free. If userInRoom was not given, the free test decides, and without userFree the user counts
// as free.
bool DemoCaller::UserCallable() const {
  if (script_.callInRoom && parts_.userInRoom) return parts_.userInRoom();
  return !parts_.userFree || parts_.userFree();
}

void DemoCaller::WaitForUser() {
  std::weak_ptr<Alive> alive = alive_;
  // Both at the platform: the user to be called, he to call.
  const bool here = parts_.platform && parts_.platform->IsLoggedIn(std::to_string(parts_.userId)) &&
                    parts_.platform->IsLoggedIn(std::to_string(parts_.participantId)) && UserCallable();
  // The delay depends on what was just seen: callAfterMs if the user can be called, a short look
  // interval if not. With callAfterMs 3000 and a user who is ready 500 ms after the start, the
  // looks fall at 0, 200, 400 and 600 ms, and the call goes out at about 3600 ms. A user who is no
  // longer callable after the wait sends him back to looking, and the full wait starts anew.
  timer_ = platform::MainLoop::Main().PostDelayed(here ? script_.callAfterMs : kDemoCallerLookMs, [this, alive, here] {
    if (!alive.lock()) return;
    // The timer has fired, so its id is forgotten; otherwise the destructor would cancel an id
    // that is no longer pending.
    timer_ = 0;
    // Still callable after the wait: he calls.
    if (here && UserCallable())
      Call();
    else
      WaitForUser();
  });
}

// Makes a single attempt. If the room or the invitation fails, he writes a line and does not go
// back to waiting.
void DemoCaller::Call() {
  const uint32_t room =
      parts_.createInstantMeeting ? parts_.createInstantMeeting(script_.callName + "'s call") : 0;
  if (room == 0) {
    Line("could not create an instant meeting to call the user");
    return;
  }
  DemoInvitation invitation;
  invitation.inviterId = parts_.participantId;
  invitation.roomCode = room;
  invitation.inviterName = script_.callName;
  if (!parts_.user->Invite(parts_.userId, invitation)) {
    Line("could not invite the user into room " + std::to_string(room));
    return;
  }
  // Set only once the invitation is out, so a failed call leaves no open room. An answer that
  // comes during Invite is still handled after this line, as its event waits in the main loop that
  // is running Call.
  callRoom_ = room;
  Line("calls the user into room " + std::to_string(room));
}

void DemoCaller::OnInvitation(int kind, const DemoInvitation& invitation) {
  switch (static_cast<DemoPlatformUser::InvitationEvent>(kind)) {
    case DemoPlatformUser::InvitationEvent::kIncome: {
      // The count goes up for ignored invitations too, so "ignore" in a list uses up its turn.
      const DemoInviteAnswer answer = DecideDemoInvitation(script_, answered_++, invitation);
      Line(std::string(DemoAnswerName(answer)) + " the invitation into room " + std::to_string(invitation.roomCode));
      if (answer == DemoInviteAnswer::kIgnore) return;
      if (!parts_.user->Answer(invitation, answer == DemoInviteAnswer::kAccept)) {
        Line("could not answer the invitation");
        return;
      }
      // He enters only after the answer has gone through; a failed one has returned above.
      if (answer == DemoInviteAnswer::kAccept) Enter(invitation.roomCode);
      return;
    }
    // callRoom_ is the room of his open call and 0 when there is none. Clearing it after an answer
    // makes a second accept or refusal do nothing.
    case DemoPlatformUser::InvitationEvent::kAccepted:
      // The user answered his call: he goes into his room too.
      if (callRoom_ == 0) return;
      Line("the user accepted his call");
      Enter(callRoom_);
      callRoom_ = 0;
      return;
    case DemoPlatformUser::InvitationEvent::kRejected:
      if (callRoom_ == 0) return;
      Line("the user refused his call");
      callRoom_ = 0;
      return;
    case DemoPlatformUser::InvitationEvent::kCanceled:
      Line("an invitation to him was withdrawn");
      return;
  }
}

void DemoCaller::Enter(uint32_t room) {
  servers::conference::ScriptedUser user;
  user.userId = parts_.participantId;
  // His login name is his name in lower case, as in the demo room.
  for (char c : parts_.participantName) user.name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  user.displayName = parts_.participantName;
  if (parts_.conference == nullptr || !parts_.conference->EnterScripted(room, user)) {
    Line("could not enter room " + std::to_string(room));
    return;
  }
  // Holds only the rooms he really got into, since a failed entry returns before this.
  rooms_.push_back(room);
  Line("entered room " + std::to_string(room));
}

}  // namespace demo
