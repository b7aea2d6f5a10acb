/*
 * Tests both directions of CFileMsgProcessor against packets spelled out byte by byte. Outgoing, a
 * Write call goes through the processor to RecordingSessions, which keeps the packet and session
 * id for comparison. Incoming, Receive feeds raw bytes to ProcessMsg, and RecordingReaders turns
 * the resulting reader call into a line of text that is compared with the expected one. The
 * fixture ties these together: it has to set the session manager and both readers before a packet
 * is handed in. Most tests are tables of cases run through one processor, so the recorded packets
 * or calls are cleared before each case.
 */
#include "filetransfer/filemsgprocessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filetransfer/filetransferlog.h"
#include "sessionmanager/sessionmanager.h"
#include "recordingsessions.h"
#include "testing/capturinglog.h"

namespace {

using Bytes = std::vector<uint8_t>;

using filetransfer_test::RecordingSessions;

// Writes each reader call as one line of text.
class RecordingReaders : public CFileControlMsgReader, public CFileDataMsgReader {
 public:
  bool OnBye(uint32_t userId, uint32_t fileId, uint16_t sessionId) override {
    return Note("Bye u=%u f=%u s=%u", userId, fileId, sessionId);
  }
  bool OnSendLoginRep(uint32_t userId, uint32_t fileId, uint16_t result, const char* url,
                      uint16_t sessionId) override {
    return Note("SendLoginRep u=%u f=%u r=0x%x url=[%s] s=%u", userId, fileId, result, url, sessionId);
  }
  bool OnRecvLoginRep(uint32_t userId, uint32_t fileId, uint32_t totalSize, uint16_t result, uint16_t count,
                      const char* url, uint16_t sessionId) override {
    return Note("RecvLoginRep u=%u f=%u total=%u r=0x%x n=%u url=[%s] s=%u", userId, fileId, totalSize, result,
                count, url, sessionId);
  }
  bool OnSendRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t token, uint16_t index,
                 uint16_t result, uint16_t sessionId) override {
    return Note("SendRep u=%u f=%u ch=0x%x tok=0x%x i=%u r=0x%x s=%u", userId, fileId, channelId, token, index,
                result, sessionId);
  }
  bool OnRecvRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t token, const SubFileRecord& r,
                 uint16_t result, uint16_t sessionId) override {
    // Kept next to the text line so that a test can compare a long name in full, whatever the size
    // of the line buffer in Note.
    lastRecord = r;
    // The values after the bar come from the record, those before it from the arguments. The
    // channel id shows on both sides, so a record filled differently from the arguments is
    // noticed.
    return Note("RecvRep u=%u f=%u ch=0x%x tok=0x%x r=0x%x s=%u | ch=0x%x i=%u size=%u done=%u c=%u m=%u [%s]", userId,
                fileId, channelId, token, result, sessionId, r.channelId, r.index, r.size, r.done, r.compressed,
                r.main, r.name);
  }
  bool OnSendOK(uint32_t channelId, uint16_t sessionId) override {
    return Note("SendOK ch=0x%x s=%u", channelId, sessionId);
  }
  bool OnRecvOK(uint32_t channelId, uint16_t sessionId) override {
    return Note("RecvOK ch=0x%x s=%u", channelId, sessionId);
  }
  bool OnFileSeek(uint32_t channelId, uint32_t offset, uint16_t sessionId) override {
    return Note("FileSeek ch=0x%x off=%u s=%u", channelId, offset, sessionId);
  }
  bool OnFileData(uint32_t channelId, uint32_t offset, const uint8_t* data, uint32_t length,
                  uint16_t sessionId) override {
    // The payload is counted by length and has no closing zero, so it is copied into a string
    // before %s reads it. The temporary lives until Note has returned, which keeps its c_str()
    // pointer valid. A zero byte inside the data would cut the printed text short.
    return Note("FileData ch=0x%x off=%u [%s] s=%u", channelId, offset,
                std::string(reinterpret_cast<const char*>(data), length).c_str(), sessionId);
  }

  template <typename... Args>
  bool Note(const char* format, Args... args) {
    // A line longer than 2047 characters is cut by snprintf instead of running over the buffer.
    char line[2048];
    std::snprintf(line, sizeof(line), format, args...);
    calls.emplace_back(line);
    // Receive expects ProcessMsg to answer true exactly when a reader was called, so the readers
    // accept whatever they are given.
    return true;
  }

  std::vector<std::string> calls;
  SubFileRecord lastRecord{};
};

// All sixteen bytes differ, so a swapped or misplaced one shows up. The first three fields travel
// low byte first (0x01020304 becomes 04 03 02 01), while the last eight bytes keep their order.
const GUID kGuid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}};
// kGuid as it travels.
const Bytes kGuidBytes = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                          0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

// Joins the pieces in order, so a packet can mix number bytes, the GUID and text. A braced {0x00}
// among the parts is a vector holding one zero byte, not an empty one.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Adds no closing zero. The cases append {0x00} themselves, which lets one of them leave it out on
// purpose.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The fields not passed in, such as channelId and done, stay zero through the value
// initialisation. snprintf cuts a name that is too long for the array and still closes it with a
// zero.
SubFileRecord Record(uint32_t index, uint32_t size, uint8_t compressed, uint8_t main, const char* name) {
  SubFileRecord r{};
  r.index = index;
  r.size = size;
  r.compressed = compressed;
  r.main = main;
  std::snprintf(r.name, sizeof(r.name), "%s", name);
  return r;
}

class FileMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log handle is a global shared with the code under test. It is saved here and put back in
    // TearDown, which runs before log_ is destroyed, so the global does not keep pointing at a
    // dead object.
    savedLog_ = g_fileMPLog;
    g_fileMPLog = ModuleLogHandle(&log_, 1);
    processor_.SetSessionManager(&sessions_);
    // One object plays both roles: the first argument takes the control messages, the second the
    // channel messages.
    processor_.SetReaders(&readers_, &readers_);
  }
  void TearDown() override { g_fileMPLog = savedLog_; }

  // Hands bytes to the processor as a control session (file id 9, user id 7)
  // would; answers the reader call made, or "" when the packet was ignored.
  std::string Receive(Bytes packet) {
    // Without this, the call from an earlier packet would be taken for the answer to this one.
    readers_.calls.clear();
    // The packet was taken by value, so ProcessMsg works on a private, writable copy and the case
    // tables stay unchanged. File id 9 comes first and user id 7 second, yet the recorded lines
    // print them as u=7 f=9; the last argument is session 3.
    const bool taken = processor_.ProcessMsg(9, 7, packet.data(), static_cast<uint32_t>(packet.size()), 3);
    EXPECT_EQ(taken, !readers_.calls.empty());
    EXPECT_LE(readers_.calls.size(), 1u);
    return readers_.calls.empty() ? "" : readers_.calls[0];
  }

  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  RecordingSessions sessions_;
  RecordingReaders readers_;
  CFileMsgProcessor processor_;
};

// One writer call and the exact packet it must produce. Every case passes session id 5, which the
// loop checks apart from the bytes because it is not part of the packet.
struct WriteCase {
  const char* what;
  std::function<HRESULT(CFileMsgProcessor&)> write;
  Bytes expected;
};

TEST_F(FileMsgTest, EveryMessageTheClientSendsHasItsLayout) {
  // The FileData case captures this array by reference, so it has to outlive the table.
  const uint8_t chunk[] = {'x', 'y', 'z'};
  // Numbers travel low byte first, starting with the two-byte message id. Text lengths count the
  // closing zero: "d/e.txt" has 7 characters and is announced as 8. An empty login name therefore
  // has length 1, and a null one has length 0 with no bytes after it. The file index is cut to 16
  // bits in SendReq: 0x10203 goes out as 03 02.
  const std::vector<WriteCase> cases = {
      {"SendLogin with a name",
       [](CFileMsgProcessor& p) { return p.WriteSendLoginReq(0x11223344, 0x0a0b0c0d, kGuid, 0x80000001, 3, "ab", 5); },
       Cat({{0x00, 0x14, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x0d, 0x0c, 0x0b, 0x0a},
            kGuidBytes,
            {0x01, 0x00, 0x00, 0x80, 0x03, 0x00, 0x03, 0x00, 'a', 'b', 0x00}})},
      {"SendLogin with an empty name carries only the zero",
       [](CFileMsgProcessor& p) { return p.WriteSendLoginReq(1, 2, kGuid, 10, 1, "", 5); },
       Cat({{0x00, 0x14, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
            kGuidBytes,
            {0x0a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}})},
      {"SendLogin without a name",
       [](CFileMsgProcessor& p) { return p.WriteSendLoginReq(1, 2, kGuid, 10, 1, nullptr, 5); },
       Cat({{0x00, 0x14, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
            kGuidBytes,
            {0x0a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}})},
      {"RecvLogin",
       [](CFileMsgProcessor& p) { return p.WriteRecvLoginReq(0x11223344, 0x0a0b0c0d, kGuid, 5); },
       Cat({{0x01, 0x14, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x0d, 0x0c, 0x0b, 0x0a}, kGuidBytes})},
      {"Bye", [](CFileMsgProcessor& p) { return p.WriteBye(5); }, {0x02, 0x14, 0x00, 0x00}},
      {"SendReq",
       [](CFileMsgProcessor& p) { return p.WriteSendReq(Record(2, 0x12345678, 1, 0, "d/e.txt"), 5); },
       Cat({{0x04, 0x14, 0x02, 0x00, 0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x08, 0x00}, Text("d/e.txt"), {0x00}})},
      {"SendReq of a main file",
       [](CFileMsgProcessor& p) { return p.WriteSendReq(Record(0x10203, 7, 0, 1, "A"), 5); },
       {0x04, 0x14, 0x03, 0x02, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 'A', 0x00}},
      {"RecvReq", [](CFileMsgProcessor& p) { return p.WriteRecvReq(0x0102, 5); }, {0x05, 0x14, 0x02, 0x01}},
      {"SendStart",
       [](CFileMsgProcessor& p) { return p.WriteSendStart(0xa1a2a3a4, 1, 0xb1b2b3b4, 5); },
       {0x20, 0x14, 0x01, 0x00, 0xa4, 0xa3, 0xa2, 0xa1, 0xb4, 0xb3, 0xb2, 0xb1}},
      {"RecvStart without keep-alive",
       [](CFileMsgProcessor& p) { return p.WriteRecvStart(0x01020304, 0, 0x05060708, 5); },
       {0x21, 0x14, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}},
      {"FileSeek",
       [](CFileMsgProcessor& p) { return p.WriteFileSeek(0x01020304, 0x0000c000, 5); },
       {0x22, 0x14, 0x04, 0x03, 0x02, 0x01, 0x00, 0xc0, 0x00, 0x00}},
      {"SendOK", [](CFileMsgProcessor& p) { return p.WriteSendOK(0x01020304, 5); },
       {0x23, 0x14, 0x04, 0x03, 0x02, 0x01}},
      {"RecvOK", [](CFileMsgProcessor& p) { return p.WriteRecvOK(0x01020304, 5); },
       {0x24, 0x14, 0x04, 0x03, 0x02, 0x01}},
      {"FileData",
       [&](CFileMsgProcessor& p) { return p.WriteFileData(0x01020304, 0x00010000, chunk, 3, 5); },
       {0x25, 0x14, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z'}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    sessions_.packets.clear();
    sessions_.sessions.clear();
    EXPECT_EQ(c.write(processor_), S_OK);
    // An assertion that stops the test, since the next lines index element 0.
    ASSERT_EQ(sessions_.packets.size(), 1u);
    EXPECT_EQ(sessions_.packets[0], c.expected);
    EXPECT_EQ(sessions_.sessions[0], 5);
  }
}

TEST_F(FileMsgTest, WritersRefuseWhatCannotBeOnePacket) {
  const uint8_t byte = 1;
  // A null pointer with a length and a valid pointer with length 0 are both refused. The receiving
  // side differs: it hands on a FileData packet with no bytes.
  EXPECT_EQ(processor_.WriteFileData(1, 0, nullptr, 3, 5), E_INVALIDARG);
  EXPECT_EQ(processor_.WriteFileData(1, 0, &byte, 0, 5), E_INVALIDARG);
  // A packet must stay below 65,536 bytes: a chunk of 65,522 fills it exactly.
  std::vector<uint8_t> chunk(65536 - 14, 7);
  // The FileData head takes 2 + 4 + 4 + 4 = 14 bytes, so 65,522 bytes of data make 65,536, the
  // first size that is refused.
  EXPECT_EQ(processor_.WriteFileData(1, 0, chunk.data(), static_cast<uint32_t>(chunk.size()), 5), E_INVALIDARG);
  // The login head is 36 bytes, GUID included. 65,499 characters plus the zero make 65,500, and
  // 65,536 with the head.
  const std::string name(65536 - 36 - 1, 'n');  // with its zero: one byte too many
  EXPECT_EQ(processor_.WriteSendLoginReq(1, 2, kGuid, 0, 1, name.c_str(), 5), E_INVALIDARG);
  // The refusals come from the writers themselves, before anything is handed to the session
  // manager.
  EXPECT_TRUE(sessions_.packets.empty());

  // One byte less gives 14 + 65,521 = 65,535, the largest packet that goes out.
  chunk.pop_back();
  EXPECT_EQ(processor_.WriteFileData(1, 0, chunk.data(), static_cast<uint32_t>(chunk.size()), 5), S_OK);
  ASSERT_EQ(sessions_.packets.size(), 1u);
  EXPECT_EQ(sessions_.packets[0].size(), 65535u);
}

TEST_F(FileMsgTest, RefusedSendIsAnsweredAndLoggedWithoutRetry) {
  // Makes the session manager turn down each send. The writers must return this same code to their
  // caller unchanged.
  sessions_.answer = static_cast<HRESULT>(0x8000000A);
  EXPECT_EQ(processor_.WriteFileSeek(0x42, 0, 6), static_cast<HRESULT>(0x8000000A));
  EXPECT_EQ(processor_.WriteRecvReq(4, 6), static_cast<HRESULT>(0x8000000A));
  EXPECT_EQ(processor_.WriteSendReq(Record(1, 1, 0, 0, "a/b"), 6), static_cast<HRESULT>(0x8000000A));
  // Three calls, three packets: a second attempt after a failure would raise the count. This
  // relies on RecordingSessions keeping packets it refuses too.
  EXPECT_EQ(sessions_.packets.size(), 3u);
  // The log prints the channel id in decimal, so 0x42 appears as 66.
  EXPECT_TRUE(log_.Contains("WriteFileSeek Failed,ChannelID = 66,SessionID = 6.\n"));
  EXPECT_TRUE(log_.Contains("WriteRecvReq Failed,wFileIndex = 4,SessionID = 6.\n"));
  EXPECT_TRUE(log_.Contains("WriteSendReq Failed,FileName = a/b,SessionID = 6.\n"));
}

// Transfers on several threads share the buffer the long messages are put
// together in: each packet must still carry only its own bytes.
TEST_F(FileMsgTest, ConcurrentDataChunksStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kChunks = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Each thread fills its chunk with its own letter and sends it under its own number as
      // channel id, so a byte from another thread can be recognised.
      std::vector<uint8_t> chunk(49152, static_cast<uint8_t>('a' + t));
      for (int i = 0; i < kChunks; ++i) {
        EXPECT_EQ(processor_.WriteFileData(t, i, chunk.data(), static_cast<uint32_t>(chunk.size()), 1), S_OK);
      }
    });
  }
  // All threads must have ended before the recorded packets are read.
  for (std::thread& th : threads) th.join();
  ASSERT_EQ(sessions_.packets.size(), static_cast<size_t>(kThreads * kChunks));
  for (const Bytes& p : sessions_.packets) {
    ASSERT_EQ(p.size(), 14u + 49152u);
    // Byte 2 is the low byte of the channel id, right after the message id, and so names the
    // sending thread. Channel 2, for example, must carry nothing but 'c' from byte 14 on.
    const uint8_t expected = static_cast<uint8_t>('a' + p[2]);
    for (size_t i = 14; i < p.size(); ++i) ASSERT_EQ(p[i], expected);
  }
}

struct ReceiveCase {
  const char* what;
  Bytes packet;
  std::string call;  // "" = ignored
};

TEST_F(FileMsgTest, ControlRepliesReachTheTransferOrAreIgnored) {
  // Lengths must match the packet exactly: Bye is 4 bytes, SendRep 14, and a text must fill what
  // follows its head. A text length includes the zero, so 0 is ignored while 1 gives an empty
  // text. If the last text byte is not zero it is lost: "urlx" arrives as "url". In RecvRep, the
  // result decides how the name is treated: with result 0 it must be present and acceptable,
  // otherwise the reply is passed on with the name blanked, so a transfer still learns that it was
  // refused.
  const std::vector<ReceiveCase> cases = {
      {"Bye", {0x02, 0x14, 0xff, 0xff}, "Bye u=7 f=9 s=3"},
      {"Bye one byte long", {0x02, 0x14, 0x00, 0x00, 0x00}, ""},
      {"SendLoginRep", Cat({{0x10, 0x14, 0x00, 0x00, 0x04, 0x00}, Text("url"), {0x00}}),
       "SendLoginRep u=7 f=9 r=0x0 url=[url] s=3"},
      {"SendLoginRep without the text's zero is cut at its last byte",
       Cat({{0x10, 0x14, 0x03, 0x10, 0x04, 0x00}, Text("urlx")}), "SendLoginRep u=7 f=9 r=0x1003 url=[url] s=3"},
      {"SendLoginRep with text length 0", {0x10, 0x14, 0x00, 0x00, 0x00, 0x00}, ""},
      {"SendLoginRep whose length does not add up", Cat({{0x10, 0x14, 0x00, 0x00, 0x05, 0x00}, Text("url"), {0}}),
       ""},
      {"SendLoginRep shorter than its head", {0x10, 0x14, 0x00, 0x00, 0x01}, ""},
      {"RecvLoginRep past 2 GiB",
       {0x11, 0x14, 0x06, 0x20, 0x00, 0x00, 0x00, 0x80, 0x05, 0x00, 0x02, 0x00, 'u', 0x00},
       "RecvLoginRep u=7 f=9 total=2147483648 r=0x2006 n=5 url=[u] s=3"},
      {"RecvLoginRep with an empty text",
       {0x11, 0x14, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00},
       "RecvLoginRep u=7 f=9 total=16 r=0x0 n=1 url=[] s=3"},
      {"RecvLoginRep with text length 0", {0x11, 0x14, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, ""},
      {"SendRep",
       {0x14, 0x14, 0x07, 0x20, 0x02, 0x00, 0xa4, 0xa3, 0xa2, 0xa1, 0xb4, 0xb3, 0xb2, 0xb1},
       "SendRep u=7 f=9 ch=0xa1a2a3a4 tok=0xb1b2b3b4 i=2 r=0x2007 s=3"},
      {"SendRep of 13 bytes", {0x14, 0x14, 0x00, 0x00, 0x02, 0x00, 0xa4, 0xa3, 0xa2, 0xa1, 0xb4, 0xb3, 0xb2}, ""},
      {"SendRep of 15 bytes",
       {0x14, 0x14, 0x00, 0x00, 0x02, 0x00, 0xa4, 0xa3, 0xa2, 0xa1, 0xb4, 0xb3, 0xb2, 0xb1, 0x00}, ""},
      {"RecvRep",
       Cat({{0x15, 0x14, 0x00, 0x00, 0x03, 0x00, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x00, 0xc0, 0x00,
             0x00, 0x01, 0x01, 0x0a, 0x00},
            Text("docs/a.pd"),
            {0x00}}),
       "RecvRep u=7 f=9 ch=0x1020304 tok=0x5060708 r=0x0 s=3 | ch=0x1020304 i=3 size=49152 done=0 c=1 m=1 [docs/a.pd]"},
      {"RecvRep whose name length does not add up",
       Cat({{0x15, 0x14, 0x00, 0x00, 0x03, 0x00, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x00, 0xc0, 0x00,
             0x00, 0x01, 0x01, 0x0b, 0x00},
            Text("docs/a.pd"),
            {0x00}}),
       ""},
      {"RecvRep without a name", {0x15, 0x14, 0, 0, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, ""},
      // A busy or refusing reply is passed on whatever its (unused) name.
      {"busy RecvRep with an empty name",
       {0x15, 0x14, 0x07, 0x20, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00},
       "RecvRep u=7 f=9 ch=0x0 tok=0x0 r=0x2007 s=3 | ch=0x0 i=3 size=0 done=0 c=0 m=0 []"},
      {"refusing RecvRep with a name that would leave the folder",
       Cat({{0x15, 0x14, 0x05, 0x20, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x00}, Text("../x"), {0x00}}),
       "RecvRep u=7 f=9 ch=0x0 tok=0x0 r=0x2005 s=3 | ch=0x0 i=3 size=0 done=0 c=0 m=0 []"},
      {"Ids 0x1412 and 0x1413 are not for the client", {0x12, 0x14, 0x00, 0x00}, ""},
      {"", {0x13, 0x14, 0x00, 0x00}, ""},
      {"unknown id", {0x99, 0x14, 0x00, 0x00}, ""},
      {"one byte", {0x02}, ""},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Receive(c.packet), c.call);
  }
}

// The name of a RecvRep becomes a path below the download's folder.
TEST_F(FileMsgTest, RecvRepNamesThatLeaveTheFolderOrOverflowTheRecordAreRefused) {
  // Builds a reply with result 0, since the name is blanked instead of refused when the result is
  // not 0. The head is 22 bytes and ends with the name length, zero included, low byte first.
  auto recvRep = [](const std::string& name) {
    const uint16_t n = static_cast<uint16_t>(name.size() + 1);
    return Cat({{0x15, 0x14, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
                 0x00, 0x00, 0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)},
                Text(name),
                {0x00}});
  };
  // The longest name that is accepted. The table also tries it with one more character, which must
  // be refused.
  const std::string longest(kSubFileNameMax, 'n');
  // Besides names that are too long, those with an empty, "." or ".." part between slashes are
  // refused. "/etc/passwd" has an empty first part, "a/" an empty last one and "a//b" an empty
  // middle one.
  struct NameCase {
    std::string name;
    bool taken;
  } cases[] = {
      {"a/b/c.txt", true}, {longest, true},      {longest + "n", false}, {"../x", false},
      {"a/../../x", false}, {"/etc/passwd", false}, {"a//b", false},     {"a/", false},
      {"./a", false},      {"..", false},
  };
  for (const NameCase& c : cases) {
    // Shortened so that a failure does not print the longest name in full.
    SCOPED_TRACE(c.name.substr(0, 40));
    const std::string call = Receive(recvRep(c.name));
    EXPECT_EQ(!call.empty(), c.taken);
    if (c.taken) {
      // Compared only for accepted names, because lastRecord still holds the previous record when
      // no reader was called.
      EXPECT_EQ(std::string(readers_.lastRecord.name), c.name);
    }
  }
  // Looked up once after the loop, so it shows that a refusal was logged, not that each one was.
  EXPECT_TRUE(log_.Contains("RecvRep name refused"));
}

TEST_F(FileMsgTest, ChannelMessagesReachTheChannelOrAreIgnored) {
  // These messages carry a channel id in place of user and file ids, so the expected lines show
  // neither. The announced data length is checked against the bytes present: 3 announced with 2
  // held is ignored. For 0xffffffff, adding the 14-byte head in 32 bits would wrap to 13, less
  // than the 16 bytes received, so a check on such a sum would let the packet through; this case
  // guards against that.
  const std::vector<ReceiveCase> cases = {
      {"FileSeek", {0x22, 0x14, 0x04, 0x03, 0x02, 0x01, 0x00, 0xc0, 0x00, 0x00}, "FileSeek ch=0x1020304 off=49152 s=3"},
      {"FileSeek of 9 bytes", {0x22, 0x14, 0x04, 0x03, 0x02, 0x01, 0x00, 0xc0, 0x00}, ""},
      {"SendOK", {0x23, 0x14, 0x04, 0x03, 0x02, 0x01}, "SendOK ch=0x1020304 s=3"},
      {"SendOK of 7 bytes", {0x23, 0x14, 0x04, 0x03, 0x02, 0x01, 0x00}, ""},
      {"RecvOK", {0x24, 0x14, 0x04, 0x03, 0x02, 0x01}, "RecvOK ch=0x1020304 s=3"},
      {"FileData", {0x25, 0x14, 0x04, 0x03, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'h', 'i'},
       "FileData ch=0x1020304 off=16 [hi] s=3"},
      {"FileData with no bytes", {0x25, 0x14, 0x04, 0x03, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       "FileData ch=0x1020304 off=16 [] s=3"},
      {"FileData announcing more than it holds",
       {0x25, 0x14, 0x04, 0x03, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'h', 'i'}, ""},
      {"FileData announcing 4 GiB",
       {0x25, 0x14, 0x04, 0x03, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 'h', 'i'}, ""},
      {"FileData shorter than its head", {0x25, 0x14, 0x04, 0x03, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       ""},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Receive(c.packet), c.call);
  }
}

TEST_F(FileMsgTest, WithoutSessionManagerOrReaderNothingIsHandedOn) {
  Bytes bye = {0x02, 0x14, 0x00, 0x00};
  Bytes ok = {0x23, 0x14, 0x04, 0x03, 0x02, 0x01};
  // Each kind of message depends on its own reader. Without the control reader Bye is dropped
  // while SendOK still arrives, and the next pair of calls shows the reverse.
  processor_.SetReaders(nullptr, &readers_);
  EXPECT_EQ(Receive(bye), "");
  EXPECT_EQ(Receive(ok), "SendOK ch=0x1020304 s=3");
  processor_.SetReaders(&readers_, nullptr);
  EXPECT_EQ(Receive(ok), "");
  EXPECT_EQ(Receive(bye), "Bye u=7 f=9 s=3");
  // The control reader is still set and has just taken the same Bye, so the missing session
  // manager alone accounts for the packet being ignored.
  processor_.SetSessionManager(nullptr);
  EXPECT_EQ(Receive(bye), "");
}

}  // namespace
