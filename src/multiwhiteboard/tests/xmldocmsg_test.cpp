// The writer's sending rules and the handler's decoding, document joining
// and dispatch, against frames written by hand.
#include <gtest/gtest.h>

#include <string>

#include "multiwhiteboard/xmldocmsghandler.h"
#include "multiwhiteboard/xmldocmsgwriter.h"
#include "wbfakes.h"

namespace multiwhiteboard {
namespace {

// Holds a writer whose Init succeeded with message id 5 but which has not been marked as logged
// in, so each test starts where only a login may go out. mgr_ keeps the frames it is handed in
// mgr_.sent. writer_ is declared last, so it is destroyed before the manager and allocator whose
// pointers it was given.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(writer_.Init(&mgr_, alloc_.get(), 5)); }
  TestAllocator alloc_;
  FakeSessionManager mgr_;
  XMLDocMsgWriter writer_;
};

TEST_F(WriterTest, InitNeedsSessionManagerAndAllocator) {
  XMLDocMsgWriter w;
  EXPECT_FALSE(w.Init(nullptr, alloc_.get(), 5));
  EXPECT_FALSE(w.Init(&mgr_, nullptr, 5));
  const uint8_t id[16] = {};
  // SendLogin is the one message allowed before logging in, so its refusal here comes from the
  // failed Init and not from the login rule.
  EXPECT_FALSE(w.SendLogin(1, 2, id));
  EXPECT_TRUE(mgr_.sent.empty());
}

TEST_F(WriterTest, LoginGoesOutBeforeLoggingInOtherMessagesDoNot) {
  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_FALSE(writer_.SendBye());
  EXPECT_FALSE(writer_.SendGetDoc());
  EXPECT_FALSE(writer_.SendClearDoc());
  EXPECT_FALSE(writer_.SendInsertNode(2, 0, "WBItem ID=1/FileList", nullptr, "<File />"));
  EXPECT_FALSE(writer_.SendReplaceNode("WBSel", "<WBSel Sel=\"1\" />"));
  EXPECT_FALSE(writer_.SendDeleteNode("WBItem ID=1"));
  EXPECT_TRUE(mgr_.sent.empty());

  ASSERT_TRUE(writer_.SendLogin(9, -1, id));
  ASSERT_EQ(mgr_.sent.size(), 1u);
  EXPECT_EQ(mgr_.sent[0].id, 5);
  // The first byte 0 marks a plain frame. Then come the message code, low byte first (0x00, 0x15
  // is 0x1500), two zero bytes, 9 and -1 as four-byte little-endian numbers, and the 16 id bytes:
  // 29 bytes in all.
  const Bytes login = {0x00, 0x00, 0x15, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                       1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,
                       14,   15,   16};
  EXPECT_EQ(mgr_.sent[0].frame, login);

  writer_.SetLoggedIn(true);
  ASSERT_TRUE(writer_.SendGetDoc());
  ASSERT_TRUE(writer_.SendBye());
  ASSERT_TRUE(writer_.SendDeleteNode("WBItem ID=1"));
  ASSERT_EQ(mgr_.sent.size(), 4u);
  EXPECT_EQ(mgr_.sent[1].frame, Bytes({0x00, 0x03, 0x15, 0x00, 0x00}));
  EXPECT_EQ(mgr_.sent[2].frame, Bytes({0x00, 0x01, 0x15, 0x00, 0x00}));
  const std::string path = "WBItem ID=1";
  // The length field is two bytes, low byte first, and counts the closing NUL: the path has 11
  // characters, so 12, 0.
  Bytes del = {0x00, 0x07, 0x15, 12, 0};
  del.insert(del.end(), path.begin(), path.end());
  del.push_back(0);
  EXPECT_EQ(mgr_.sent[3].frame, del);
}

TEST_F(WriterTest, NodeMessageOverTheLimitIsReportedNotSent) {
  writer_.SetLoggedIn(true);
  const std::string exact(kWBMaxNodeMsgSize - 11, 'x');  // 10 + xml + NUL = 65,000
  const std::string over(kWBMaxNodeMsgSize - 10, 'x');
  ASSERT_TRUE(writer_.SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, exact.c_str()));
  ASSERT_EQ(mgr_.sent.size(), 1u);
  EXPECT_EQ(mgr_.sent[0].frame[0], 1);  // compressed
  const Bytes msg = Unframe(mgr_.sent[0].frame);
  ASSERT_EQ(msg.size(), kWBMaxNodeMsgSize);
  // Code 0x1505, the flag byte 2 and the zero byte are followed by three two-byte lengths. A null
  // text is sent as length 0 with no NUL of its own, which leaves exactly 10 bytes before the xml.
  // Its length is 0xFDDE = 64,990, the 64,989 characters plus the NUL.
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 10), Bytes({0x05, 0x15, 2, 0, 0, 0, 0, 0, 0xde, 0xfd}));

  // One character more makes 65,001 bytes. The refusal shows only in the return value, and the
  // count of sent frames stays at one.
  EXPECT_FALSE(writer_.SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, over.c_str()));
  EXPECT_EQ(mgr_.sent.size(), 1u);
  // Replace: 6 + "p" with its NUL + xml with its NUL.
  const std::string replaceExact(kWBMaxNodeMsgSize - 9, 'y');
  const std::string replaceOver(kWBMaxNodeMsgSize - 8, 'y');
  EXPECT_TRUE(writer_.SendReplaceNode("p", replaceExact.c_str()));
  EXPECT_FALSE(writer_.SendReplaceNode("p", replaceOver.c_str()));
  ASSERT_EQ(mgr_.sent.size(), 2u);
  EXPECT_EQ(Unframe(mgr_.sent[1].frame).size(), kWBMaxNodeMsgSize);
}

TEST_F(WriterTest, RefusedSendIsReportedAndClosedSessionSendsNothing) {
  writer_.SetLoggedIn(true);
  // An HRESULT with the top bit set is a failure. The fake still records the frame it refuses,
  // which is why one frame is counted at the end of this test.
  mgr_.sendResult = static_cast<HRESULT>(0x8000000A);
  EXPECT_FALSE(writer_.SendGetDoc());
  mgr_.sendResult = S_OK;
  writer_.ClearSession();
  const uint8_t id[16] = {};
  // ClearSession stops even the login, which needs no logged-in state. The single recorded frame
  // is the refused GetDoc from above.
  EXPECT_FALSE(writer_.SendLogin(1, 1, id));
  EXPECT_FALSE(writer_.SendGetDoc());
  EXPECT_EQ(mgr_.sent.size(), 1u);
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parser = std::make_unique<RecordingParser>();
    // The handler takes ownership of the parser, so this raw pointer is kept for reading the
    // recorded calls. It is valid only while handler_ lives.
    parser_ = parser.get();
    handler_ = std::make_unique<XMLDocMsgHandler>(std::move(parser));
    // The first argument may be null. The session manager and the allocator may not, as
    // NewSessionDropsADocumentUnderWay checks.
    ASSERT_TRUE(handler_->Init(nullptr, &mgr_, alloc_.get(), 5));
  }
  // Takes a message that begins at its code and puts it into a plain frame first, because
  // HandleMsg expects framed bytes. Compressed or damaged frames must go to HandleMsg directly.
  bool Feed(const Bytes& msg) {
    const Bytes f = Plain(msg);
    return handler_->HandleMsg(f.data(), static_cast<uint32_t>(f.size()));
  }
  TestAllocator alloc_;
  FakeSessionManager mgr_;
  RecordingParser* parser_ = nullptr;
  std::unique_ptr<XMLDocMsgHandler> handler_;
};

TEST_F(HandlerTest, DispatchesEachCodeAfterItsLengthCheck) {
  // Codes are low byte first, so 0x05, 0x15 is 0x1505. Bye, clear, login and delete must match
  // their length exactly, while insert accepts the spare 7 at its end. In the replace case the
  // path has length 2 and holds 'p', 'Z', yet arrives as "p": the last counted byte is taken as
  // the terminator whatever it contains. A text of length 0 arrives as null.
  const struct {
    Bytes msg;
    bool ok;
    const char* call;  // null: nothing reaches the parser
  } cases[] = {
      {{0x01, 0x15, 0, 0}, true, "bye"},
      {{0x01, 0x15, 0, 0, 0}, false, nullptr},
      {{0x04, 0x15, 0, 0}, true, "clear"},
      {{0x04, 0x15, 0}, false, nullptr},
      {{0x10, 0x15, 0, 0, 9, 9}, true, "login 0"},
      {{0x10, 0x15, 1, 0, 0, 0}, true, "login 1"},
      {{0x10, 0x15, 0, 0, 0}, false, nullptr},
      {{0x10, 0x15, 0, 0, 0, 0, 0}, false, nullptr},
      {{0x05, 0x15, 2, 1, 2, 0, 'p', 0, 0, 0, 3, 0, 'x', 'y', 0, 7}, true, "insert 2 1 [p] (null) [xy]"},
      {{0x06, 0x15, 2, 0, 'p', 'Z', 2, 0, 'x', 0}, true, "replace [p] [x]"},
      {{0x07, 0x15, 2, 0, 'p', 0}, true, "delete [p]"},
      {{0x07, 0x15, 2, 0, 'p', 0, 0}, false, nullptr},
      {{0x03, 0x15, 0, 0}, false, nullptr},  // GetDoc is never taken in
      {{0x02, 0x15, 0, 0}, false, nullptr},
      {{0x00, 0x16, 0, 0}, false, nullptr},
  };
  for (const auto& c : cases) {
    parser_->Clear();
    EXPECT_EQ(Feed(c.msg), c.ok) << testing::PrintToString(c.msg);
    const auto calls = parser_->Calls();
    if (c.call == nullptr) {
      EXPECT_TRUE(calls.empty()) << testing::PrintToString(c.msg);
    } else {
      // Must be an ASSERT, since calls[0] on an empty list would read out of range.
      ASSERT_EQ(calls.size(), 1u) << testing::PrintToString(c.msg);
      EXPECT_EQ(calls[0], c.call);
    }
  }
}

TEST_F(HandlerTest, DropsFramesThatDoNotDecode) {
  // In turn: one byte after the flag, too short for a two-byte code; a flag that is neither 0 nor
  // 1; and a frame marked compressed whose bytes do not inflate.
  const Bytes cases[] = {{0, 0x01}, {2, 0x01, 0x15, 0, 0}, {1, 0x78, 0x9c, 0x01, 0x02}};
  for (const Bytes& f : cases) EXPECT_FALSE(handler_->HandleMsg(f.data(), static_cast<uint32_t>(f.size())));
  EXPECT_FALSE(handler_->HandleMsg(nullptr, 8));
  EXPECT_TRUE(parser_->Calls().empty());
}

TEST_F(HandlerTest, JoinsDocumentChunks) {
  const std::string doc = "<Doc><WBItem ID=\"1\" /></Doc>";
  const uint32_t total = static_cast<uint32_t>(doc.size());
  // One chunk holding the whole document loads it at once.
  ASSERT_TRUE(Feed(DocRep(total, 0, doc)));
  EXPECT_EQ(parser_->Calls(), std::vector<std::string>{"doc " + doc});
  EXPECT_FALSE(handler_->DocumentUnderWay());

  parser_->Clear();
  // The document has 28 characters. This chunk brings 10, so the 20 offered by the oversized chunk
  // below would reach 30 and are refused. The 10 already held stay valid, and chunks of 5 and 13
  // then complete the text.
  ASSERT_TRUE(Feed(DocRep(total, 0, doc.substr(0, 10))));
  EXPECT_TRUE(handler_->DocumentUnderWay());
  // A second first chunk while one is under way is refused.
  EXPECT_FALSE(Feed(DocRep(total, 0, doc.substr(0, 10))));
  // A chunk that would run past the total is refused and changes nothing.
  EXPECT_FALSE(Feed(DocRep(total, 1, doc.substr(10) + "xx")));
  ASSERT_TRUE(Feed(DocRep(total, 1, doc.substr(10, 5))));
  EXPECT_TRUE(parser_->Calls().empty());
  ASSERT_TRUE(Feed(DocRep(total, 2, doc.substr(15))));
  EXPECT_EQ(parser_->Calls(), std::vector<std::string>{"doc " + doc});
  EXPECT_FALSE(handler_->DocumentUnderWay());

  // A later chunk without a first one is refused.
  parser_->Clear();
  EXPECT_FALSE(Feed(DocRep(total, 1, doc.substr(0, 4))));
  EXPECT_FALSE(handler_->DocumentUnderWay());
  EXPECT_TRUE(parser_->Calls().empty());
}

TEST_F(HandlerTest, RefusesFirstChunksThatCannotBeADocument) {
  EXPECT_FALSE(Feed(DocRep(3, 0, "abcd")));          // longer than the whole
  // Adding one byte to this total wraps a 32-bit size to 0.
  EXPECT_FALSE(Feed(DocRep(0xFFFFFFFFu, 0, "abc")));  // no room for the NUL
  EXPECT_FALSE(Feed(DocRep(0x7FFFFFFFu, 0, "abc")));  // more than the allocator gives
  // A refused first chunk must not leave a document under way, or the next proper first chunk
  // would be refused too.
  EXPECT_FALSE(handler_->DocumentUnderWay());
  EXPECT_TRUE(parser_->Calls().empty());
}

TEST_F(HandlerTest, NewLoginStartsAFreshDocumentAfterALostChunk) {
  const std::string doc = "<D><WBSel Sel=\"3\" /></D>";
  const uint32_t total = static_cast<uint32_t>(doc.size());
  ASSERT_TRUE(Feed(DocRep(total, 0, doc.substr(0, 8))));
  // The rest never comes. Without a new login later documents stay refused.
  EXPECT_FALSE(Feed(DocRep(total, 0, doc)));
  // A login reply resets the joining state before the next document, and it still reaches the
  // parser as an ordinary call.
  ASSERT_TRUE(Feed({0x10, 0x15, 0, 0, 0, 0}));
  EXPECT_FALSE(handler_->DocumentUnderWay());
  ASSERT_TRUE(Feed(DocRep(total, 0, doc)));
  EXPECT_EQ(parser_->Calls(), (std::vector<std::string>{"login 0", "doc " + doc}));
}

TEST_F(HandlerTest, NewSessionDropsADocumentUnderWay) {
  ASSERT_TRUE(Feed(DocRep(20, 0, "0123456789")));
  // A second Init on the same handler starts a new session. Only 10 of the 20 announced bytes had
  // arrived, and they are discarded.
  ASSERT_TRUE(handler_->Init(nullptr, &mgr_, alloc_.get(), 6));
  EXPECT_FALSE(handler_->DocumentUnderWay());
  EXPECT_FALSE(handler_->Init(nullptr, nullptr, alloc_.get(), 6));
  EXPECT_FALSE(handler_->Init(nullptr, &mgr_, nullptr, 6));
}

TEST_F(HandlerTest, CompressedDocumentChunkIsDecoded) {
  std::string doc(600, 'w');
  const Bytes msg = DocRep(static_cast<uint32_t>(doc.size()), 0, doc);
  ConfMsgFrameCodec enc;
  enc.Init(1);
  const uint8_t* frame = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(enc.EncodeFrame(reinterpret_cast<const char*>(msg.data()), static_cast<uint32_t>(msg.size()), &frame,
                              &len));
  // 600 equal characters compress well, so the encoder picks the compressed form. Without this
  // check a plain frame would let the test pass without touching decompression.
  ASSERT_EQ(frame[0], 1);
  ASSERT_TRUE(handler_->HandleMsg(frame, len));
  EXPECT_EQ(parser_->Calls(), std::vector<std::string>{"doc " + doc});
}

}  // namespace
}  // namespace multiwhiteboard
