/*
 * Pins down how a JSON text becomes a DemoCallScript and how that script then decides the answer
 * to an invitation. The parsing tests feed literal texts to Parse and compare the resulting fields
 * together with the error text, which has to be empty for a good script. One test goes through the
 * process environment with FromEnvironment instead. The last test fills in a script by hand and
 * passes it to DecideDemoInvitation, so it does not depend on the parser. The tests share no
 * fixture; the environment variable is the one piece of process state they change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/democalls.h"

namespace {

using demo::DemoCallScript;
using demo::DemoInviteAnswer;
constexpr DemoInviteAnswer kAcc = DemoInviteAnswer::kAccept;
constexpr DemoInviteAnswer kRef = DemoInviteAnswer::kRefuse;
constexpr DemoInviteAnswer kIgn = DemoInviteAnswer::kIgnore;

// Texts a user may put in KORVANA_DEMO_SCRIPT, read as the demo reads them;
// a faulty one gives the defaults and a reason naming the variable.
TEST(DemoCallScriptParse, ReadsTheScriptOrFallsBackToTheDefaults) {
  // The last three fields are compared with call, callAfterMs and callName. Rows without a call
  // still list 1000 and Bob, because the defaults must be present even when no call is scripted.
  struct Case {
    const char* text;
    bool fault;
    std::vector<DemoInviteAnswer> onInvite;
    bool call;
    uint32_t afterMs;
    const char* name;
  };
  // The rows fix the edges of afterMs: 0 and 600000 are accepted, -1 and 600001 are faults, so
  // both ends of the range are included. A single onInvite string gives a list of one. Faults are
  // all or nothing: with "onInvite":"accept" beside "call":5, the valid accept is dropped too and
  // onInvite stays empty.
  const Case cases[] = {
      {"{}", false, {}, false, 1000, "Bob"},
      {R"({"onInvite":"accept"})", false, {kAcc}, false, 1000, "Bob"},
      {R"({"onInvite":"refuse"})", false, {kRef}, false, 1000, "Bob"},
      {R"({"onInvite":"ignore"})", false, {kIgn}, false, 1000, "Bob"},
      {R"({"onInvite":["refuse","accept"]})", false, {kRef, kAcc}, false, 1000, "Bob"},
      {R"({"call":{}})", false, {}, true, 1000, "Bob"},
      {R"({"call":{"afterMs":0,"name":"Bob Demo"},"onInvite":"accept"})", false, {kAcc}, true, 0, "Bob Demo"},
      {R"({"call":{"afterMs":600000}})", false, {}, true, 600000, "Bob"},
      // Members the demo does not know are left alone.
      {R"({"later":1,"onInvite":"accept"})", false, {kAcc}, false, 1000, "Bob"},
      // Faults: the defaults, whatever part was good.
      {"", true, {}, false, 1000, "Bob"},
      {"{\"onInvite\":", true, {}, false, 1000, "Bob"},
      {"[\"accept\"]", true, {}, false, 1000, "Bob"},
      {"\"accept\"", true, {}, false, 1000, "Bob"},
      {R"({"onInvite":"Accept"})", true, {}, false, 1000, "Bob"},
      {R"({"onInvite":1})", true, {}, false, 1000, "Bob"},
      {R"({"onInvite":["accept",2]})", true, {}, false, 1000, "Bob"},
      {R"({"onInvite":"accept","call":5})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"afterMs":-1}})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"afterMs":1.5}})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"afterMs":600001}})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"afterMs":"10"}})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"name":""}})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"name":7}})", true, {}, false, 1000, "Bob"},
      {R"({"phoneGateway":5})", true, {}, false, 1000, "Bob"},
      {R"({"phoneGateway":{"result":"12291"}})", true, {}, false, 1000, "Bob"},
      {R"({"phoneGateway":{"states":5}})", true, {}, false, 1000, "Bob"},
      {R"({"phoneGateway":{"states":[5,"1"]}})", true, {}, false, 1000, "Bob"},
      {R"({"phoneGateway":[]})", true, {}, false, 1000, "Bob"},
      {R"({"phoneGateway":[{"result":0},5]})", true, {}, false, 1000, "Bob"},
      {R"({"phoneGateway":[{"result":0},{"states":[true]}]})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"inRoom":1}})", true, {}, false, 1000, "Bob"},
      {R"({"call":{"inRoom":"yes"}})", true, {}, false, 1000, "Bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts non-empty so that a good parse has to clear it; a Parse that left the string
    // untouched would fail the check for an empty error.
    std::string error = "stale";
    const DemoCallScript script = DemoCallScript::Parse(c.text, &error);
    if (c.fault) {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the error begins with this prefix.
      EXPECT_EQ(error.rfind("KORVANA_DEMO_SCRIPT ignored: ", 0), 0u) << error;
      // The prefix alone is not enough: some reason must follow it.
      EXPECT_GT(error.size(), std::string("KORVANA_DEMO_SCRIPT ignored: ").size());
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(script.onInvite, c.onInvite);
    EXPECT_EQ(script.call, c.call);
    EXPECT_EQ(script.callAfterMs, c.afterMs);
    EXPECT_EQ(script.callName, c.name);
    // The table has no column for the gateway, so only faulty rows check it. A list whose first
    // answer is good, such as [{"result":0},5], must still leave it off.
    if (c.fault) EXPECT_FALSE(script.phoneGateway);
  }
}

// The telephone gateway's answers the script gives the demo conference.
TEST(DemoCallScriptParse, ThePhoneGatewaysAnswers) {
  struct Case {
    const char* text;
    bool gateway;
    int32_t result;
    std::vector<int32_t> states;
  };
  // The presence of the member switches the gateway on: an empty object counts as a gateway with
  // result 0 and no states, while a missing one leaves it off. The -1 row shows that results are
  // signed.
  const Case cases[] = {
      {"{}", false, 0, {}},
      {R"({"phoneGateway":{}})", true, 0, {}},
      {R"({"phoneGateway":{"result":12291}})", true, 12291, {}},
      {R"({"phoneGateway":{"result":0,"states":[1,2,5]}})", true, 0, {1, 2, 5}},
      {R"({"phoneGateway":{"result":-1,"states":[]},"onInvite":"accept"})", true, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const DemoCallScript script = DemoCallScript::Parse(c.text, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(script.phoneGateway, c.gateway);
    EXPECT_EQ(script.gatewayResult, c.result);
    EXPECT_EQ(script.gatewayStates, c.states);
    // This has to be an ASSERT, since the next line reads element 0 and would run past the end of
    // an empty vector if the test went on.
    ASSERT_EQ(script.gatewayAnswers.size(), c.gateway ? 1u : 0u);
    if (c.gateway) EXPECT_EQ(script.gatewayAnswers[0], (DemoCallScript::GatewayAnswer{c.result, c.states}));
  }
}

// A list of answers, one per call in turn; the first is also the single
// answer's fields.
TEST(DemoCallScriptParse, ThePhoneGatewaysAnswersInTurn) {
  std::string error;
  const DemoCallScript script =
      DemoCallScript::Parse(R"({"phoneGateway":[{"result":12291},{"result":0,"states":[5]},{}]})", &error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(script.phoneGateway);
  EXPECT_EQ(script.gatewayResult, 12291);
  // The second answer has the state 5, so an empty list here shows that states are not merged
  // across answers.
  EXPECT_TRUE(script.gatewayStates.empty());
  using Answer = DemoCallScript::GatewayAnswer;
  // The empty third object still takes a place in the list, as result 0 without states.
  EXPECT_EQ(script.gatewayAnswers, (std::vector<Answer>{{12291, {}}, {0, {5}}, {0, {}}}));
}

// The demo's servers are a public platform unless the script makes them a
// private server; anything else is a fault that keeps the default.
TEST(DemoCallScriptParse, TheServersKind) {
  struct Case {
    const char* text;
    bool fault;
    bool privateServer;
  };
  const Case cases[] = {
      {"{}", false, false},
      {R"({"server":"public"})", false, false},
      {R"({"server":"private","onInvite":"accept"})", false, true},
      {R"({"server":"Private"})", true, false},
      {R"({"server":""})", true, false},
      {R"({"server":true})", true, false},
      {R"({"server":["private"]})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const DemoCallScript script = DemoCallScript::Parse(c.text, &error);
    EXPECT_EQ(!error.empty(), c.fault) << error;
    EXPECT_EQ(script.privateServer, c.privateServer);
    // Ties each private row to an accept in the same text, showing that both members are read. A
    // new private row without "onInvite":"accept" would fail here.
    if (!c.fault && c.privateServer) EXPECT_EQ(script.onInvite, std::vector<DemoInviteAnswer>{DemoInviteAnswer::kAccept});
  }
}

// His call waits for the user out of any room, or, scripted so, in one.
TEST(DemoCallScriptParse, HisCallInARoom) {
  struct Case {
    const char* text;
    bool inRoom;
  };
  // Each element is spelled as Case so that the type of the braced list can be deduced. Leaving
  // inRoom out and setting it to false must give the same result.
  for (const Case& c : {Case{R"({"call":{}})", false}, Case{R"({"call":{"inRoom":false}})", false},
                        Case{R"({"call":{"inRoom":true,"afterMs":0}})", true}}) {
    SCOPED_TRACE(c.text);
    std::string error;
    const DemoCallScript script = DemoCallScript::Parse(c.text, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(script.call);
    EXPECT_EQ(script.callInRoom, c.inRoom);
  }
}

TEST(DemoCallScriptParse, TheEnvironmentsScriptAndItsAbsence) {
  std::string error = "stale";
  unsetenv(DemoCallScript::kEnvironment);
  EXPECT_FALSE(DemoCallScript::FromEnvironment(&error).call);
  EXPECT_EQ(error, "");
  setenv(DemoCallScript::kEnvironment, "", 1);
  EXPECT_TRUE(DemoCallScript::FromEnvironment(&error).onInvite.empty());
  EXPECT_EQ(error, "");
  // The final argument 1 makes setenv overwrite. The variable already exists at this point, so
  // with 0 the earlier value would stay.
  setenv(DemoCallScript::kEnvironment, R"({"onInvite":"refuse","call":{"afterMs":5}})", 1);
  const DemoCallScript script = DemoCallScript::FromEnvironment(&error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(script.onInvite, std::vector<DemoInviteAnswer>{kRef});
  EXPECT_EQ(script.callAfterMs, 5u);
  setenv(DemoCallScript::kEnvironment, "{bad", 1);
  EXPECT_FALSE(DemoCallScript::FromEnvironment(&error).call);
  EXPECT_NE(error, "");
  // Removes the malformed script so that later code in this process does not read it.
  unsetenv(DemoCallScript::kEnvironment);
}

// His answers in turn, the last one standing for the rest; an invitation
// without a room is refused rather than accepted into nothing.
TEST(DemoInvitationDecision, AnswersInTurnAndRefusesWhatHasNoRoom) {
  struct Case {
    std::vector<DemoInviteAnswer> onInvite;
    size_t answered;
    uint32_t room;
    DemoInviteAnswer expected;
  };
  // The count of earlier answers acts as an index held at the last entry: with {kRef, kAcc},
  // counts 1 and 2 both give kAcc. The room matters only once an accept is picked: {kRef, kIgn,
  // kAcc} with count 2 and room 0 picks kAcc and turns it into kRef, while kIgn with room 0 stays
  // kIgn. An empty list ignores the invitation, with or without a room.
  const Case cases[] = {
      {{}, 0, 70001, kIgn},
      {{}, 5, 0, kIgn},
      {{kAcc}, 0, 70001, kAcc},
      {{kAcc}, 9, 70001, kAcc},
      {{kAcc}, 0, 0, kRef},
      {{kRef}, 0, 70001, kRef},
      {{kIgn}, 3, 0, kIgn},
      {{kRef, kAcc}, 0, 70001, kRef},
      {{kRef, kAcc}, 1, 70001, kAcc},
      {{kRef, kAcc}, 2, 70002, kAcc},
      {{kRef, kIgn, kAcc}, 1, 70001, kIgn},
      {{kRef, kIgn, kAcc}, 2, 0, kRef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answered " << c.answered << ", room " << c.room);
    DemoCallScript script;
    script.onInvite = c.onInvite;
    demo::DemoInvitation invitation;
    // The two ids are the same for each row, so the expected answers depend on the list, the count
    // and the room alone.
    invitation.inviterId = 1;
    invitation.inviteId = 3;
    invitation.roomCode = c.room;
    EXPECT_EQ(demo::DecideDemoInvitation(script, c.answered, invitation), c.expected);
  }
}

}  // namespace
