#include "filetransfer/filechannel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "filetransfer/filemsgprocessor.h"
#include "framework/memoryallocator.h"
#include "recordingsessions.h"
#include "testing/temphome.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr HRESULT kBusy = static_cast<HRESULT>(0x8000000A);
constexpr uint16_t kSession = 7;
constexpr uint32_t kChannel = 0x0c0c;
constexpr uint32_t kToken = 0x7070;

uint32_t U32(const Bytes& p, size_t at) {
  return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

// One channel message as text: "SendStart ka=1 ch=.. tok=..", "FileData off=.. n=..", ...
std::string Describe(const Bytes& p) {
  const uint16_t id = static_cast<uint16_t>(p[0] | (p[1] << 8));
  std::ostringstream s;
  switch (id) {
    case FILEMSG_SENDSTART:
    case FILEMSG_RECVSTART:
      s << (id == FILEMSG_SENDSTART ? "SendStart" : "RecvStart") << " ka=" << int(p[2]) << " ch=" << U32(p, 4)
        << " tok=" << U32(p, 8);
      break;
    case FILEMSG_FILESEEK:
      s << "FileSeek ch=" << U32(p, 2) << " off=" << U32(p, 6);
      break;
    case FILEMSG_SENDOK:
      s << "SendOK ch=" << U32(p, 2);
      break;
    case FILEMSG_RECVOK:
      s << "RecvOK ch=" << U32(p, 2);
      break;
    case FILEMSG_FILEDATA:
      s << "FileData off=" << U32(p, 6) << " n=" << U32(p, 10);
      break;
    default:
      s << "? 0x" << std::hex << id;
  }
  return s.str();
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xff);
  return b;
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FileChannelTest : public ::testing::Test {
 protected:
  FileChannelTest() : allocator_(new CMemoryAllocator(nullptr, nullptr)) {
    allocator_->NonDelegatingAddRef();
    allocator_->Init(128, 0x100000, 2);
    processor_.SetSessionManager(&sessions_);
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &FileChannelTest::OnReport);
    notify_.msgId = 201;
    notify_.user = this;
  }
  ~FileChannelTest() override { allocator_->NonDelegatingRelease(); }

  static bool OnReport(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user) {
    auto* self = static_cast<FileChannelTest*>(user);
    EXPECT_EQ(msgId, 201u);
    self->reports_.push_back((event == kChannelReportFinished ? "finished ch=" : "error ch=") +
                             std::to_string(param));
    return true;
  }

  // Every packet sent since the last call, described.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (size_t i = seen_; i < sessions_.packets.size(); ++i) {
      EXPECT_EQ(sessions_.sessions[i], kSession);
      out.push_back(Describe(sessions_.packets[i]));
    }
    seen_ = sessions_.packets.size();
    return out;
  }

  // The bytes of every FileData sent, laid out by offset (later ones win).
  Bytes Reassembled(size_t size) {
    Bytes out(size, 0);
    for (const Bytes& p : sessions_.packets) {
      if (p[0] != 0x25) continue;
      const uint32_t off = U32(p, 6), n = U32(p, 10);
      EXPECT_LE(off + n, size);
      std::copy(p.begin() + 14, p.begin() + 14 + n, out.begin() + off);
    }
    return out;
  }

  void Attach(CFileChannel* channel) { ASSERT_TRUE(channel->Attach(allocator_, &sessions_, &processor_)); }

  testing_support::TempHome home_;
  filetransfer_test::RecordingSessions sessions_;
  CFileMsgProcessor processor_;
  CMemoryAllocator* allocator_;
  WBASE_NOTIFY notify_{};
  std::vector<std::string> reports_;
  size_t seen_ = 0;
};

TEST_F(FileChannelTest, SendChannelSendsTheFileInChunksThenSendOK) {
  struct {
    size_t size;
    std::vector<std::string> data;
  } cases[] = {
      {0, {}},
      {1, {"FileData off=0 n=1"}},
      {49152, {"FileData off=0 n=49152"}},
      {49153, {"FileData off=0 n=49152", "FileData off=49152 n=1"}},
      {100000, {"FileData off=0 n=49152", "FileData off=49152 n=49152", "FileData off=98304 n=1696"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    sessions_.packets.clear();
    sessions_.sessions.clear();
    sessions_.closed.clear();
    seen_ = 0;
    reports_.clear();
    const std::string path = home_.path() + "send-" + std::to_string(c.size);
    const Bytes content = Pattern(c.size);
    WriteFile(path, content);

    CFileSendChannel channel;
    Attach(&channel);
    ASSERT_TRUE(channel.Open(kChannel, kToken, static_cast<uint32_t>(c.size), path.c_str(), true, false, kSession,
                             notify_));
    EXPECT_EQ(channel.State(), FILECHANNEL_OPENED);
    EXPECT_TRUE(channel.OnSessionCreated(kSession));
    EXPECT_EQ(Sent(), std::vector<std::string>({"SendStart ka=0 ch=3084 tok=28784"}));
    EXPECT_EQ(channel.State(), FILECHANNEL_SEEK);

    EXPECT_TRUE(channel.OnSeek(0, kSession));
    std::vector<std::string> expected = c.data;
    expected.push_back("SendOK ch=3084");
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(Reassembled(c.size), content);
    EXPECT_TRUE(reports_.empty());

    EXPECT_TRUE(channel.OnRecvOK(kSession));
    EXPECT_EQ(reports_, std::vector<std::string>({"finished ch=3084"}));
    EXPECT_EQ(sessions_.closed, std::vector<uint16_t>({kSession}));  // no keep-alive
    EXPECT_EQ(channel.SessionId(), 0);
    channel.Close();
    EXPECT_EQ(sessions_.closed.size(), 1u);
  }
}

TEST_F(FileChannelTest, RefusedChunkIsKeptAndSentAgainWhenTheSessionIsReady) {
  const std::string path = home_.path() + "busy";
  const Bytes content = Pattern(100000);
  WriteFile(path, content);
  CFileSendChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 100000, path.c_str(), true, true, kSession, notify_));
  ASSERT_TRUE(channel.OnSessionCreated(kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>({"SendStart ka=1 ch=3084 tok=28784"}));

  sessions_.script = {S_OK, kBusy};
  channel.OnSeek(0, kSession);
  EXPECT_EQ(Sent(), std::vector<std::string>({"FileData off=0 n=49152", "FileData off=49152 n=49152"}));
  const Bytes refused = sessions_.packets.back();
  // Events of other sessions change nothing.
  EXPECT_FALSE(channel.OnSend(kSession + 1));
  EXPECT_TRUE(Sent().empty());

  EXPECT_TRUE(channel.OnSend(kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>(
                        {"FileData off=49152 n=49152", "FileData off=98304 n=1696", "SendOK ch=3084"}));
  EXPECT_EQ(sessions_.packets[sessions_.packets.size() - 3], refused);
  EXPECT_EQ(Reassembled(100000), content);

  ASSERT_TRUE(channel.OnRecvOK(kSession));
  EXPECT_TRUE(sessions_.closed.empty());  // kept alive for the next channel
  EXPECT_EQ(channel.SessionId(), kSession);
  channel.Close();
  EXPECT_TRUE(sessions_.closed.empty());
}

TEST_F(FileChannelTest, SeekDropsAKeptChunkAndReadsFromTheNewOffset) {
  const std::string path = home_.path() + "seek";
  const Bytes content = Pattern(100000);
  WriteFile(path, content);
  CFileSendChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 100000, path.c_str(), true, false, kSession, notify_));
  ASSERT_TRUE(channel.OnSessionCreated(kSession));
  Sent();
  sessions_.script = {kBusy};
  channel.OnSeek(0, kSession);
  EXPECT_EQ(Sent(), std::vector<std::string>({"FileData off=0 n=49152"}));

  channel.OnSeek(60000, kSession);
  EXPECT_EQ(Sent(), std::vector<std::string>({"FileData off=60000 n=40000", "SendOK ch=3084"}));
  const Bytes& last = sessions_.packets[sessions_.packets.size() - 2];
  EXPECT_EQ(Bytes(last.begin() + 14, last.end()), Bytes(content.begin() + 60000, content.end()));
}

TEST_F(FileChannelTest, SendChannelFailures) {
  const std::string shortPath = home_.path() + "short";
  WriteFile(shortPath, Pattern(60000));
  const std::string biggerPath = home_.path() + "bigger";
  WriteFile(biggerPath, Pattern(70000));

  {
    SCOPED_TRACE("file shorter than announced: error 5 after the last chunk");
    CFileSendChannel channel;
    Attach(&channel);
    ASSERT_TRUE(channel.Open(kChannel, kToken, 100000, shortPath.c_str(), true, false, kSession, notify_));
    channel.OnSessionCreated(kSession);
    channel.OnSeek(0, kSession);
    EXPECT_EQ(Sent(), std::vector<std::string>({"SendStart ka=0 ch=3084 tok=28784", "FileData off=0 n=49152",
                                                "FileData off=49152 n=10848"}));
    EXPECT_EQ(channel.ErrorCode(), 5u);
    EXPECT_EQ(channel.State(), FILECHANNEL_FAILED);
    EXPECT_EQ(reports_, std::vector<std::string>({"error ch=3084"}));
  }
  {
    SCOPED_TRACE("file grown past its announced size: only the announced bytes go out");
    reports_.clear();
    CFileSendChannel channel;
    Attach(&channel);
    ASSERT_TRUE(channel.Open(kChannel, kToken, 50000, biggerPath.c_str(), true, false, kSession, notify_));
    channel.OnSessionCreated(kSession);
    channel.OnSeek(0, kSession);
    EXPECT_EQ(Sent(), std::vector<std::string>({"SendStart ka=0 ch=3084 tok=28784", "FileData off=0 n=49152",
                                                "FileData off=49152 n=848", "SendOK ch=3084"}));
    EXPECT_TRUE(reports_.empty());
  }
  {
    SCOPED_TRACE("missing file: error 4 when the session comes up");
    CFileSendChannel channel;
    Attach(&channel);
    ASSERT_TRUE(channel.Open(kChannel, kToken, 10, (home_.path() + "none").c_str(), true, false, kSession, notify_));
    channel.OnSessionCreated(kSession);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(channel.ErrorCode(), 4u);
    EXPECT_EQ(reports_.back(), "error ch=3084");
  }
  {
    SCOPED_TRACE("a failed send: error 3");
    reports_.clear();
    CFileSendChannel channel;
    Attach(&channel);
    ASSERT_TRUE(channel.Open(kChannel, kToken, 60000, shortPath.c_str(), true, false, kSession, notify_));
    channel.OnSessionCreated(kSession);
    sessions_.script = {E_FAIL};
    channel.OnSeek(0, kSession);
    EXPECT_EQ(channel.ErrorCode(), 3u);
    EXPECT_EQ(reports_, std::vector<std::string>({"error ch=3084"}));
  }
  {
    SCOPED_TRACE("session not created: error 2; session closed: error 3 and closed");
    reports_.clear();
    CFileSendChannel a, b;
    Attach(&a);
    Attach(&b);
    ASSERT_TRUE(a.Open(1, kToken, 10, shortPath.c_str(), true, false, kSession, notify_));
    ASSERT_TRUE(b.Open(2, kToken, 10, shortPath.c_str(), true, false, kSession + 1, notify_));
    EXPECT_TRUE(a.OnSessionCreateFailed(kSession));
    EXPECT_FALSE(b.OnSessionClosed(kSession));
    EXPECT_TRUE(b.OnSessionClosed(kSession + 1));
    EXPECT_EQ(a.ErrorCode(), 2u);
    EXPECT_EQ(b.ErrorCode(), 3u);
    EXPECT_EQ(b.SessionId(), 0);
    EXPECT_EQ(sessions_.closed, std::vector<uint16_t>({kSession + 1}));
    EXPECT_EQ(reports_, std::vector<std::string>({"error ch=1", "error ch=2"}));
  }
  {
    SCOPED_TRACE("open refusals");
    CFileSendChannel channel;
    EXPECT_FALSE(channel.Open(1, 2, 3, shortPath.c_str(), false, false, kSession, notify_));
    EXPECT_FALSE(channel.Open(1, 2, 3, nullptr, true, false, kSession, notify_));
    EXPECT_FALSE(channel.Attach(nullptr, &sessions_, &processor_));
  }
}

TEST_F(FileChannelTest, DisconnectedSendChannelWaitsForTheReconnect) {
  const std::string path = home_.path() + "pause";
  WriteFile(path, Pattern(1000));
  CFileSendChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 1000, path.c_str(), true, false, kSession, notify_));
  channel.OnSessionCreated(kSession);
  Sent();
  EXPECT_TRUE(channel.OnSessionDisconnected(kSession));
  channel.OnSeek(0, kSession);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(channel.OnSessionReconnected(kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>({"FileData off=0 n=1000", "SendOK ch=3084"}));
}

TEST_F(FileChannelTest, EmptySubFileIsAnsweredWithStartSeekAndRecvOK) {
  const std::string path = home_.path() + "empty";
  CFileRecvChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 0, path.c_str(), false, true, kSession, notify_));
  EXPECT_TRUE(channel.OnSessionCreated(kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>({"RecvStart ka=1 ch=3084 tok=28784", "FileSeek ch=3084 off=0",
                                              "RecvOK ch=3084"}));
  EXPECT_EQ(reports_, std::vector<std::string>({"finished ch=3084"}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileChannelTest, ReceiveChannelWritesChunksAtItsOffsetAndAsksAgainOtherwise) {
  const std::string path = home_.path() + "recv.bin";
  WriteFile(path, Pattern(5));  // an old file is emptied first
  const Bytes content = Pattern(100);
  CFileRecvChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 100, path.c_str(), false, false, kSession, notify_));
  ASSERT_TRUE(channel.OnSessionCreated(kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>({"RecvStart ka=0 ch=3084 tok=28784", "FileSeek ch=3084 off=0"}));

  EXPECT_TRUE(channel.OnFileData(0, content.data(), 40, kSession));
  EXPECT_TRUE(Sent().empty());
  // Out of order: asks again from what it has, writes nothing.
  EXPECT_TRUE(channel.OnFileData(70, content.data() + 70, 30, kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>({"FileSeek ch=3084 off=40"}));
  // Beyond the sub-file: ignored.
  EXPECT_TRUE(channel.OnFileData(40, content.data() + 40, 61, kSession));
  // Another session's data: not taken.
  EXPECT_FALSE(channel.OnFileData(40, content.data() + 40, 60, kSession + 1));
  // The server says it is done while bytes are missing: ask again.
  EXPECT_TRUE(channel.OnSendOK(kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>({"FileSeek ch=3084 off=40"}));
  EXPECT_EQ(channel.Offset(), 40u);
  EXPECT_TRUE(reports_.empty());

  EXPECT_TRUE(channel.OnFileData(40, content.data() + 40, 60, kSession));
  EXPECT_EQ(Sent(), std::vector<std::string>({"RecvOK ch=3084"}));
  EXPECT_EQ(reports_, std::vector<std::string>({"finished ch=3084"}));
  EXPECT_EQ(ReadFile(path), content);  // complete before it is reported
  // A late repeat changes nothing.
  EXPECT_TRUE(channel.OnFileData(40, content.data() + 40, 60, kSession));
  EXPECT_TRUE(Sent().empty());
  channel.Close();
  EXPECT_EQ(sessions_.closed, std::vector<uint16_t>({kSession}));
  EXPECT_EQ(ReadFile(path), content);
}

bool ChannelFileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST_F(FileChannelTest, ReceiveChannelTakesTheFinalNameOnlyWhenTheFileIsWhole) {
  const std::string path = home_.path() + "whole.bin";
  const Bytes content = Pattern(100);
  CFileRecvChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 100, path.c_str(), false, false, kSession, notify_));
  ASSERT_TRUE(channel.OnSessionCreated(kSession));
  EXPECT_TRUE(channel.OnFileData(0, content.data(), 60, kSession));
  // Part of the file is in: it is not under the final name.
  EXPECT_FALSE(ChannelFileExists(path));
  EXPECT_EQ(ReadFile(PartialPath(path)), Bytes(content.begin(), content.begin() + 60));
  EXPECT_TRUE(channel.OnFileData(60, content.data() + 60, 40, kSession));
  EXPECT_EQ(reports_, std::vector<std::string>({"finished ch=3084"}));
  EXPECT_EQ(ReadFile(path), content);
  EXPECT_FALSE(ChannelFileExists(PartialPath(path)));
  channel.Close();
  EXPECT_EQ(ReadFile(path), content);

  // Closed before the end (the transfer stopped or failed): nothing is left.
  CFileRecvChannel cut;
  Attach(&cut);
  const std::string other = home_.path() + "cut.bin";
  ASSERT_TRUE(cut.Open(kChannel, kToken, 100, other.c_str(), false, false, kSession, notify_));
  ASSERT_TRUE(cut.OnSessionCreated(kSession));
  EXPECT_TRUE(cut.OnFileData(0, content.data(), 60, kSession));
  cut.Close();
  EXPECT_FALSE(ChannelFileExists(other));
  EXPECT_FALSE(ChannelFileExists(PartialPath(other)));
}

long ChannelFullDevice(int, const void*, unsigned long) {
  errno = ENOSPC;
  return -1;
}

TEST_F(FileChannelTest, ReceiveChannelOnAChannelFullDeviceFailsWithError6AndLeavesNoFile) {
  const std::string path = home_.path() + "full.bin";
  const Bytes content = Pattern(100);
  CFileRecvChannel channel;
  Attach(&channel);
  channel.SetWriter(&ChannelFullDevice);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 100, path.c_str(), false, false, kSession, notify_));
  ASSERT_TRUE(channel.OnSessionCreated(kSession));
  EXPECT_TRUE(channel.OnFileData(0, content.data(), 60, kSession));
  EXPECT_EQ(channel.ErrorCode(), 6u);
  EXPECT_EQ(channel.SystemError(), ENOSPC);
  EXPECT_EQ(reports_, std::vector<std::string>({"error ch=3084"}));
  EXPECT_FALSE(ChannelFileExists(path));
  EXPECT_FALSE(ChannelFileExists(PartialPath(path)));
  channel.Close();
}

TEST(FilePartialPathTest, StaysBesideTheFileAndWithinANameLength) {
  EXPECT_EQ(PartialPath("/d/a.txt"), "/d/a.txt.part");
  const std::string longName = std::string(251, 's') + ".pdf";
  const std::string partial = PartialPath("/d/" + longName);
  EXPECT_EQ(partial.rfind("/d/", 0), 0u);
  EXPECT_EQ(partial.size() - 3, 255u);
  EXPECT_EQ(partial.substr(partial.size() - 5), ".part");
  // A name cut inside a UTF-8 character is cut before it instead.
  const std::string wide = std::string(249, 'w') + "\xc3\xa9\xc3\xa9";
  const std::string p2 = PartialPath("/d/" + wide);
  EXPECT_EQ(p2, "/d/" + std::string(249, 'w') + ".part");
}

TEST_F(FileChannelTest, ReceiveChannelRefusesALinkInPlaceOfItsFile) {
  const std::string outside = home_.path() + "outside.txt";
  WriteFile(outside, Pattern(10));
  const std::string folder = home_.path() + "recv/";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The bytes are written at the partial name: a link there is refused.
  ASSERT_EQ(symlink(outside.c_str(), PartialPath(folder + "f.txt").c_str()), 0);
  CFileRecvChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 10, (folder + "f.txt").c_str(), false, false, kSession, notify_));
  channel.OnSessionCreated(kSession);
  EXPECT_EQ(channel.ErrorCode(), 4u);
  EXPECT_EQ(reports_, std::vector<std::string>({"error ch=3084"}));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ReadFile(outside), Pattern(10));
}

TEST_F(FileChannelTest, ReceiveChannelReplacesALinkAtTheFinalNameWithoutWritingThroughIt) {
  const std::string outside = home_.path() + "outside.txt";
  WriteFile(outside, Pattern(10));
  const std::string folder = home_.path() + "recv/";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (folder + "f.txt").c_str()), 0);
  CFileRecvChannel channel;
  Attach(&channel);
  ASSERT_TRUE(channel.Open(kChannel, kToken, 4, (folder + "f.txt").c_str(), false, false, kSession, notify_));
  channel.OnSessionCreated(kSession);
  EXPECT_TRUE(channel.OnFileData(0, reinterpret_cast<const uint8_t*>("abcd"), 4, kSession));
  EXPECT_EQ(reports_, std::vector<std::string>({"finished ch=3084"}));
  struct stat st;
  ASSERT_EQ(lstat((folder + "f.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(folder + "f.txt"), Bytes({'a', 'b', 'c', 'd'}));
  EXPECT_EQ(ReadFile(outside), Pattern(10));
  channel.Close();
}

TEST_F(FileChannelTest, ReceiveChannelOpenRefusalsAndSessionFailures) {
  CFileRecvChannel channel;
  Attach(&channel);
  EXPECT_FALSE(channel.Open(1, 2, 3, nullptr, false, false, kSession, notify_));
  EXPECT_FALSE(channel.Open(1, 2, 3, (home_.path() + "x").c_str(), true, false, kSession, notify_));
  EXPECT_FALSE(channel.Open(1, 2, 3, "no-folder", false, false, kSession, notify_));

  ASSERT_TRUE(channel.Open(1, 2, 3, (home_.path() + "x").c_str(), false, false, kSession, notify_));
  EXPECT_TRUE(channel.OnSessionCreateFailed(kSession));
  EXPECT_EQ(channel.ErrorCode(), 2u);
  channel.Close();
  ASSERT_TRUE(channel.Open(1, 2, 3, (home_.path() + "x").c_str(), false, false, kSession, notify_));
  channel.OnSessionCreated(kSession);
  EXPECT_TRUE(channel.OnSessionClosed(kSession));
  EXPECT_EQ(channel.ErrorCode(), 3u);
  // The first Close closed the failed session; the closed one is closed by the channel.
  EXPECT_EQ(sessions_.closed, std::vector<uint16_t>({kSession, kSession}));
  EXPECT_EQ(channel.SessionId(), 0);
  EXPECT_EQ(reports_, std::vector<std::string>({"error ch=1", "error ch=1"}));
}

}  // namespace
