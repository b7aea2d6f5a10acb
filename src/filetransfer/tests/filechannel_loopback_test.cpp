// Channels over our own session layer on 127.0.0.1, against a peer that
// speaks the file server's side of a channel with bytes written by hand:
// a sub-file is sent to it and one is received from it, whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/filechannel.h"
#include "filetransfer/filemsgprocessor.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/channelrunner.h"
#include "testing/servicefactory.h"
#include "servers/sessionhost/sessionhost.h"
#include "testing/temphome.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kAppId = 0x5a01;
constexpr uint32_t kChannel = 0x31;
constexpr uint32_t kToken = 0x4242;

void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 300) & 0xff);
  return b;
}

// The file server's side of one channel.
class ChannelPeer {
 public:
  explicit ChannelPeer(IComponentFactory* factory)
      : host_(factory, lock_,
              servers::sessionhost::SessionHost::Handlers{
                  [](uint16_t) {}, [this](uint16_t id, const uint8_t* d, uint32_t n) { OnData(id, d, n); },
                  [](uint16_t) {}}) {}
  ~ChannelPeer() { host_.Stop([] {}, [] {}); }

  bool Start() {
    servers::sessionhost::SessionHost::Listens listens;
    return host_.Start(kAppId, 0, listens, [] {});
  }
  std::string Link() const { return "TCP:127.0.0.1:" + std::to_string(host_.TcpPort()) + ";"; }
  void SetContent(const Bytes& content) {
    std::lock_guard<std::mutex> g(lock_);
    content_ = content;
  }
  Bytes Received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  std::vector<std::string> Heard() {
    std::lock_guard<std::mutex> g(lock_);
    return heard_;
  }

 private:
  // Runs with lock_ held.
  void OnData(uint16_t id, const uint8_t* d, uint32_t n) {
    if (n < 2) return;
    const uint16_t msg = static_cast<uint16_t>(d[0] | (d[1] << 8));
    Bytes reply;
    switch (msg) {
      case 0x1420:  // SendStart: read from the start
        heard_.push_back("SendStart ka=" + std::to_string(d[2]) + " ch=" + std::to_string(Get32(d + 4)) +
                         " tok=" + std::to_string(Get32(d + 8)));
        Put16(&reply, 0x1422);
        Put32(&reply, Get32(d + 4));
        Put32(&reply, 0);
        host_.Send(id, reply.data(), static_cast<uint32_t>(reply.size()));
        break;
      case 0x1425: {  // FileData
        const uint32_t off = Get32(d + 6), len = Get32(d + 10);
        if (off == received_.size() && 14 + len == n) received_.insert(received_.end(), d + 14, d + n);
        break;
      }
      case 0x1423:  // SendOK: all came
        heard_.push_back("SendOK");
        Put16(&reply, 0x1424);
        Put32(&reply, Get32(d + 2));
        host_.Send(id, reply.data(), static_cast<uint32_t>(reply.size()));
        break;
      case 0x1421:
        heard_.push_back("RecvStart ka=" + std::to_string(d[2]) + " ch=" + std::to_string(Get32(d + 4)) +
                         " tok=" + std::to_string(Get32(d + 8)));
        break;
      case 0x1422: {  // FileSeek: send everything from there, then SendOK
        const uint32_t channel = Get32(d + 2);
        uint32_t off = Get32(d + 6);
        heard_.push_back("FileSeek off=" + std::to_string(off));
        while (off < content_.size()) {
          const uint32_t len = std::min<uint32_t>(kFileChunkSize, static_cast<uint32_t>(content_.size()) - off);
          Bytes chunk;
          Put16(&chunk, 0x1425);
          Put32(&chunk, channel);
          Put32(&chunk, off);
          Put32(&chunk, len);
          chunk.insert(chunk.end(), content_.begin() + off, content_.begin() + off + len);
          host_.Send(id, chunk.data(), static_cast<uint32_t>(chunk.size()));
          off += len;
        }
        Put16(&reply, 0x1423);
        Put32(&reply, channel);
        host_.Send(id, reply.data(), static_cast<uint32_t>(reply.size()));
        break;
      }
      case 0x1424:
        heard_.push_back("RecvOK");
        break;
      default:
        heard_.push_back("?");
    }
  }

  std::mutex lock_;
  servers::sessionhost::SessionHost host_;
  Bytes content_;
  Bytes received_;
  std::vector<std::string> heard_;
};

class FileChannelLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(peer_.Start());
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager*>(sm_)->Start(&factory_, 0));
    ASSERT_EQ(S_OK, factory_.QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&allocator_)));
    runner_.SetServices(static_cast<ISessionManager*>(sm_), allocator_);
  }
  void TearDown() override {
    if (sm_ != nullptr) {
      runner_.CloseSession();
      static_cast<ISessionManager*>(sm_)->Stop();
      sm_->NonDelegatingRelease();
    }
    if (allocator_ != nullptr) allocator_->Release();
  }

  // Runs channel on a session of its own until it reported its outcome.
  uint32_t Run(CFileChannel* channel, bool send, const std::string& path, uint32_t size) {
    return runner_.Run(channel, peer_.Link(), kAppId, send, path, size, kChannel, kToken);
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  ChannelPeer peer_{&factory_};
  CWSessionManager* sm_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  testing_support::ChannelRunner runner_;
};

TEST_F(FileChannelLoopbackTest, ASubFileIsSentWhole) {
  const Bytes content = Pattern(100000);
  const std::string path = home_.path() + "out.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
  CFileSendChannel channel;
  EXPECT_EQ(Run(&channel, true, path, 100000), kChannelReportFinished);
  EXPECT_EQ(channel.State(), FILECHANNEL_DONE);
  EXPECT_EQ(peer_.Received(), content);
  EXPECT_EQ(peer_.Heard(), std::vector<std::string>({"SendStart ka=0 ch=49 tok=16962", "SendOK"}));
  channel.Close();
}

TEST_F(FileChannelLoopbackTest, ASubFileIsReceivedWhole) {
  const Bytes content = Pattern(120000);
  peer_.SetContent(content);
  const std::string path = home_.path() + "in.bin";
  CFileRecvChannel channel;
  EXPECT_EQ(Run(&channel, false, path, 120000), kChannelReportFinished);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), content);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return peer_.Heard().size() == 3; }));
  EXPECT_EQ(peer_.Heard(), std::vector<std::string>({"RecvStart ka=0 ch=49 tok=16962", "FileSeek off=0", "RecvOK"}));
  channel.Close();
}

}  // namespace
