// The whiteboard test server against our client's session machinery over
// loopback: each client is a dispatcher and a session processor (writer and
// incoming-message handler) on a session manager of its own, with a parser
// that records what reaches it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wbclients.h"

namespace {

using namespace multiwhiteboard;
using servers::whiteboard::WBServer;
using testing_support::WaitUntil;
using wbserver_testing::Lines;

const WBServer::RoomId kRoom = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Records each operation that reaches the document parser.
class RecordingParser : public IXMLDocMsgParser {
 public:
  explicit RecordingParser(Lines* lines) : lines_(lines) {}
  void OnLoginRep(uint16_t result) override {
    lines_->Add("login " + std::to_string(result));
    if (container_ != nullptr) container_->OnLoginRep(result);
  }
  void OnBye() override { lines_->Add("bye"); }
  void OnClearDoc() override { lines_->Add("clear"); }
  int ParseDocument(const char* text, uint32_t length) override {
    lines_->Add("doc " + std::string(text, length));
    if (container_ != nullptr) container_->OnGetDocRep();
    return 1;
  }
  int InsertWBFileNode(uint8_t a, uint8_t b, const char* parent, const char* name, const char* xml) override {
    lines_->Add("insert " + std::to_string(a) + " " + std::to_string(b) + " " + S(parent) + " " + S(name) + " " +
                S(xml));
    return 1;
  }
  int ReplaceWBNode(const char* path, const char* xml) override {
    lines_->Add("replace " + S(path) + " " + S(xml));
    return 1;
  }
  int DeleteWBNode(const char* path) override {
    lines_->Add("delete " + S(path));
    return 1;
  }

 private:
  static std::string S(const char* s) { return s == nullptr ? "(null)" : std::string("[") + s + "]"; }
  Lines* lines_;
};

// A client whose session processor hands what arrives to the recording
// parser; operations run with its writer on the dispatcher thread.
class Client : public wbserver_testing::WBClient {
 public:
  Client(IComponentFactory* factory, int32_t user, const WBServer::RoomId& room)
      : WBClient(factory, user, room) {
    Start(std::make_unique<MultiWBSessionProcessor>(
        std::make_unique<XMLDocMsgHandler>(std::make_unique<RecordingParser>(&parser))));
  }
  // The parser writes to `parser` until the session is gone.
  ~Client() override { Shutdown(); }

  // Runs op with the writer on the dispatcher thread; its result.
  bool Run(const std::function<bool(XMLDocMsgWriter*)>& op) {
    bool sent = false;
    if (!OnDispatcher([&] { sent = op(processor_->GetWriter()); })) return false;
    return sent;
  }
  bool Login() {
    return Run([this](XMLDocMsgWriter* w) { return w->SendLogin(user(), 0, room().data()); });
  }
  bool HandlerHoldsPartialDocument() {
    bool underWay = false;
    OnDispatcher([&] { underWay = processor_->GetHandler()->DocumentUnderWay(); });
    return underWay;
  }
  std::string Trace() const override {
    std::string t = WBClient::Trace() + " parser:";
    for (const auto& e : parser.Get()) t += " [" + e.substr(0, 20) + "]";
    return t;
  }

  Lines parser;  // what reached the parser
};

class WBServerClientTest : public wbserver_testing::WBClientsTest<Client> {
 protected:
  WBServerClientTest() : WBClientsTest(kRoom, 16) {}
};

const char kItem[] =
    "<WBItem ID=\"1\" Name=\"board\"><FileList /><Tool Sel=\"1\" Zoom=\"100\" /><Rotate Angle=\"0\" />"
    "<Doc Count=\"1\" Width=\"800\" Height=\"1024\" Type=\"1\"><Page Id=\"1\" /></Doc></WBItem>";
const char kLine[] =
    "<Obj ID=\"1\" Type=\"1\" LS=\"0\" LW=\"3\" LC=\"65280\"><Pt Id=\"1\" X=\"10\" Y=\"20\" />"
    "<Pt Id=\"2\" X=\"110\" Y=\"70\" /></Obj>";
const char kRect[] =
    "<Obj ID=\"2\" Type=\"5\" LS=\"0\" LW=\"1\" LC=\"0\" BC=\"-1\" BS=\"0\" FM=\"0\"><Pt Id=\"1\" X=\"0\" Y=\"0\" />"
    "<Pt Id=\"2\" X=\"5\" Y=\"5\" /></Obj>";

TEST_F(WBServerClientTest, OneClientsEditsReachTheOtherAndALaterClientLoadsTheDocumentInChunks) {
  Client* a = Joined(1);
  Client* b = Joined(2);
  EXPECT_EQ(a->parser.Get(), (std::vector<std::string>{"login 0", "doc <WBDoc />"}));

  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, kItem); }));
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, kLine);
  }));
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, kRect);
  }));
  ASSERT_TRUE(a->Run(
      [](XMLDocMsgWriter* w) { return w->SendReplaceNode("WBItem ID=1/Tool", "<Tool Sel=\"1\" Zoom=\"200\" />"); }));
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendDeleteNode("WBItem ID=1/Doc/Page Id=1/Obj ID=1"); }));
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 1, nullptr, nullptr, "<WBSel Sel=\"1\" />");
  }));

  const std::vector<std::string> relayed = {
      std::string("insert 2 0 (null) (null) [") + kItem + "]",
      std::string("insert 2 0 [WBItem ID=1/Doc/Page Id=1] (null) [") + kLine + "]",
      std::string("insert 2 0 [WBItem ID=1/Doc/Page Id=1] (null) [") + kRect + "]",
      "replace [WBItem ID=1/Tool] [<Tool Sel=\"1\" Zoom=\"200\" />]",
      "delete [WBItem ID=1/Doc/Page Id=1/Obj ID=1]",
      "insert 2 1 (null) (null) [<WBSel Sel=\"1\" />]",
  };
  ASSERT_TRUE(WaitUntil([&] { return b->parser.After("doc <WBDoc />").size() >= relayed.size(); }));
  EXPECT_EQ(b->parser.After("doc <WBDoc />"), relayed);
  const std::string doc =
      "<WBDoc><WBItem ID=\"1\" Name=\"board\"><FileList /><Tool Sel=\"1\" Zoom=\"200\" /><Rotate Angle=\"0\" />"
      "<Doc Count=\"1\" Width=\"800\" Height=\"1024\" Type=\"1\"><Page Id=\"1\">" +
      std::string(kRect) + "</Page></Doc></WBItem><WBSel Sel=\"1\" /></WBDoc>";
  EXPECT_EQ(server_.Document(kRoom), doc);

  // A third client logs in later: the document comes in chunks of 16 bytes
  // and is joined whole.
  Client* c = Joined(3);
  EXPECT_EQ(c->parser.Get(), (std::vector<std::string>{"login 0", "doc " + doc}));
  EXPECT_EQ(ChunksSentTo(3), (doc.size() + 15) / 16);

  // From now on the third client's edits reach both others, and theirs reach
  // it; nobody gets its own edit back.
  ASSERT_TRUE(
      c->Run([](XMLDocMsgWriter* w) { return w->SendReplaceNode("WBItem ID=1/Rotate", "<Rotate Angle=\"90\" />"); }));
  const std::string rotated = "replace [WBItem ID=1/Rotate] [<Rotate Angle=\"90\" />]";
  ASSERT_TRUE(WaitUntil([&] { return a->parser.Has(rotated) && b->parser.Has(rotated); }));
  ASSERT_TRUE(b->Run([](XMLDocMsgWriter* w) { return w->SendClearDoc(); }));
  ASSERT_TRUE(WaitUntil([&] { return a->parser.Get().back() == "clear" && c->parser.Get().back() == "clear"; }));
  EXPECT_EQ(a->parser.After("doc <WBDoc />"), (std::vector<std::string>{rotated, "clear"}));
  EXPECT_EQ(c->parser.After("doc " + doc), (std::vector<std::string>{"clear"}));
  EXPECT_EQ(b->parser.Get().back(), rotated);
  EXPECT_EQ(server_.Document(kRoom), "<WBDoc />");
}

TEST_F(WBServerClientTest, LongStrokeReachesTheOtherClientWhole) {
  Client* a = Joined(1);
  Client* b = Joined(2);
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, kItem); }));
  std::string stroke = "<Obj ID=\"7\" Type=\"3\" LS=\"0\" LW=\"2\" LC=\"255\">";
  for (int i = 1; i <= 1000; ++i)
    stroke += "<Pt Id=\"" + std::to_string(i) + "\" X=\"" + std::to_string(i * 3) + "\" Y=\"" +
              std::to_string(1000 - i) + "\" />";
  stroke += "</Obj>";
  ASSERT_GT(stroke.size(), 30000u);
  ASSERT_TRUE(a->Run([&](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, stroke.c_str());
  }));
  const std::string line = "insert 2 0 [WBItem ID=1/Doc/Page Id=1] (null) [" + stroke + "]";
  ASSERT_TRUE(WaitUntil([&] { return b->parser.Has(line); }));
  EXPECT_NE(server_.Document(kRoom).find(stroke), std::string::npos);
}

TEST_F(WBServerClientTest, LostChunkOrDroppedSessionAsTheClientSeesThem) {
  Client* a = Joined(1);
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, kItem); }));
  ASSERT_TRUE(server_.WaitFor([&] { return server_.AppliedEdits() == 1; }));

  // A lost chunk leaves the document under way; the next login's document
  // arrives whole.
  server_.DropNextDocChunk(2);
  Client* b = Added(2);
  ASSERT_TRUE(b->ok());
  ASSERT_TRUE(b->Connect(server_.AddrLink()));
  const size_t chunks = (server_.Document(kRoom).size() + 15) / 16;
  ASSERT_TRUE(server_.WaitFor([&] { return ChunksSentTo(2) == chunks - 1; }));
  // The chunks sent follow on the session in order; the new login's reply
  // comes after them.
  EXPECT_TRUE(WaitUntil([&] { return b->HandlerHoldsPartialDocument(); }));
  EXPECT_FALSE(b->events.Has("doc"));
  ASSERT_TRUE(b->Login());
  ASSERT_TRUE(WaitUntil([&] { return b->events.Has("doc"); }));
  EXPECT_EQ(b->parser.Get(), (std::vector<std::string>{"login 0", "login 0", "doc " + server_.Document(kRoom)}));

  // A dropped session reaches the client as closed.
  EXPECT_TRUE(server_.DropUser(1));
  EXPECT_TRUE(WaitUntil([&] { return a->events.Has("closed"); }));
}

}  // namespace
