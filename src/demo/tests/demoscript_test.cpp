// Bob's script against the demo meeting's servers, seen by a bare session
// client that logs in with hand-written commands and reads what the room
// sends byte for byte: his greeting with its emoticon code, his private
// answer, his vote with his presenter layout and the results an answer
// brings, and all of it again at each of his entries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conference/confdatacontainer.h"
#include "demo/demomeeting.h"
#include "demo/demoscript.h"
#include "platform/mainloop.h"
#include "servers/conference/confserver.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/rawsessionclient.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

constexpr uint32_t kScriptRoom = 1000;
constexpr uint16_t kScriptFront = 20;
constexpr uint16_t kScriptRoomApp = 11;

// A frame as a peer that knows only the wire form reads it: flag 0 plain
// text, flag 1 zlib.
std::string ScriptDecode(const std::string& frame) {
  if (frame.size() < 2) return {};
  if (frame[0] == 0) return frame.substr(1);
  if (frame[0] != 1) return {};
  std::string out(1 << 20, '\0');
  uLongf len = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(frame.data() + 1),
                 frame.size() - 1) != Z_OK)
    return {};
  out.resize(len);
  return out;
}

std::string ScriptVal(const std::string& text, const std::string& name) {
  const std::string key = "<" + name + " val=\"";
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return text.substr(start, text.find('"', start) - start);
}

// What the program tells the script: it sees everything at once and wants
// no media, so the vote follows the greeting.
class ScriptProgram : public demo::DemoScript::Program {
 public:
  bool SeesPeer() override { return true; }
  bool SeesPeerAudio() override { return true; }
  bool SeesPeerVideo() override { return true; }
  bool PeerMediaShown() override { return false; }
  bool PeerMediaWanted() override { return false; }
  bool VoteWanted() override { return voteWanted; }
  uint32_t LocalUserId() override { return localUserId; }
  std::string Greeting() override { return "Hello Ann"; }
  void Error(const std::string& line) override { errors.push_back(line); }
  uint32_t localUserId = 0;
  bool voteWanted = true;
  std::vector<std::string> errors;
};

class DemoScriptRoom : public ::testing::Test {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    sessions_ = new CWSessionManager(nullptr, nullptr);
    sessions_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sessions_)->Start(&factory_, 0));
    Box()->AttachServices(&factory_, factory_.network(), static_cast<ISessionManager2*>(sessions_));
    attached_ = true;
    demo::DemoMeeting::Options options;
    options.roomId = kScriptRoom;
    options.roomName = "Demo room";
    ASSERT_TRUE(meeting_.Start(options, &link_));
    ASSERT_NE(nullptr, meeting_.Server());
    client_ = std::make_unique<testing_support::RawSessionClient>(&factory_, kScriptFront);
    ASSERT_TRUE(client_->ok());
  }

  void TearDown() override {
    script_.reset();
    client_.reset();
    meeting_.Stop();
    if (attached_) Box()->Release();
    if (sessions_ != nullptr) {
      static_cast<ISessionManager2*>(sessions_)->Stop();
      sessions_->NonDelegatingRelease();
    }
  }

  bool SendText(const std::string& text) { return client_->SendText(room_, std::string(1, '\0') + text); }

  // Logs Ann in as a guest and enters the room; her user id.
  uint32_t EnterAnn() {
    const uint16_t front = client_->Open(meeting_.Server()->AddrLink());
    if (front == 0) return 0;
    client_->SendText(front, std::string(1, '\0') +
                                 "<cmd id=\"30000\" ver=\"1.3\"><ClientType val=\"2\" /><TerminalType val=\"1\" />"
                                 "<UserType val=\"0\" /><AppType val=\"11\" /><UserLoginType val=\"1\" /><UserName "
                                 "val=\"Ann\" /><ProductName val=\"korvana\" /><UserPassword val=\"\" /></cmd>");
    const std::string login = ScriptDecode(client_->NextText(front));
    const uint32_t id = static_cast<uint32_t>(std::stoul("0" + ScriptVal(login, "LocalUserID")));
    client_->SendText(front, std::string(1, '\0') + "<cmd id=\"30004\" ver=\"1.3\"><RoomID val=\"" +
                                 std::to_string(kScriptRoom) +
                                 "\" /><RoomNodeID val=\"room-node-1\" /><RoomAppID val=\"11\" /></cmd>");
    const std::string token = ScriptVal(ScriptDecode(client_->NextText(front)), "Token");
    room_ = client_->OpenApp(meeting_.Server()->AddrLink(), kScriptRoomApp);
    if (room_ == 0 || token.empty()) return 0;
    SendText("<cmd id=\"6501\" ver=\"1.4\"><ClientType val=\"2\" /><TerminalType val=\"1\" /><RoomSrvNodeID "
             "val=\"room-srv-1\" /><RoomID val=\"" +
             std::to_string(kScriptRoom) + "\" /><UserID val=\"0\" /><UserName val=\"Ann\" /><UserType val=\"0\" />"
             "<Token val=\"" + token + "\" /><VerifyMode val=\"1\" /><RoomPassword val=\"\" /><LanCode val=\"1\" />"
             "<Capability><Mode val=\"0\" /><DownBitrate val=\"1000\" /></Capability></cmd>");
    if (ScriptVal(ScriptDecode(client_->NextText(room_)), "Result") != "0") return 0;
    return id;
  }

  // The next text from the room (after those already matched) that starts
  // with head, pumping the main loop the script runs on meanwhile; empty
  // when none came within the bound.
  std::string Await(const std::string& head) {
    std::string found;
    platform::MainLoop::Main().RunUntil(
        [&] {
          while (client_->Settled(room_) > 0) seen_.push_back(ScriptDecode(client_->NextText(room_)));
          for (size_t i = cursor_; i < seen_.size(); ++i) {
            if (seen_[i].rfind(head, 0) != 0) continue;
            found = seen_[i];
            cursor_ = i + 1;
            return true;
          }
          return false;
        },
        20000);
    return found;
  }

  // Drives the script through its steps, as the program's events would.
  void AdvanceAll() {
    for (int i = 0; i < 4; ++i) script_->Advance();
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  demo::DemoMeeting meeting_;
  std::string link_;
  std::unique_ptr<testing_support::RawSessionClient> client_;
  uint16_t room_ = 0;
  ScriptProgram program_;
  std::unique_ptr<demo::DemoScript> script_;
  std::vector<std::string> seen_;
  size_t cursor_ = 0;
};

TEST_F(DemoScriptRoom, EachEntryGreetsAnswersPrivatelyAndAsksAVoteItCounts) {
  const uint32_t ann = EnterAnn();
  ASSERT_NE(0u, ann);
  program_.localUserId = ann;
  script_ = std::make_unique<demo::DemoScript>(&meeting_, kScriptRoom, &program_);
  const std::string annId = std::to_string(ann);
  const std::string bob = std::to_string(demo::DemoScript::kPeerId);
  for (uint32_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE("entry " + std::to_string(run));
    script_->Start();
    ASSERT_FALSE(Await("<cmd id=\"6602\"><User><UserID val=\"" + bob + "\" />").empty());
    AdvanceAll();
    EXPECT_EQ("<cmd id=\"6612\"><SrcUserID val=\"" + bob +
                  "\" /><DstUserID val=\"0\" /><Color val=\"0\" /><Text val=\"Hello Ann /:E12(SMILE)\" /></cmd>",
              Await("<cmd id=\"6612\">"));
    // The vote, to everyone but him; then he presents, the vote the active
    // tab.
    const uint32_t voteId = script_->voteId();
    EXPECT_EQ(run, voteId);
    const std::string vote = Await("<cmd id=\"6700\">");
    EXPECT_EQ("<cmd id=\"6700\"><SrcUserID val=\"" + bob + "\" /><DstUserList><UserID val=\"" + annId +
                  "\" /></DstUserList><msg id=\"6739\"><ID val=\"" + std::to_string(voteId) + "\" /><Creator val=\"" +
                  bob +
                  "\" /><Name val=\"Team lunch\" /><Desc val=\"Bob&apos;s quick poll\" /><Dura val=\"10\" /><Remem "
                  "val=\"0\" /><Item><Type val=\"1\" /><Cont val=\"Where shall we eat?\" /><Opt><Text val=\"Pizza\" "
                  "/></Opt><Opt><Text val=\"Sushi\" /></Opt><Opt><Text val=\"Salad\" /></Opt></Item><Item><Type "
                  "val=\"2\" /><Cont val=\"What would you like to drink?\" /><Opt><Text val=\"Water\" /></Opt><Opt>"
                  "<Text val=\"Juice\" /></Opt><Opt><Text val=\"Coffee\" /></Opt><Opt><Text val=\"Tea\" "
                  "/></Opt></Item></msg></cmd>",
              vote);
    EXPECT_EQ("<cmd id=\"6609\"><SrcUserID val=\"0\" /><UserID val=\"" + bob + "\" /><DataState val=\"2\" /></cmd>",
              Await("<cmd id=\"6609\"><SrcUserID val=\"0\" />"));
    const std::string layout = Await("<cmd id=\"6613\">");
    EXPECT_NE(std::string::npos,
              layout.find("<DataArea><ID val=\"1\" /><ScreenID val=\"0\" /><Style val=\"1\" /><UserData val=\"0\" />"
                          "<Item><Pos val=\"0\" /><Data val=\"" +
                          std::to_string(voteId) + "\" /><Type val=\"5\" /><UserData val=\"0\" /></Item></DataArea>"))
        << layout;
    EXPECT_EQ(script_->voteStep(), demo::DemoScript::VoteStep::kAsked);

    // Said to him alone: answered to her alone.
    ASSERT_TRUE(SendText("<cmd id=\"6512\"><SrcUserID val=\"" + annId + "\" /><DstUserID val=\"" + bob +
                         "\" /><Color val=\"0\" /><Text val=\"only you &lt;3\" /></cmd>"));
    EXPECT_EQ("<cmd id=\"6612\"><SrcUserID val=\"" + bob + "\" /><DstUserID val=\"" + annId +
                  "\" /><Color val=\"0\" /><Text val=\"You said to me: only you &lt;3\" /></cmd>",
              Await("<cmd id=\"6612\">"));

    // An answer to the vote before, then out-of-range and doubled ticks,
    // then hers: only the last counts, each option once, one in the
    // single-choice question.
    const std::string answer = "<cmd id=\"6700\"><SrcUserID val=\"" + annId + "\" /><DstUserID val=\"" + bob +
                               "\" /><msg id=\"6743\"><ID val=\"";
    if (run > 1) {
      ASSERT_TRUE(SendText(answer + std::to_string(voteId - 1) +
                           "\" /><Giveup val=\"0\" /><Ret><Item val=\"0\" /><Sel val=\"0\" /></Ret></msg></cmd>"));
    }
    ASSERT_TRUE(SendText(answer + std::to_string(voteId) +
                         "\" /><Giveup val=\"0\" /><Ret><Item val=\"0\" /><Sel val=\"2\" /><Sel val=\"0\" /></Ret>"
                         "<Ret><Item val=\"1\" /><Sel val=\"1\" /><Sel val=\"1\" /><Sel val=\"3\" /><Sel val=\"9\" />"
                         "</Ret><Ret><Item val=\"5\" /><Sel val=\"0\" /></Ret></msg></cmd>"));
    const std::string results = Await("<cmd id=\"6700\">");
    EXPECT_EQ("<cmd id=\"6700\"><SrcUserID val=\"" + bob + "\" /><DstUserList><UserID val=\"" + annId +
                  "\" /></DstUserList><msg id=\"6742\"><ID val=\"" + std::to_string(voteId) + "\" /><Creator val=\"" +
                  bob +
                  "\" /><Name val=\"Team lunch\" /><Desc val=\"Bob&apos;s quick poll\" /><Dura val=\"10\" /><Remem "
                  "val=\"0\" /><UserCount val=\"1\" /><Voted val=\"1\" /><Giveup val=\"0\" /><Item><Type val=\"1\" />"
                  "<Cont val=\"Where shall we eat?\" /><Opt><Text val=\"Pizza\" /><Count val=\"0\" /></Opt><Opt><Text "
                  "val=\"Sushi\" /><Count val=\"0\" /></Opt><Opt><Text val=\"Salad\" /><Count val=\"1\" /></Opt>"
                  "</Item><Item><Type val=\"2\" /><Cont val=\"What would you like to drink?\" /><Opt><Text "
                  "val=\"Water\" /><Count val=\"0\" /></Opt><Opt><Text val=\"Juice\" /><Count val=\"1\" /></Opt><Opt>"
                  "<Text val=\"Coffee\" /><Count val=\"0\" /></Opt><Opt><Text val=\"Tea\" /><Count val=\"1\" /></Opt>"
                  "</Item></msg></cmd>",
              results);
    EXPECT_EQ(script_->voteStep(), demo::DemoScript::VoteStep::kResults);
    // Abstaining instead: her answer is replaced.
    ASSERT_TRUE(SendText(answer + std::to_string(voteId) + "\" /><Giveup val=\"1\" /></msg></cmd>"));
    const std::string abstained = Await("<cmd id=\"6700\">");
    EXPECT_EQ("0", ScriptVal(abstained, "Voted")) << abstained;
    EXPECT_EQ("1", ScriptVal(abstained, "Giveup")) << abstained;
    EXPECT_EQ(std::string::npos, abstained.find("<Count val=\"1\" />")) << abstained;

    // He leaves; the next entry runs it all again.
    script_->Stop(true);
    EXPECT_EQ("<cmd id=\"6605\"><UserID val=\"" + bob + "\" /></cmd>", Await("<cmd id=\"6605\">"));
    EXPECT_EQ(script_->voteStep(), demo::DemoScript::VoteStep::kNone);
  }
  // Nothing was answered twice: every 6612 and 6700 was matched in order.
  for (size_t i = cursor_; i < seen_.size(); ++i) {
    EXPECT_NE(0u, seen_[i].rfind("<cmd id=\"6612\">", 0)) << seen_[i];
    EXPECT_NE(0u, seen_[i].rfind("<cmd id=\"6700\">", 0)) << seen_[i];
  }
  for (const std::string& e : program_.errors) {
    EXPECT_EQ(std::string::npos, e.find("vote")) << e;
    EXPECT_EQ(std::string::npos, e.find("layout")) << e;
  }
}

// Whoever asks to present is made presenter by him at once, he himself
// withdrawn; later answers do not take the role back, and a state that is
// no request for oneself is not answered.
TEST_F(DemoScriptRoom, WhoAsksToPresentHeMakesPresenter) {
  const uint32_t ann = EnterAnn();
  ASSERT_NE(0u, ann);
  program_.localUserId = ann;
  script_ = std::make_unique<demo::DemoScript>(&meeting_, kScriptRoom, &program_);
  const std::string annId = std::to_string(ann);
  const std::string bob = std::to_string(demo::DemoScript::kPeerId);
  script_->Start();
  ASSERT_FALSE(Await("<cmd id=\"6602\"><User><UserID val=\"" + bob + "\" />").empty());
  AdvanceAll();
  // He presents his vote.
  EXPECT_EQ("<cmd id=\"6609\"><SrcUserID val=\"0\" /><UserID val=\"" + bob + "\" /><DataState val=\"2\" /></cmd>",
            Await("<cmd id=\"6609\"><SrcUserID val=\"0\" />"));
  ASSERT_FALSE(Await("<cmd id=\"6613\">").empty());
  const auto relay = [](const std::string& src, const std::string& user, int state) {
    return "<cmd id=\"6609\"><SrcUserID val=\"" + src + "\" /><UserID val=\"" + user + "\" /><DataState val=\"" +
           std::to_string(state) + "\" /></cmd>";
  };
  ASSERT_TRUE(SendText("<cmd id=\"6509\"><UserID val=\"" + annId + "\" /><DataState val=\"1\" /></cmd>"));
  EXPECT_EQ(relay(annId, annId, 1), Await("<cmd id=\"6609\">"));
  EXPECT_EQ(relay(bob, bob, 0), Await("<cmd id=\"6609\">"));
  EXPECT_EQ(relay(bob, annId, 2), Await("<cmd id=\"6609\">"));
  EXPECT_EQ(std::optional<uint8_t>(2), meeting_.Server()->UserDataState(kScriptRoom, ann));
  // Her answer to his vote brings results, not the role back to him.
  ASSERT_TRUE(SendText("<cmd id=\"6700\"><SrcUserID val=\"" + annId + "\" /><DstUserID val=\"" + bob +
                       "\" /><msg id=\"6743\"><ID val=\"" + std::to_string(script_->voteId()) +
                       "\" /><Giveup val=\"1\" /></msg></cmd>"));
  ASSERT_FALSE(Await("<cmd id=\"6700\">").empty());
  // A presenter state for someone else, or giving up, is no request.
  ASSERT_TRUE(SendText("<cmd id=\"6509\"><UserID val=\"" + annId + "\" /><DataState val=\"0\" /></cmd>"));
  EXPECT_EQ(relay(annId, annId, 0), Await("<cmd id=\"6609\">"));
  ASSERT_TRUE(SendText("<cmd id=\"6509\"><UserID val=\"" + bob + "\" /><DataState val=\"1\" /></cmd>"));
  EXPECT_EQ(relay(annId, bob, 1), Await("<cmd id=\"6609\">"));
  // Said to him alone comes back after anything his answers sent.
  ASSERT_TRUE(SendText("<cmd id=\"6512\"><SrcUserID val=\"" + annId + "\" /><DstUserID val=\"" + bob +
                       "\" /><Color val=\"0\" /><Text val=\"done\" /></cmd>"));
  EXPECT_EQ("You said to me: done", ScriptVal(Await("<cmd id=\"6612\">"), "Text"));
  for (size_t i = cursor_; i < seen_.size(); ++i) EXPECT_NE(0u, seen_[i].rfind("<cmd id=\"6609\">", 0)) << seen_[i];
  EXPECT_EQ(std::optional<uint8_t>(0), meeting_.Server()->UserDataState(kScriptRoom, ann));
  EXPECT_TRUE(program_.errors.empty()) << testing::PrintToString(program_.errors);
}

// A program that shows no votes gets his greeting and private answers, and
// neither his vote nor his presenter layout.
TEST_F(DemoScriptRoom, WithoutVotesHeGreetsAndAnswersAndNeitherAsksNorPresents) {
  const uint32_t ann = EnterAnn();
  ASSERT_NE(0u, ann);
  program_.localUserId = ann;
  program_.voteWanted = false;
  script_ = std::make_unique<demo::DemoScript>(&meeting_, kScriptRoom, &program_);
  const std::string annId = std::to_string(ann);
  const std::string bob = std::to_string(demo::DemoScript::kPeerId);
  script_->Start();
  ASSERT_FALSE(Await("<cmd id=\"6602\"><User><UserID val=\"" + bob + "\" />").empty());
  AdvanceAll();
  EXPECT_FALSE(Await("<cmd id=\"6612\"><SrcUserID val=\"" + bob + "\" /><DstUserID val=\"0\" />").empty());
  ASSERT_TRUE(SendText("<cmd id=\"6512\"><SrcUserID val=\"" + annId + "\" /><DstUserID val=\"" + bob +
                       "\" /><Color val=\"0\" /><Text val=\"hi\" /></cmd>"));
  // His answer comes after anything his steps sent on the same session.
  EXPECT_EQ("You said to me: hi", ScriptVal(Await("<cmd id=\"6612\">"), "Text"));
  for (const std::string& text : seen_) {
    EXPECT_NE(0u, text.rfind("<cmd id=\"6700\">", 0)) << text;
    EXPECT_NE(0u, text.rfind("<cmd id=\"6613\">", 0)) << text;
    EXPECT_EQ(std::string::npos, text.find("<DataState val=\"2\" />")) << text;
  }
  EXPECT_EQ(demo::DemoScript::VoteStep::kNone, script_->voteStep());
  EXPECT_EQ(0u, script_->voteId());
}

}  // namespace
