// The update check end to end over loopback: against the conference test
// server's update port, and against a bare TCP peer of the test's own where
// the exact bytes on the wire matter.
#include "conference/clientupdate.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conference/confconfig.h"
#include "conference/msgmgr.h"
#include "servers/conference/confserver.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using servers::conference::UpdateAnswer;
using D = UpdateAnswer::Delivery;

constexpr uint32_t kBoundMs = 30000;  // generous bound for one check's result

struct Outcome {
  enum Kind { kFail, kNotNeed, kNeed } kind;
  int32_t code = 0;  // fail code or force flag
  std::string version;
  std::vector<std::string> urls;
};

class Recorder : public IClientUpdateNotify {
 public:
  void OnCheckUpdateFail(int32_t result) override { calls.push_back({Outcome::kFail, result, {}, {}}); }
  void OnNotNeedUpdate() override { calls.push_back({Outcome::kNotNeed, 0, {}, {}}); }
  void OnNeedUpdate(int32_t force, const std::string& newVersion, const std::vector<std::string>& urls) override {
    calls.push_back({Outcome::kNeed, force, newVersion, urls});
  }
  std::vector<Outcome> calls;
};

std::string Link(uint16_t port) { return "TCP:127.0.0.1:" + std::to_string(port) + ";"; }

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// "UPDT" framing around an XML text; total 0 means the true length.
std::string Frame(const std::string& text, uint32_t total = 0) {
  if (total == 0) total = static_cast<uint32_t>(text.size() + 8);
  return "UPDT" + Le32(total) + text;
}

// The descriptor of this process's socket at the other end of fd's
// connection (the client's, the peer being in the same process), or -1.
int LocalOtherEnd(int fd) {
  sockaddr_in mine{}, theirs{};
  socklen_t len = sizeof(mine);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return -1;
  len = sizeof(theirs);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return -1;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    const int other = std::atoi(e->d_name);
    if (other <= 2 || other == fd || other == dirfd(dir)) continue;
    sockaddr_in a{}, b{};
    socklen_t la = sizeof(a), lb = sizeof(b);
    if (getsockname(other, reinterpret_cast<sockaddr*>(&a), &la) != 0 || la != sizeof(a)) continue;
    if (getpeername(other, reinterpret_cast<sockaddr*>(&b), &lb) != 0 || lb != sizeof(b)) continue;
    if (a.sin_family == AF_INET && a.sin_port == theirs.sin_port && a.sin_addr.s_addr == theirs.sin_addr.s_addr &&
        b.sin_port == mine.sin_port && b.sin_addr.s_addr == mine.sin_addr.s_addr) {
      found = other;
      break;
    }
  }
  closedir(dir);
  return found;
}

// A bare TCP peer on 127.0.0.1: accepts one connection, reads one framed
// request, keeps it, then sends the scripted blocks and leaves the
// connection open until the client closes it or the peer is destroyed.
// Each block goes only once the client has read everything before it, so
// that separate blocks reach the client as separate reads.
class RawPeer {
 public:
  // With hold set, the reply waits for Release() after the request came.
  explicit RawPeer(std::vector<std::string> blocks, bool hold = false)
      : blocks_(std::move(blocks)), released_(!hold) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listen_, 4);
    socklen_t len = sizeof(a);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~RawPeer() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  bool HasRequest() const { return gotRequest_.load(); }
  void Release() {
    {
      std::lock_guard<std::mutex> g(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Valid once HasRequest() holds.
  const std::string& request() const { return request_; }
  // A block the client did not read in time (the test's result then fails).
  bool Stalled() const { return stalled_.load(); }

 private:
  bool Done() {
    std::lock_guard<std::mutex> g(mu_);
    return done_;
  }
  // Waits for fd to become ready for events; false when the peer ends.
  bool WaitReady(int fd, short events) {
    while (!Done()) {
      pollfd p{fd, events, 0};
      const int r = poll(&p, 1, 50);
      if (r > 0) return true;
    }
    return false;
  }
  // Waits until the client's socket holds no unread byte.
  bool WaitClientRead(int clientFd) {
    if (clientFd < 0) return true;  // the client's end is gone: nothing to wait for
    return testing_support::WaitUntil(
        [&] {
          int unread = 0;
          return Done() || ioctl(clientFd, FIONREAD, &unread) != 0 || unread == 0;
        },
        std::chrono::milliseconds(kBoundMs));
  }
  void Run() {
    if (!WaitReady(listen_, POLLIN)) return;
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::string in;
    char buf[4096];
    while (WaitReady(fd, POLLIN)) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (in.size() >= 8) {
        uint32_t total = 0;
        for (int i = 0; i < 4; ++i) total |= static_cast<uint32_t>(static_cast<uint8_t>(in[4 + i])) << (8 * i);
        if (in.size() >= total) break;
      }
    }
    request_ = in;
    gotRequest_ = true;
    {
      std::unique_lock<std::mutex> g(mu_);
      if (!cv_.wait_for(g, std::chrono::milliseconds(kBoundMs), [&] { return released_ || done_; })) {
        stalled_ = true;
      }
    }
    const int clientFd = LocalOtherEnd(fd);
    for (const std::string& b : blocks_) {
      if (Done() || stalled_) break;
      send(fd, b.data(), b.size(), MSG_NOSIGNAL);
      if (!WaitClientRead(clientFd)) stalled_ = true;
    }
    while (WaitReady(fd, POLLIN)) {
      if (recv(fd, buf, sizeof(buf), 0) <= 0) break;
    }
    close(fd);
  }

  std::vector<std::string> blocks_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;      // under mu_
  bool released_;          // under mu_
  std::atomic<bool> gotRequest_{false};
  std::atomic<bool> stalled_{false};
  std::string request_;
};

class ClientUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start());
    mgr_ = new CWSessionManager(nullptr, nullptr);
    mgr_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Mgr()->Start(&factory_, 0));
    hub_ = std::make_unique<MsgMgr>(&loop_);
    SetClientVersion("2.1.3");
    update_ = std::make_unique<ClientUpdate>(factory_.network(), Mgr(), &config_, hub_.get());
  }
  void TearDown() override {
    update_.reset();
    hub_.reset();
    server_.Stop();
    if (mgr_ != nullptr) {
      Mgr()->Stop();
      mgr_->NonDelegatingRelease();
    }
  }

  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr_); }

  void SetClientVersion(const std::string& version) {
    ClientConfig client;
    config_.ReadClientConfig(&client);
    client.Version = version;
    config_.WriteClientConfig(client);
  }

  bool Start(const std::string& link) {
    LoginParam login;
    login.LoginAddrLink = link;
    return update_->StartUpdate(login, NetworkParam{}, &rec_);
  }

  // Pumps the main loop until a result arrives, then once more so that a
  // second (wrong) report would be seen too.
  bool WaitResult(size_t count = 1) {
    const bool got = loop_.RunUntil([&] { return rec_.calls.size() >= count; }, kBoundMs);
    loop_.RunOnce();
    return got;
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* mgr_ = nullptr;
  platform::MainLoop loop_;
  std::unique_ptr<MsgMgr> hub_;
  CConfConfig config_;
  Recorder rec_;
  std::unique_ptr<ClientUpdate> update_;
};

TEST(ClientUpdateVersionTest, ComparesUpToFourNumericPieces) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"2.1.10", "2.1.3", true},      // pieces compare as numbers, not text
      {"2.1.3", "2.1.10", false},
      {"2.1.3", "2.1.3", false},      // equal is not newer
      {"2.0.0.1", "2.0", true},       // missing pieces count as 0
      {"3", "3.0.0.0", false},
      {"2.9", "3.0.0.0", false},
      {"1.2.3.4.9", "1.2.3.4", false},  // a fifth piece is ignored
      {"1.2.3.4", "1.2.3.4.9", false},
      {"1..2", "1.1", true},          // empty pieces are skipped: 1.2 against 1.1
      {"", "0.0.0.0", false},
      {"0.0.0.1", "", true},
      {"10a.2", "10.1", true},        // leading number of each piece
      {"abc", "0", false},
      {"-1", "0", false},             // signed comparison
      {"0", "-1", true},
      {"99999999999", "2147483647", false},  // saturates instead of overflowing
      {"2147483647.1", "2147483647", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.newer, ClientUpdate::IsNewerVersion(c.a, c.b)) << c.a << " vs " << c.b;
  }
}

TEST_F(ClientUpdateTest, ReportsEachAnswerOfTheServer) {
  const std::vector<std::string> urls = {"http://dl.example/a", "http://dl.example/b"};
  struct Case {
    const char* name;
    std::string clientVersion;
    UpdateAnswer answer;
    Outcome::Kind kind;
    int32_t code;
    std::string version;
    std::vector<std::string> urls;
  } cases[] = {
      {"up to date", "3.0.0.0", UpdateAnswer::Optional("3", "2.9", {}), Outcome::kNotNeed, 0, "", {}},
      {"optional", "2.1.3", UpdateAnswer::Optional("2.1.10", "2.1.3", urls), Outcome::kNeed, 0, "2.1.10", urls},
      {"forced", "2.0", UpdateAnswer::Forced("2.5", "2.0.0.1", urls), Outcome::kNeed, 1, "2.5", urls},
      {"failure", "2.1.3", UpdateAnswer::Failure(), Outcome::kFail, 2, "", {}},
      {"split", "2.1.3", [&] {
         UpdateAnswer a = UpdateAnswer::Optional("2.1.10", "2.1.3", urls);
         a.delivery = D::kSplit;
         return a;
       }(), Outcome::kNeed, 0, "2.1.10", urls},
      {"oversized", "2.1.3", [&] {
         UpdateAnswer a = UpdateAnswer::Forced("9", "9", urls);
         a.delivery = D::kOversized;
         return a;
       }(), Outcome::kFail, 2, "", {}},
      {"wrong id", "2.1.3", [&] {
         UpdateAnswer a = UpdateAnswer::Forced("9", "9", urls);
         a.delivery = D::kWrongId;
         return a;
       }(), Outcome::kFail, 2, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_.calls.clear();
    SetClientVersion(c.clientVersion);
    server_.SetUpdateAnswer(c.answer);
    ASSERT_TRUE(Start(server_.AddrLink()));
    ASSERT_TRUE(WaitResult());
    ASSERT_EQ(1u, rec_.calls.size());
    EXPECT_EQ(c.kind, rec_.calls[0].kind);
    EXPECT_EQ(c.code, rec_.calls[0].code);
    if (c.kind == Outcome::kNeed) {
      EXPECT_EQ(c.version, rec_.calls[0].version);
      EXPECT_EQ(c.urls, rec_.calls[0].urls);  // document order
    }
  }
  // Every check reached the server (the failure case closes without an answer).
  EXPECT_EQ(7u, server_.UpdateRequests());
}

TEST_F(ClientUpdateTest, SendsTheProductAndVersionInOneFramedRequest) {
  ClientConfig client;
  config_.ReadClientConfig(&client);
  client.ProductID = "Prod&1";
  client.Version = "2.1.3";
  config_.WriteClientConfig(client);
  const std::string reply = "<cmd id=\"10010\" ver=\"0\"><NewVersion val=\"2.1.3\"/><MinVersion val=\"1\"/></cmd>";
  RawPeer peer({Frame(reply)});
  ASSERT_TRUE(Start(Link(peer.port())));
  ASSERT_TRUE(WaitResult());
  ASSERT_TRUE(peer.HasRequest());
  const std::string text = "<cmd id=\"10000\" ver=\"0\"><ProductID val=\"Prod&amp;1\" /><Version val=\"2.1.3\" /></cmd>";
  // TinyXML's compact (stream) printing, byte for byte, with the
  // little-endian total length at offset 4.
  EXPECT_EQ(Frame(text), peer.request());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNotNeed, rec_.calls[0].kind);
}

TEST_F(ClientUpdateTest, ReadsRepliesOfEveryFramingEdge) {
  const std::string good = "<cmd id=\"10010\"><NewVersion val=\"2.2\"/><MinVersion val=\"1\"/>"
                           "<DownloadURL val=\"u1\"/><DownloadURL/><DownloadURL val=\"u2\"/></cmd>";
  const std::string whole = Frame(good);
  // A reply padded to exactly the 2048-byte buffer.
  std::string padded = good + std::string(2048 - 8 - good.size(), ' ');
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    Outcome::Kind kind;
    int32_t code;
  } cases[] = {
      {"one block", {whole}, Outcome::kNeed, 0},
      {"header cut in two", {whole.substr(0, 3), whole.substr(3, 3), whole.substr(6)}, Outcome::kNeed, 0},
      {"exactly the buffer", {Frame(padded)}, Outcome::kNeed, 0},
      {"declares more than the buffer", {Frame(good, 2049)}, Outcome::kFail, 2},
      {"not xml", {Frame("garbage<<")}, Outcome::kFail, 2},
      {"not a cmd", {Frame("<reply id=\"10010\"/>")}, Outcome::kFail, 2},
      {"no id", {Frame("<cmd><NewVersion val=\"9\"/></cmd>")}, Outcome::kFail, 2},
      {"id beyond 16 bits", {Frame("<cmd id=\"75546\"><NewVersion val=\"9\"/></cmd>")}, Outcome::kFail, 2},
      {"empty text", {Frame("")}, Outcome::kFail, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_.calls.clear();
    RawPeer peer(c.blocks);
    ASSERT_TRUE(Start(Link(peer.port())));
    ASSERT_TRUE(WaitResult());
    EXPECT_FALSE(peer.Stalled());
    ASSERT_EQ(1u, rec_.calls.size());
    EXPECT_EQ(c.kind, rec_.calls[0].kind);
    EXPECT_EQ(c.code, rec_.calls[0].code);
    if (c.kind == Outcome::kNeed) {
      EXPECT_EQ("2.2", rec_.calls[0].version);
      EXPECT_EQ((std::vector<std::string>{"u1", "u2"}), rec_.calls[0].urls);
    }
    update_->Stop();
  }
}

TEST_F(ClientUpdateTest, MissingVersionsKeepThoseOfThePreviousCheck) {
  // First check: MinVersion 3 forces the update of client 2.1.3.
  server_.SetUpdateAnswer(UpdateAnswer::Forced("3.1", "3", {"u"}));
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(1, rec_.calls[0].code);

  // Second reply without MinVersion and NewVersion: the stored ones still
  // decide; the link list is refilled (empty now).
  UpdateAnswer bare = UpdateAnswer::UpToDate("0");
  bare.sendMinVersion = false;
  bare.sendNewVersion = false;
  server_.SetUpdateAnswer(bare);
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(WaitResult(2));
  ASSERT_EQ(2u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNeed, rec_.calls[1].kind);
  EXPECT_EQ(1, rec_.calls[1].code);
  EXPECT_EQ("3.1", rec_.calls[1].version);
  EXPECT_TRUE(rec_.calls[1].urls.empty());
  EXPECT_EQ("3", update_->GetMinVersion());
}

TEST_F(ClientUpdateTest, EmptyMinVersionOnTheFirstCheckNeverForces) {
  UpdateAnswer a = UpdateAnswer::Optional("2.2", "ignored", {});
  a.sendMinVersion = false;
  server_.SetUpdateAnswer(a);
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNeed, rec_.calls[0].kind);
  EXPECT_EQ(0, rec_.calls[0].code);
  EXPECT_EQ("", update_->GetMinVersion());
}

TEST_F(ClientUpdateTest, DeadFirstServerThenLiveOne) {
  const uint16_t dead = servers::sessionhost::FreePort(SOCK_STREAM);
  server_.SetUpdateAnswer(UpdateAnswer::Optional("2.1.10", "2.1.3", {"u"}));
  ASSERT_TRUE(Start(Link(dead) + Link(server_.Port())));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNeed, rec_.calls[0].kind);
  EXPECT_EQ(1u, server_.UpdateRequests());
}

TEST_F(ClientUpdateTest, WrongCommandIdMovesOnToTheNextServer) {
  // First server: a well-formed reply with command id 10011.
  RawPeer wrong({Frame("<cmd id=\"10011\"><NewVersion val=\"9\"/><MinVersion val=\"9\"/></cmd>")});
  server_.SetUpdateAnswer(UpdateAnswer::Optional("2.1.10", "2.1.3", {"u"}));
  ASSERT_TRUE(Start(Link(wrong.port()) + Link(server_.Port())));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_TRUE(wrong.HasRequest());
  // The wrong reply changed nothing: the second server's answer decides.
  EXPECT_EQ(Outcome::kNeed, rec_.calls[0].kind);
  EXPECT_EQ(0, rec_.calls[0].code);
  EXPECT_EQ("2.1.10", rec_.calls[0].version);
  EXPECT_EQ(1u, server_.UpdateRequests());

  // Both servers wrong: the check fails.
  rec_.calls.clear();
  UpdateAnswer wrongToo = UpdateAnswer::UpToDate("1");
  wrongToo.delivery = D::kWrongId;
  server_.SetUpdateAnswer(wrongToo);
  RawPeer wrong2({Frame("<cmd id=\"10011\"/>")});
  ASSERT_TRUE(Start(Link(wrong2.port()) + Link(server_.Port())));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kFail, rec_.calls[0].kind);
  EXPECT_EQ(2, rec_.calls[0].code);
  EXPECT_TRUE(wrong2.HasRequest());
  EXPECT_EQ(2u, server_.UpdateRequests());
}

TEST_F(ClientUpdateTest, NoReachableServerFails) {
  const uint16_t dead = servers::sessionhost::FreePort(SOCK_STREAM);
  const char* links[] = {"", "UDP:127.0.0.1:5000;", nullptr};
  std::string deadLink = Link(dead);
  links[2] = deadLink.c_str();
  // An empty link with no chosen server forms nothing (1); a link without
  // TCP items or with a dead server fails (2).
  const int32_t expected[] = {1, 2, 2};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(links[i]);
    rec_.calls.clear();
    ASSERT_TRUE(Start(links[i]));
    ASSERT_TRUE(WaitResult());
    ASSERT_EQ(1u, rec_.calls.size());
    EXPECT_EQ(Outcome::kFail, rec_.calls[0].kind);
    EXPECT_EQ(expected[i], rec_.calls[0].code);
  }
}

TEST_F(ClientUpdateTest, FormsTheLinkFromTheChosenOrDefaultServers) {
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  NetworkParam net;
  net.SetServerPort = 1;
  net.ServerPort = server_.Port();

  LoginParam chosen;
  chosen.SetServerAddr = 1;
  chosen.LastServerAddr = "127.0.0.1";
  ASSERT_TRUE(update_->StartUpdate(chosen, net, &rec_));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNotNeed, rec_.calls[0].kind);

  ClientConfig client;
  config_.ReadClientConfig(&client);
  client.DefaultServerList = {"", "localhost"};
  config_.WriteClientConfig(client);
  LoginParam defaults;
  ASSERT_TRUE(update_->StartUpdate(defaults, net, &rec_));
  ASSERT_TRUE(WaitResult(2));
  ASSERT_EQ(2u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNotNeed, rec_.calls[1].kind);
  EXPECT_EQ(2u, server_.UpdateRequests());

  // A chosen but empty server address forms no link.
  LoginParam empty;
  empty.SetServerAddr = 1;
  ASSERT_TRUE(update_->StartUpdate(empty, net, &rec_));
  ASSERT_TRUE(WaitResult(3));
  ASSERT_EQ(3u, rec_.calls.size());
  EXPECT_EQ(Outcome::kFail, rec_.calls[2].kind);
  EXPECT_EQ(1, rec_.calls[2].code);
}

TEST(ClientUpdateLinkTest, BuildsItemsWithThePortRule) {
  ClientConfig client;
  client.DefaultServerList = {"127.0.0.1", "", "10.0.0.2"};
  NetworkParam net;
  net.ServerPort = 7000;  // not used while SetServerPort is clear
  LoginParam login;
  EXPECT_TRUE(ClientUpdate::MakeResolvedLink(login, net, client));
  EXPECT_EQ("TCP:127.0.0.1:1089;TCP:10.0.0.2:1089;", login.LoginAddrLink);

  net.SetServerPort = 1;
  login.SetServerAddr = 1;
  login.LastServerAddr = "10.1.2.3";
  EXPECT_TRUE(ClientUpdate::MakeResolvedLink(login, net, client));
  EXPECT_EQ("TCP:10.1.2.3:7000;", login.LoginAddrLink);

  // Far too many servers: the link stops short of 1024 characters, whole
  // items only.
  client.DefaultServerList.assign(100, "192.168.100.200");
  LoginParam many;
  EXPECT_TRUE(ClientUpdate::MakeResolvedLink(many, net, client));
  EXPECT_LE(many.LoginAddrLink.size(), 1024u);
  EXPECT_EQ(';', many.LoginAddrLink.back());

  LoginParam overlong;
  overlong.SetServerAddr = 1;
  overlong.LastServerAddr = std::string(300, 'a');
  EXPECT_FALSE(ClientUpdate::MakeResolvedLink(overlong, net, client));
}

TEST_F(ClientUpdateTest, SilentServerFailsAfterTheReplyTimeout) {
  UpdateAnswer silent = UpdateAnswer::UpToDate("9");
  silent.delivery = D::kSilent;
  server_.SetUpdateAnswer(silent);
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kFail, rec_.calls[0].kind);
  EXPECT_EQ(2, rec_.calls[0].code);
}

TEST_F(ClientUpdateTest, StopDuringACheckReportsNothing) {
  UpdateAnswer silent = UpdateAnswer::UpToDate("9");
  silent.delivery = D::kSilent;
  server_.SetUpdateAnswer(silent);
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return server_.UpdateRequests() == 1; }));
  update_->Stop();
  EXPECT_FALSE(update_->IsRunning());
  // The thread has ended: whatever it could have posted is queued already.
  loop_.RunOnce();
  EXPECT_TRUE(rec_.calls.empty());
  // Stopping again, idle, is harmless.
  update_->Stop();
}

// A listening socket whose accept queue is full and never drained: further
// connects to it neither complete nor fail until the connect time-out.
class StuckListener {
 public:
  StuckListener() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listen_, 0);
    socklen_t len = sizeof(a);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fillers_.push_back(fd);
    }
  }
  ~StuckListener() {
    for (int fd : fillers_) close(fd);
    close(listen_);
  }
  uint16_t port() const { return port_; }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(ClientUpdateTest, StopDuringAConnectEndsTheCheckAtOnce) {
  StuckListener stuck;
  ASSERT_TRUE(Start(Link(stuck.port())));
  // Give the check time to sit in its connect wait.
  loop_.RunFor(300);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    update_->Stop();
    stopped = true;
  });
  // Well below the 15 s connect time-out: the stop must not wait it out.
  const bool quick = testing_support::WaitUntil([&] { return stopped.load(); }, std::chrono::milliseconds(8000));
  stopper.join();
  EXPECT_TRUE(quick);
  loop_.RunOnce();
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(ClientUpdateTest, StopAfterTheResultWasPostedReportsNothing) {
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  ASSERT_TRUE(Start(server_.AddrLink()));
  // The result is on its way to the main thread, not yet delivered.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return loop_.Pending() > 0; }));
  update_->Stop();
  loop_.RunOnce();
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(ClientUpdateTest, SecondStartReplacesARunningCheck) {
  UpdateAnswer silent = UpdateAnswer::UpToDate("9");
  silent.delivery = D::kSilent;
  server_.SetUpdateAnswer(silent);
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return server_.UpdateRequests() == 1; }));
  // The first check is stopped, not waited out: had it run on, its reply
  // time-out would report a failure before the second check's answer.
  server_.SetUpdateAnswer(UpdateAnswer::Forced("3", "3", {"u"}));
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNeed, rec_.calls[0].kind);
  EXPECT_EQ(1, rec_.calls[0].code);
}

TEST_F(ClientUpdateTest, StaleResultOfAReplacedCheckIsNotReported) {
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return loop_.Pending() > 0; }));
  // The first result waits on the main loop while a second check starts.
  server_.SetUpdateAnswer(UpdateAnswer::Forced("3", "3", {"u"}));
  ASSERT_TRUE(Start(server_.AddrLink()));
  ASSERT_TRUE(WaitResult());
  loop_.RunFor(200);  // room for a wrong second report
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNeed, rec_.calls[0].kind);
  EXPECT_EQ(1, rec_.calls[0].code);
}

TEST_F(ClientUpdateTest, ChecksReadTheirOwnCopyOfTheConfiguration) {
  // The reply is held back while the live configuration changes mid-check.
  const std::string reply = "<cmd id=\"10010\"><NewVersion val=\"2.1.4\"/><MinVersion val=\"1\"/></cmd>";
  RawPeer peer({Frame(reply)}, /*hold=*/true);
  ASSERT_TRUE(Start(Link(peer.port())));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return peer.HasRequest(); }));
  SetClientVersion("9.9");  // would make 2.1.4 look old
  peer.Release();
  ASSERT_TRUE(WaitResult());
  ASSERT_EQ(1u, rec_.calls.size());
  EXPECT_EQ(Outcome::kNeed, rec_.calls[0].kind);
  EXPECT_EQ(0, rec_.calls[0].code);
}

TEST_F(ClientUpdateTest, WithoutNotifyNothingIsCalled) {
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  LoginParam login;
  login.LoginAddrLink = server_.AddrLink();
  ASSERT_TRUE(update_->StartUpdate(login, NetworkParam{}, nullptr));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return loop_.Pending() > 0; }));
  loop_.RunOnce();
  EXPECT_TRUE(rec_.calls.empty());
}

}  // namespace
