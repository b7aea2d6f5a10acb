// The whiteboard test server, driven by bare session clients: every message
// is written here byte by byte from the message layouts, and every answer is
// compared with bytes written the same way. Frames are opened with zlib
// directly, not with the client's codec.
#include "servers/whiteboard/wbserver.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/wsession.h"
#include "testing/rawsessionclient.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "wbclients.h"

namespace {

using servers::whiteboard::WBServer;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kAppId = 0x2B01;

const WBServer::RoomId kRoom = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                    0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
const WBServer::RoomId kOtherRoom = {0xb0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Text bytes, with the NUL when asked.
Bytes T(const std::string& s, bool nul = false) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}
Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// A string field: u16 length counting the NUL, the text, the NUL.
Bytes Str(const std::string& s) { return U16(static_cast<uint16_t>(s.size() + 1)) + T(s, true); }

Bytes Login(uint32_t first, uint32_t second, const WBServer::RoomId& room) {
  return Bytes{0x00, 0x15, 0x00, 0x00} + U32(first) + U32(second) + Bytes(room.begin(), room.end());
}
Bytes Insert(uint8_t flagB, const std::string& parent, const std::string& xml) {
  return Bytes{0x05, 0x15, 0x02, flagB} + (parent.empty() ? U16(0) : Str(parent)) + U16(0) + Str(xml);
}
Bytes Replace(const std::string& path, const std::string& xml) { return Bytes{0x06, 0x15} + Str(path) + Str(xml); }
Bytes Delete(const std::string& path) { return Bytes{0x07, 0x15} + Str(path); }
const Bytes kGetDoc = {0x03, 0x15, 0x00, 0x00};
const Bytes kClearDoc = {0x04, 0x15, 0x00, 0x00};
const Bytes kBye = {0x01, 0x15, 0x00, 0x00};
Bytes LoginRep(uint16_t result) { return Bytes{0x10, 0x15} + U16(result) + Bytes{0, 0}; }
Bytes DocRep(uint32_t total, uint16_t continuation, const std::string& chunk) {
  return Bytes{0x13, 0x15} + U32(total) + U16(continuation) + U16(static_cast<uint16_t>(chunk.size())) + T(chunk);
}

// The message inside a frame: flag 0 plain, flag 1 zlib; empty otherwise.
Bytes Unframe(const Bytes& frame) {
  if (frame.size() < 2) return {};
  if (frame[0] == 0) return Bytes(frame.begin() + 1, frame.end());
  if (frame[0] != 1) return {};
  Bytes out(65536);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, frame.data() + 1, frame.size() - 1) != Z_OK) return {};
  out.resize(n);
  return out;
}

class Client : public testing_support::RawSessionClient {
 public:
  explicit Client(IComponentFactory* f) : RawSessionClient(f, kAppId) {}
  bool Put(uint16_t id, const Bytes& msg) { return Send(id, Bytes{0} + msg); }
  Bytes Get(uint16_t id) { return Unframe(Next(id)); }
};

class WBServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the dropped-session waits short.
    wbserver_testing::ShortenSessionChecks();
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(client_.ok());
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    SetSessionTimes(SessionTimes{});
  }

  // A session logged in to the room; with the document asked for (and its
  // chunks taken) when `getDoc`.
  uint16_t Joined(uint32_t user, const WBServer::RoomId& room, bool getDoc = true) {
    const uint16_t id = client_.Open(server_.AddrLink());
    EXPECT_NE(id, 0);
    EXPECT_TRUE(client_.Put(id, Login(user, 7, room)));
    EXPECT_EQ(client_.Get(id), LoginRep(0));
    if (getDoc) {
      EXPECT_TRUE(client_.Put(id, kGetDoc));
      // The whole (small) document in one chunk of the default size.
      const Bytes rep = client_.Get(id);
      EXPECT_GE(rep.size(), 10u);
      EXPECT_EQ(rep[6], 0);
    }
    return id;
  }
  std::string DocText(const WBServer::RoomId& room) { return server_.Document(room); }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  WBServer server_{&factory_};
  Client client_{&factory_};
};

TEST_F(WBServerTest, LoginIsAnsweredWithTheScriptedResult) {
  server_.ScriptLoginResult(0x33, 1);
  server_.ScriptLoginResult(0x44, 0x0203);
  struct Case {
    uint32_t user;
    Bytes reply;
  };
  const Case cases[] = {
      {0x22, {0x10, 0x15, 0x00, 0x00, 0x00, 0x00}},
      {0x33, {0x10, 0x15, 0x01, 0x00, 0x00, 0x00}},
      {0x44, {0x10, 0x15, 0x03, 0x02, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const uint16_t id = client_.Open(server_.AddrLink());
    ASSERT_NE(id, 0);
    // A Login one byte short is not answered: the answer that comes is the
    // whole Login's.
    const Bytes login = Login(c.user, 1, kRoom);
    ASSERT_TRUE(client_.Put(id, Bytes(login.begin(), login.end() - 1)));
    ASSERT_TRUE(client_.Put(id, Login(c.user, 0xfffffffe, kRoom)));
    EXPECT_EQ(Bytes(client_.Next(id)), Bytes{0x00} + c.reply);
  }
  // The server's view: values as sent (the second as a signed value), the
  // room, and logged in only with result 0.
  const auto sessions = server_.Sessions();
  ASSERT_EQ(sessions.size(), 3u);
  int loggedIn = 0;
  for (const auto& s : sessions) {
    EXPECT_EQ(s.secondValue, -2);
    EXPECT_EQ(s.room, kRoom);
    if (s.loggedIn) {
      ++loggedIn;
      EXPECT_EQ(s.firstValue, 0x22);
    }
  }
  EXPECT_EQ(loggedIn, 1);
  // A refused login may not edit or ask for the document.
  const uint16_t refused = client_.Open(server_.AddrLink());
  ASSERT_TRUE(client_.Put(refused, Login(0x33, 1, kRoom)));
  EXPECT_EQ(client_.Get(refused), LoginRep(1));
  ASSERT_TRUE(client_.Put(refused, Insert(0, "", "<WBSel Sel=\"1\" />")));
  ASSERT_TRUE(client_.Put(refused, kGetDoc));
  ASSERT_TRUE(client_.Put(refused, Login(0x22, 1, kRoom)));
  EXPECT_EQ(client_.Get(refused), LoginRep(0));
  EXPECT_EQ(DocText(kRoom), "<WBDoc />");
}

TEST_F(WBServerTest, DocumentGoesOutInChunksOfTheScriptedSize) {
  const std::string doc = "<WBDoc><WBSel Sel=\"3\" /></WBDoc>";
  ASSERT_EQ(doc.size(), 32u);
  ASSERT_TRUE(server_.SetDocument(kRoom, doc));
  EXPECT_EQ(DocText(kRoom), doc);
  const uint16_t id = Joined(1, kRoom, false);

  server_.SetChunkSize(10);
  ASSERT_TRUE(client_.Put(id, kGetDoc));
  EXPECT_EQ(client_.Get(id), (Bytes{0x13, 0x15, 32, 0, 0, 0, 0, 0, 10, 0} + T("<WBDoc><WB")));
  EXPECT_EQ(client_.Get(id), (Bytes{0x13, 0x15, 32, 0, 0, 0, 1, 0, 10, 0} + T("Sel Sel=\"3")));
  EXPECT_EQ(client_.Get(id), (Bytes{0x13, 0x15, 32, 0, 0, 0, 2, 0, 10, 0} + T("\" /></WBDo")));
  EXPECT_EQ(client_.Get(id), (Bytes{0x13, 0x15, 32, 0, 0, 0, 3, 0, 2, 0} + T("c>")));

  // Other sizes: the chunks join to the document, continuation counts on.
  for (uint32_t size : {1u, 31u, 32u, 100u}) {
    SCOPED_TRACE(size);
    server_.SetChunkSize(size);
    ASSERT_TRUE(client_.Put(id, kGetDoc));
    const size_t chunks = (doc.size() + size - 1) / size;
    std::string joined;
    for (size_t i = 0; i < chunks; ++i) {
      const Bytes m = client_.Get(id);
      const std::string part = doc.substr(i * size, size);
      EXPECT_EQ(m, DocRep(32, static_cast<uint16_t>(i), part));
      joined.append(m.begin() + 10, m.end());
    }
    EXPECT_EQ(joined, doc);
  }
  EXPECT_EQ(client_.Settled(id), 0u);
}

TEST_F(WBServerTest, ChunkLongerThanTheCompressionThresholdTravelsCompressed) {
  std::string doc = "<WBDoc><WBItem ID=\"1\" Name=\"";
  doc += std::string(400, 'n');
  doc += "\" /></WBDoc>";
  ASSERT_TRUE(server_.SetDocument(kRoom, doc));
  const uint16_t id = Joined(1, kRoom, false);
  ASSERT_TRUE(client_.Put(id, kGetDoc));
  const Bytes frame = client_.Next(id);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame[0], 1);
  EXPECT_LT(frame.size(), doc.size());
  EXPECT_EQ(Unframe(frame), DocRep(static_cast<uint32_t>(doc.size()), 0, doc));
}

TEST_F(WBServerTest, EditsApplyAndReachTheRoomsOtherSessionsInOrder) {
  const uint16_t a = Joined(1, kRoom);
  const uint16_t b = Joined(2, kRoom);
  const uint16_t c = Joined(3, kOtherRoom);
  const uint16_t noDoc = Joined(4, kRoom, false);

  const std::vector<Bytes> edits = {
      Insert(0, "",
             "<WBItem ID=\"1\" Name=\"wb\"><FileList /><Tool Sel=\"1\" Zoom=\"100\" />"
             "<Doc Count=\"1\" Width=\"800\" Height=\"1024\" Type=\"1\"><Page Id=\"1\" /></Doc></WBItem>"),
      Insert(0, "WBItem ID=1/Doc/Page Id=1",
             "<Obj ID=\"5\" Type=\"1\" LS=\"0\" LW=\"2\" LC=\"255\"><Pt Id=\"1\" X=\"1\" Y=\"2\" />"
             "<Pt Id=\"2\" X=\"3\" Y=\"4\" /></Obj>"),
      Insert(0, "WBItem ID=1/Doc/Page Id=1", "<Obj ID=\"6\" Type=\"9\" X=\"7\" Y=\"8\" />"),
      Replace("WBItem ID=1/Tool", "<Tool Sel=\"1\" Zoom=\"150\" />"),
      Delete("WBItem ID=1/Doc/Page Id=1/Obj ID=5"),
      Insert(0, "WBItem ID=1/FileList",
             "<File Guid=\"{00000001-0002-0003-0405-060708090a0b}\" Link=\"TCP:127.0.0.1:1;\" AppID=\"3\" "
             "CheckCode=\"9\" />"),
      Delete("WBItem ID=1/FileList/File Guid={00000001-0002-0003-0405-060708090a0b}"),
  };
  for (const Bytes& e : edits) ASSERT_TRUE(client_.Put(a, e));
  // Each as it was sent, in order, to the room's other session with the
  // document.
  for (const Bytes& e : edits) EXPECT_EQ(client_.Get(b), e);
  ASSERT_TRUE(server_.WaitFor([&] { return server_.AppliedEdits() == edits.size(); }));
  EXPECT_EQ(DocText(kRoom),
            "<WBDoc><WBItem ID=\"1\" Name=\"wb\"><FileList /><Tool Sel=\"1\" Zoom=\"150\" />"
            "<Doc Count=\"1\" Width=\"800\" Height=\"1024\" Type=\"1\"><Page Id=\"1\">"
            "<Obj ID=\"6\" Type=\"9\" X=\"7\" Y=\"8\" /></Page></Doc></WBItem></WBDoc>");
  EXPECT_EQ(DocText(kOtherRoom), "<WBDoc />");

  // Nothing went back to the sender, to the other room, or to the session
  // that has not asked for the document: the next thing each gets is the
  // answer to its own request.
  ASSERT_TRUE(client_.Put(a, kGetDoc));
  EXPECT_EQ(client_.Get(a), DocRep(static_cast<uint32_t>(DocText(kRoom).size()), 0, DocText(kRoom)));
  ASSERT_TRUE(client_.Put(noDoc, kGetDoc));
  EXPECT_EQ(client_.Get(noDoc), DocRep(static_cast<uint32_t>(DocText(kRoom).size()), 0, DocText(kRoom)));
  ASSERT_TRUE(client_.Put(c, kGetDoc));
  EXPECT_EQ(client_.Get(c), DocRep(9, 0, "<WBDoc />"));

  // The record: every message of the room's first edit in time order.
  const auto records = server_.Records();
  std::vector<uint16_t> firstEdit;
  for (const auto& r : records)
    if (r.message == edits[0]) firstEdit.push_back(r.sessionId);
  ASSERT_EQ(firstEdit.size(), 2u);
}

TEST_F(WBServerTest, SelectionNodeStaysOneAndPathsSkipSpacesAfterTheEqualsSign) {
  const uint16_t a = Joined(1, kRoom);
  const uint16_t b = Joined(2, kRoom);
  ASSERT_TRUE(client_.Put(a, Insert(1, "", "<WBSel Sel=\"0\" />")));
  ASSERT_TRUE(client_.Put(a, Insert(0, "", "<WBItem ID=\"12\" Name=\"x\"><Rotate Angle=\"0\" /></WBItem>")));
  EXPECT_EQ(client_.Get(b), Insert(1, "", "<WBSel Sel=\"0\" />"));
  EXPECT_EQ(client_.Get(b), Insert(0, "", "<WBItem ID=\"12\" Name=\"x\"><Rotate Angle=\"0\" /></WBItem>"));
  // Selecting a board replaces the selection node.
  ASSERT_TRUE(client_.Put(a, Replace("WBSel", "<WBSel Sel=\"12\" />")));
  EXPECT_EQ(client_.Get(b), Replace("WBSel", "<WBSel Sel=\"12\" />"));
  // A second selection node (a later joiner's empty one) leaves the first in
  // place and is not relayed: the next message A hears is B's rotation.
  ASSERT_TRUE(client_.Put(b, Insert(1, "", "<WBSel Sel=\"0\" />")));
  ASSERT_TRUE(client_.Put(b, Replace("WBItem ID=  12/Rotate", "<Rotate Angle=\"90\" />")));
  EXPECT_EQ(client_.Get(a), Replace("WBItem ID=  12/Rotate", "<Rotate Angle=\"90\" />"));
  EXPECT_EQ(DocText(kRoom),
            "<WBDoc><WBSel Sel=\"12\" /><WBItem ID=\"12\" Name=\"x\"><Rotate Angle=\"90\" />"
            "</WBItem></WBDoc>");
}

TEST_F(WBServerTest, MalformedOrMisplacedMessagesChangeNothingAndAreNotRelayed) {
  ASSERT_TRUE(server_.SetDocument(kRoom,
                                  "<WBDoc><WBItem ID=\"1\" Name=\"a\"><Tool Sel=\"1\" Zoom=\"1\" /></WBItem>"
                                  "</WBDoc>"));
  const uint16_t a = Joined(1, kRoom);
  const uint16_t b = Joined(2, kRoom);
  const std::string before = DocText(kRoom);

  const Bytes truncated = Insert(0, "WBItem ID=1", "<Tool />");
  struct Case {
    const char* what;
    Bytes frame;  // with its flag byte
  };
  const std::vector<Case> cases = {
      {"parent that names nothing", Bytes{0} + Insert(0, "WBItem ID=9", "<Tool />")},
      {"step without its element", Bytes{0} + Insert(0, "WBItem ID=1//Tool", "<Tool />")},
      {"XML that does not parse", Bytes{0} + Insert(0, "", "<Obj ID=\"1\"")},
      {"two elements", Bytes{0} + Insert(0, "", "<A /><B />")},
      {"no element", Bytes{0} + Insert(0, "", "just text")},
      {"node XML absent", Bytes{0, 0x05, 0x15, 0x02, 0x00} + U16(0) + U16(0) + U16(0)},
      {"string past the end", Bytes{0} + Bytes(truncated.begin(), truncated.end() - 1)},
      {"replace of a missing path", Bytes{0} + Replace("WBItem ID=1/Scroll", "<Scroll ptX=\"1\" ptY=\"1\" />")},
      {"replace without a path", Bytes{0, 0x06, 0x15} + U16(0) + Str("<Tool />")},
      {"delete of a missing path", Bytes{0} + Delete("WBItem ID=2")},
      {"delete with a trailing byte", Bytes{0} + Delete("WBItem ID=1") + Bytes{0}},
      {"clear of five bytes", Bytes{0, 0x04, 0x15, 0, 0, 0}},
      {"code 0x1502", Bytes{0, 0x02, 0x15, 0, 0}},
      {"LoginRep from a client", Bytes{0} + LoginRep(0)},
      {"frame flag 2", Bytes{2} + Delete("WBItem ID=1")},
      {"zlib flag with plain bytes", Bytes{1} + Delete("WBItem ID=1")},
  };
  for (const Case& c : cases) ASSERT_TRUE(client_.Send(a, c.frame)) << c.what;
  // A session that never logged in may not edit either.
  const uint16_t stranger = client_.Open(server_.AddrLink());
  ASSERT_TRUE(client_.Put(stranger, Delete("WBItem ID=1")));
  ASSERT_TRUE(client_.Put(stranger, kGetDoc));

  // The next edit is what reaches the other session first.
  ASSERT_TRUE(client_.Put(a, Replace("WBItem ID=1/Tool", "<Tool Sel=\"2\" Zoom=\"1\" />")));
  EXPECT_EQ(client_.Get(b), Replace("WBItem ID=1/Tool", "<Tool Sel=\"2\" Zoom=\"1\" />"));
  EXPECT_EQ(DocText(kRoom), "<WBDoc><WBItem ID=\"1\" Name=\"a\"><Tool Sel=\"2\" Zoom=\"1\" /></WBItem></WBDoc>");
  EXPECT_NE(before, DocText(kRoom));
  EXPECT_EQ(server_.AppliedEdits(), 1u);
  // The stranger's messages travel on their own session: wait until they were
  // taken in.
  const auto refused = [&] {
    size_t n = 0;
    for (const auto& r : server_.Records())
      if (!r.sent && r.refused) ++n;
    return n;
  };
  EXPECT_TRUE(server_.WaitFor([&] { return refused() == cases.size() + 2; })) << refused();
  EXPECT_EQ(client_.Settled(stranger), 0u);
  EXPECT_EQ(server_.AppliedEdits(), 1u);
}

TEST_F(WBServerTest, TextsKeepTheirUtf8BytesAndTheDocumentIsPrintedCompactly) {
  const uint16_t a = Joined(1, kRoom);
  const uint16_t b = Joined(2, kRoom);
  // "白板 & co" with a font name in UTF-8, written with spaces between the
  // elements and an escaped ampersand.
  const std::string item =
      "<WBItem ID=\"3\" Name=\"\xe7\x99\xbd\xe6\x9d\xbf &amp; co\">\n  <Doc Count=\"1\" Width=\"8\" Height=\"9\">"
      "<Page Id=\"1\"><Obj ID=\"1\" Type=\"8\" TC=\"0\"><Font Name=\"\xe5\xae\x8b\xe4\xbd\x93\" />"
      "<Text>a&lt;b</Text></Obj></Page></Doc>\n</WBItem>";
  ASSERT_TRUE(client_.Put(a, Insert(0, "", item)));
  EXPECT_EQ(client_.Get(b), Insert(0, "", item));
  const std::string printed =
      "<WBDoc><WBItem ID=\"3\" Name=\"\xe7\x99\xbd\xe6\x9d\xbf &amp; co\"><Doc Count=\"1\" Width=\"8\" Height=\"9\">"
      "<Page Id=\"1\"><Obj ID=\"1\" Type=\"8\" TC=\"0\"><Font Name=\"\xe5\xae\x8b\xe4\xbd\x93\" />"
      "<Text>a&lt;b</Text></Obj></Page></Doc></WBItem></WBDoc>";
  EXPECT_EQ(DocText(kRoom), printed);
  ASSERT_TRUE(client_.Put(b, kGetDoc));
  EXPECT_EQ(client_.Get(b), DocRep(static_cast<uint32_t>(printed.size()), 0, printed));
}

TEST_F(WBServerTest, ClearDocEmptiesTheDocumentAndIsRelayed) {
  ASSERT_TRUE(server_.SetDocument(kRoom, "<WBDoc><WBSel Sel=\"1\" /><WBItem ID=\"1\" Name=\"a\" /></WBDoc>"));
  const uint16_t a = Joined(1, kRoom);
  const uint16_t b = Joined(2, kRoom);
  ASSERT_TRUE(client_.Put(b, kClearDoc));
  EXPECT_EQ(client_.Get(a), (Bytes{0x04, 0x15, 0x00, 0x00}));
  EXPECT_EQ(DocText(kRoom), "<WBDoc />");
}

TEST_F(WBServerTest, ScriptedDropsLoseAChunkOnceOrTheSession) {
  const std::string doc = "<WBDoc><WBSel Sel=\"3\" /></WBDoc>";
  ASSERT_TRUE(server_.SetDocument(kRoom, doc));
  server_.SetChunkSize(10);
  const uint16_t id = Joined(1, kRoom, false);

  server_.DropNextDocChunk(1);
  ASSERT_TRUE(client_.Put(id, kGetDoc));
  EXPECT_EQ(client_.Get(id), DocRep(32, 0, doc.substr(0, 10)));
  EXPECT_EQ(client_.Get(id), DocRep(32, 2, doc.substr(20, 10)));
  EXPECT_EQ(client_.Get(id), DocRep(32, 3, doc.substr(30)));
  // Once only.
  ASSERT_TRUE(client_.Put(id, kGetDoc));
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(client_.Get(id), DocRep(32, i, doc.substr(i * 10, 10)));

  server_.DropSessionAfterChunks(2);
  ASSERT_TRUE(client_.Put(id, kGetDoc));
  EXPECT_EQ(client_.Get(id), DocRep(32, 0, doc.substr(0, 10)));
  EXPECT_EQ(client_.Get(id), DocRep(32, 1, doc.substr(10, 10)));
  EXPECT_TRUE(client_.WaitCode(id, SESSION_EVENT_CLOSED));
  EXPECT_EQ(client_.Settled(id), 0u);
  EXPECT_TRUE(server_.Sessions().empty());

  // Dropping a user, or one session by the server's id, closes it; an
  // unknown one is refused.
  const uint16_t five = Joined(5, kRoom);
  const uint16_t six = Joined(6, kRoom);
  const auto sessions = server_.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  const uint16_t sixOnServer = sessions[0].firstValue == 6 ? sessions[0].sessionId : sessions[1].sessionId;
  EXPECT_FALSE(server_.DropUser(7));
  EXPECT_TRUE(server_.DropUser(5));
  EXPECT_TRUE(client_.WaitCode(five, SESSION_EVENT_CLOSED));
  EXPECT_TRUE(server_.DropSession(sixOnServer));
  EXPECT_TRUE(client_.WaitCode(six, SESSION_EVENT_CLOSED));
  EXPECT_FALSE(server_.DropSession(sixOnServer));
  EXPECT_FALSE(server_.DropUser(5));
  EXPECT_TRUE(server_.Sessions().empty());
}

TEST_F(WBServerTest, ByeEndsTheLoginBothWays) {
  const uint16_t a = Joined(1, kRoom);
  const uint16_t b = Joined(2, kRoom);
  // From the client: it gets no more relays and may not edit.
  ASSERT_TRUE(client_.Put(a, kBye));
  ASSERT_TRUE(client_.Put(a, Insert(0, "", "<WBSel Sel=\"1\" />")));
  ASSERT_TRUE(server_.WaitFor([&] {
    const auto records = server_.Records();
    return !records.empty() && records.back().refused;
  }));
  ASSERT_TRUE(client_.Put(b, Insert(0, "", "<WBItem ID=\"2\" Name=\"b\" />")));
  ASSERT_TRUE(server_.WaitFor([&] { return server_.AppliedEdits() == 1; }));
  EXPECT_EQ(DocText(kRoom), "<WBDoc><WBItem ID=\"2\" Name=\"b\" /></WBDoc>");
  // From the server, on command.
  EXPECT_FALSE(server_.SendBye(1));
  EXPECT_TRUE(server_.SendBye(2));
  EXPECT_EQ(client_.Get(b), kBye);
  EXPECT_EQ(client_.Settled(a), 0u);
  ASSERT_TRUE(client_.Put(a, Login(1, 0, kRoom)));
  EXPECT_EQ(client_.Get(a), LoginRep(0));
}

}  // namespace
