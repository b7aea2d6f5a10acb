// The entrance configuration against the loopback conference server (its
// entrance role), a refusing port and a silent one; the time-out on a fake
// timer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "featuresfixture.h"
#include "platform/namedtimers.h"
#include "services/errors.h"

namespace services_config_test {
namespace {

// A port of 127.0.0.1 that takes connections and never says a word.
class EntranceSilentPort {
 public:
  EntranceSilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~EntranceSilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string AddrLink() const { return "tcp:127.0.0.1:" + std::to_string(port_) + ";"; }
  bool ok() const { return port_ != 0; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

constexpr char kEntranceRefusingLink[] = "tcp:127.0.0.1:1;";

class EntranceConfigTest : public FrontConfigFixture {
 protected:
  // Subscribes on the main loop as the sign-in screens do and pumps until the
  // signal ends or pred holds.
  std::shared_ptr<ConfigOutcome<Unit>> Start(Disposable* keep) {
    auto out = std::make_shared<ConfigOutcome<Unit>>();
    *keep = service_->requestEntranceConfig().Subscribe([](const Unit&) {},
                                                        [out](const Error& e) { out->error = e; },
                                                        [out] { out->completed = true; });
    return out;
  }
  bool PumpUntil(const std::function<bool()>& pred) { return platform::MainLoop::Main().RunUntil(pred, kConfigWaitMs); }
};

TEST_F(EntranceConfigTest, PublicReplySetsTheTypeByTheRecordAndSeedsTheCentres) {
  struct Case {
    bool defaultServer;
    uint64_t type;
  } cases[] = {{true, LoginServerInfo::kPublicDefault}, {false, LoginServerInfo::kPublicSetAddress}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultServer);
    UseRecord(LoginServerInfo::kPrivate);
    service_->loginInfoArray.back().bDefServer = c.defaultServer;
    // The reply of the case before saved the records into the login cache.
    SetLoginCache(2, confServer_.AddrLink());
    Disposable keep;
    auto out = Start(&keep);
    // The time-out is armed for the one address.
    EXPECT_EQ(std::vector<uint32_t>{15000}, timers_->Delays());
    EXPECT_EQ(std::vector<std::string>{"EntranceConfigTimer"}, timers_->Names());
    ASSERT_TRUE(PumpUntil([&] { return out->Ended(); }));
    EXPECT_TRUE(out->completed);
    EXPECT_EQ(c.type, service_->currentInfo()->serverType);
    // Every piece of the ";"-joined text, the empty last one included.
    EXPECT_EQ((std::vector<std::string>{collector_.BaseUrl(), "https://127.0.0.1:1/unused", ""}),
              service_->analyticsServerArr);
    EXPECT_TRUE(timers_->Delays().empty());
  }
}

TEST_F(EntranceConfigTest, AnyOtherPlatformTypeMakesThePrivateType) {
  servers::conference::ConfServer other{&factory_};
  servers::conference::ConfServer::Options options;
  options.platformType = "";
  options.configCenterAddr = "";
  ASSERT_TRUE(other.Start(options));
  SetLoginCache(2, other.AddrLink());
  UseRecord(LoginServerInfo::kPublicDefault);
  ConfigOutcome<Unit> out = RunOnMainLoop(service_->requestEntranceConfig());
  EXPECT_TRUE(out.completed);
  EXPECT_EQ(LoginServerInfo::kPrivate, service_->currentInfo()->serverType);
  // An empty address text: one empty configuration-centre address.
  EXPECT_EQ(std::vector<std::string>{""}, service_->analyticsServerArr);
  other.Stop();
}

// Failures: a refusing login server and a stopped session layer report
// that no session could be made; a silent one ends by the time-out. Both
// fail with 666, public and private alike (the sign-in and the join would
// only wait on the same server again), saying which of the two it was;
// the centres are emptied either way.
TEST_F(EntranceConfigTest, AnUnreachableLoginServerIs666SayingWhyForEveryLogin) {
  EntranceSilentPort silent;
  ASSERT_TRUE(silent.ok());
  enum class Peer { kRefusing, kSilent, kNoSessions };
  for (Peer peer : {Peer::kRefusing, Peer::kSilent, Peer::kNoSessions}) {
    for (uint64_t type : {LoginServerInfo::kPublicDefault, LoginServerInfo::kPrivate}) {
      SCOPED_TRACE(static_cast<int>(peer) * 10 + static_cast<int>(type));
      SetLoginCache(2, peer == Peer::kSilent ? silent.AddrLink() : kEntranceRefusingLink);
      if (peer == Peer::kNoSessions) Sessions()->Stop();
      UseRecord(type);
      service_->analyticsServerArr = {"left over"};
      Disposable keep;
      auto out = Start(&keep);
      if (peer == Peer::kSilent) {
        // Nothing comes: only the time-out ends it.
        platform::MainLoop::Main().RunFor(300);
        EXPECT_FALSE(out->Ended());
        ASSERT_EQ(std::vector<uint32_t>{15000}, timers_->Delays());
        timers_->FireAll();
      }
      ASSERT_TRUE(PumpUntil([&] { return out->Ended(); }));
      ASSERT_TRUE(out->error.has_value());
      EXPECT_EQ((Error{services::kServerUnreachableDomain, 666,
                       peer == Peer::kSilent ? "ServerNoAnswerMsg" : "ServerRefusedMsg", 0}),
                *out->error);
      EXPECT_TRUE(services::IsServerUnreachable(*out->error));
      EXPECT_TRUE(service_->analyticsServerArr.empty());
      EXPECT_TRUE(timers_->Delays().empty());
      if (peer == Peer::kNoSessions) ASSERT_EQ(S_OK, Sessions()->Start(&factory_, 0));
    }
  }
}

TEST_F(EntranceConfigTest, AUrlLoginTriesEachAddressThenFailsOnTheLast) {
  SetLoginCache(2, kEntranceRefusingLink);
  UseRecord(LoginServerInfo::kPublicDefault);
  service_->loginInfoArray.back().bLoginByURL = true;
  service_->bLoginByURL = true;
  // Each retry goes where the moved record points (the service saves it
  // into the login cache): three refusing loopback ports.
  service_->addressList = {"127.0.0.1", "127.0.0.1", "127.0.0.1"};
  service_->portList = {"1", "2", "3"};
  service_->addressIndex = 0;
  Disposable keep;
  auto out = Start(&keep);
  // Three addresses: 45 s in all.
  EXPECT_EQ(std::vector<uint32_t>{45000}, timers_->Delays());
  ASSERT_TRUE(PumpUntil([&] { return out->Ended(); }));
  ASSERT_TRUE(out->error.has_value());
  EXPECT_EQ(666, out->error->code);
  EXPECT_EQ(2, service_->addressIndex);
  EXPECT_EQ("127.0.0.1", service_->currentInfo()->address);
  EXPECT_EQ("3", service_->currentInfo()->port);
}

TEST_F(EntranceConfigTest, AUrlLoginWithoutAddressesDoesNotRetry) {
  SetLoginCache(2, kEntranceRefusingLink);
  UseRecord(LoginServerInfo::kPublicDefault);
  service_->loginInfoArray.back().bLoginByURL = true;
  service_->bLoginByURL = true;
  ConfigOutcome<Unit> out = RunOnMainLoop(service_->requestEntranceConfig());
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(0, service_->addressIndex);
  EXPECT_EQ("127.0.0.1", service_->currentInfo()->address);
}

// The time-out of a URL login still retrying: the failure ends the
// subscription and no retry runs after it.
TEST_F(EntranceConfigTest, TheTimeOutEndsAUrlLoginWithoutALateRetry) {
  EntranceSilentPort silent;
  ASSERT_TRUE(silent.ok());
  SetLoginCache(2, silent.AddrLink());
  UseRecord(LoginServerInfo::kPublicDefault);
  service_->loginInfoArray.back().bLoginByURL = true;
  service_->bLoginByURL = true;
  service_->addressList = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
  service_->portList = {"1", "2", "3", "4"};
  Disposable keep;
  auto out = Start(&keep);
  ASSERT_EQ(std::vector<uint32_t>{60000}, timers_->Delays());
  timers_->FireAll();
  ASSERT_TRUE(out->error.has_value());
  EXPECT_EQ(666, out->error->code);
  Drain();
  EXPECT_EQ(0, service_->addressIndex);
  EXPECT_EQ("127.0.0.1", service_->currentInfo()->address);
}

// Disposing the subscription ends the request and the timer: the answer of
// a later request reaches only its own subscriber.
TEST_F(EntranceConfigTest, DisposingEndsTheRequestAndTheTimer) {
  UseRecord(LoginServerInfo::kPrivate);
  Disposable keep;
  auto first = Start(&keep);
  keep.Dispose();
  EXPECT_TRUE(timers_->Delays().empty());
  // The later request's own end reaches it alone.
  ConfigOutcome<Unit> second = RunOnMainLoop(service_->requestEntranceConfig());
  EXPECT_TRUE(second.completed || second.error.has_value());
  Drain();
  EXPECT_FALSE(first->Ended());
}

// The one named timer: a later subscription re-arms it for itself, and the
// earlier one ending leaves it armed, so the later one still times out.
TEST_F(EntranceConfigTest, AnEarlierSubscriptionsEndLeavesTheLaterOnesTimer) {
  EntranceSilentPort silent;
  ASSERT_TRUE(silent.ok());
  SetLoginCache(2, silent.AddrLink());
  UseRecord(LoginServerInfo::kPublicDefault);
  Disposable keepFirst, keepSecond;
  auto first = Start(&keepFirst);
  auto second = Start(&keepSecond);
  keepFirst.Dispose();
  ASSERT_EQ(std::vector<std::string>{"EntranceConfigTimer"}, timers_->Names());
  timers_->FireAll();
  ASSERT_TRUE(second->error.has_value());
  EXPECT_EQ(666, second->error->code);
  EXPECT_FALSE(first->Ended());
}

TEST(EntranceMainLoopTimers, SchedulingANameAgainReplacesItsTimer) {
  MainLoopNamedTimers timers;
  std::vector<std::string> fired;
  timers.Schedule("t", 1, [&] { fired.push_back("first"); });
  timers.Schedule("t", 1, [&] { fired.push_back("second"); });
  timers.Schedule("u", 1, [&] { fired.push_back("other"); });
  timers.Cancel("u");
  timers.Schedule("v", 1, [&] { fired.push_back("last"); });
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return fired.size() >= 2; }, kConfigWaitMs));
  EXPECT_EQ((std::vector<std::string>{"second", "last"}), fired);
  // They are the shell's shared timers: armed there until they fire or are
  // cancelled, and cancelled with their owner.
  EXPECT_FALSE(platform::NamedTimers::Shared().Exists("t"));
  {
    MainLoopNamedTimers owner;
    owner.Schedule("EntranceTimersOwnerGoes", 60000, [] {});
    EXPECT_TRUE(platform::NamedTimers::Shared().Exists("EntranceTimersOwnerGoes"));
  }
  EXPECT_FALSE(platform::NamedTimers::Shared().Exists("EntranceTimersOwnerGoes"));
}

}  // namespace
}  // namespace services_config_test
