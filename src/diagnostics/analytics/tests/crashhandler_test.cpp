// The agent as the process's uncaught-exception handler: a child process (this
// test program run again) starts an agent with the handler and lets an
// exception escape a thread; the crash record it leaves in its settings file
// is then posted by the next agent started with the handler, a little after
// its start, from the main loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analytics/agent.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"
#include "transportfixture.h"

extern char** environ;

namespace analytics::test {
namespace {

using platform::UserDefaults;
using platform::Value;

// The child's settings folder (ending with "/"), given by the parent.
constexpr char kCrashChildHomeEnv[] = "KORVANA_AGENT_CRASH_CHILD";
constexpr char kCrashChildDefaults[] = "crash-defaults.json";

// The exception type the child lets escape, so its name can be checked.
struct CrashHandlerChildFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs only as the parent's child: starts an agent with the exception handler
// and throws out of a thread, which ends the process through the handler.
TEST(CrashHandlerChild, DISABLED_ThrowsAnUncaughtException) {
  const char* home = std::getenv(kCrashChildHomeEnv);
  if (home == nullptr) GTEST_SKIP() << "run by AgentCrashHandlerTest only";
  UserDefaults defaults(std::string(home) + kCrashChildDefaults);
  PlatformSecretItems secrets(home);
  DeviceIdentity identity(secrets, std::string(home) + "no-machine-id");
  AnalyticsTransport transport(nullptr);
  platform::NotificationCenter center;
  FeatureModel features(defaults);
  AgentServices services;
  services.transport = &transport;
  services.defaults = &defaults;
  services.notifications = &center;
  services.identity = &identity;
  services.features = &features;
  AnalyticsAgent agent(std::move(services));
  agent.Start("CHILDKEY", 1, "https://127.0.0.1:9/collect", "7.1", AnalyticsAgent::HandleException::kYes);
  std::thread([] { throw CrashHandlerChildFailure("the child's uncaught failure"); }).join();
  ADD_FAILURE() << "the process outlived its uncaught exception";
}

class AgentCrashHandlerTest : public TransportFixture {
 protected:
  void TearDown() override {
    agent_.reset();
    TransportFixture::TearDown();
  }

  // Runs the child and answers its wait status (-1 when it did not end).
  int RunCrashingChild() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("GTEST_", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back(std::string(kCrashChildHomeEnv) + "=" + home_.path());
    std::vector<std::string> args = {"crashchild", "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=CrashHandlerChild.DISABLED_ThrowsAnUncaughtException"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    const bool ended = testing_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                                  std::chrono::milliseconds(60000));
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    return status;
  }

  // An agent on the settings file of the given name (not started).
  AnalyticsAgent& MakeCrashAgent(const std::string& file) {
    defaults_ = std::make_unique<UserDefaults>(home_.path() + file);
    secrets_ = std::make_unique<PlatformSecretItems>(home_.path());
    identity_ = std::make_unique<DeviceIdentity>(*secrets_, home_.path() + "no-machine-id");
    features_ = std::make_unique<FeatureModel>(*defaults_);
    files_ = std::make_unique<ArchiveFileStore>(home_.path() + "caches/Vembri_Log");
    AgentServices services;
    services.transport = transport_.get();
    services.defaults = defaults_.get();
    services.notifications = &center_;
    services.identity = identity_.get();
    services.fileStore = files_.get();
    services.features = features_.get();
    agent_ = std::make_unique<AnalyticsAgent>(std::move(services));
    return *agent_;
  }

  testing_support::TempHome home_;
  platform::NotificationCenter center_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<PlatformSecretItems> secrets_;
  std::unique_ptr<DeviceIdentity> identity_;
  std::unique_ptr<FeatureModel> features_;
  std::unique_ptr<ArchiveFileStore> files_;
  std::unique_ptr<AnalyticsAgent> agent_;
};

TEST_F(AgentCrashHandlerTest, AnUncaughtExceptionIsRecordedAndPostedAtTheNextStart) {
  const int status = RunCrashingChild();
  ASSERT_NE(status, -1) << "the child did not end";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  UserDefaults defaults(home_.path() + kCrashChildDefaults);
  const std::string typeName = "analytics::test::(anonymous namespace)::CrashHandlerChildFailure";
  const auto last = defaults.GetDictionary(kLastCrashExceptionKey);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->at("name"), Value(typeName));
  EXPECT_EQ(last->at("reason"), Value("the child's uncaught failure"));
  const std::string* stack = last->at("callStackSymbols").AsString();
  ASSERT_NE(stack, nullptr);
  EXPECT_NE(stack->find('\n'), std::string::npos) << *stack;
  const auto lastCrash = defaults.GetString(kLastCrashKey);
  ASSERT_TRUE(lastCrash.has_value());
  EXPECT_EQ(lastCrash->rfind("exception:" + typeName + "\nreason:the child's uncaught failure\nstacksInfo:" + *stack +
                                 "\nCHILDKEY\n7.1\n",
                             0),
            0u)
      << *lastCrash;
  AnalyticsArchives archives(defaults);
  ASSERT_EQ(archives.ErrorLogs().size(), 1u);

  // The next start with the handler posts the record a little later.
  peer_.Script("/crash", servers::collector::JsonReply("{\"flag\":1}"));
  const std::terminate_handler before = std::get_terminate();
  AnalyticsAgent& agent = MakeCrashAgent(kCrashChildDefaults);
  UserDefaults& settings = *defaults_;
  ASSERT_TRUE(settings.SetDictionary(kMeetingFrontUrlKey, {{kPostCrashInfoUrlKey, Value(Url("/crash"))}}));
  ASSERT_TRUE(settings.SetString(kLastCrashDownloadUrlKey, "ios/crash/2026-12-17/p.zip"));
  const auto started = std::chrono::steady_clock::now();
  agent.Start("APPKEY", 0, Url("/collect"), "3.0", AnalyticsAgent::HandleException::kYes);
  EXPECT_NE(std::get_terminate(), before);
  EXPECT_TRUE(peer_.PostsTo("/crash").empty());
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !peer_.PostsTo("/crash").empty(); }, 20000));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kCrashPostDelay);
  const auto posts = peer_.PostsTo("/crash");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Member("crashAddress"), typeName);
  EXPECT_EQ(posts[0].Member("crashDesc"), "reason:the child's uncaught failure \nstack information:" + *stack);
  EXPECT_EQ(posts[0].Member("downloadURL"), "ios/crash/2026-12-17/p.zip");
  ASSERT_TRUE(agent.WaitIdle(std::chrono::milliseconds(10000)));
  EXPECT_FALSE(settings.Get(kLastCrashExceptionKey).has_value());
  EXPECT_TRUE(agent.Archives().ErrorLogs().empty());

  // Stopping gives the handler back.
  agent_.reset();
  EXPECT_EQ(std::get_terminate(), before);
}

TEST_F(AgentCrashHandlerTest, WithoutTheHandlerNothingIsInstalledOrPosted) {
  const std::terminate_handler before = std::get_terminate();
  MakeCrashAgent("plain.json");
  UserDefaults& defaults = *defaults_;
  ASSERT_TRUE(defaults.SetDictionary(kMeetingFrontUrlKey, {{kPostCrashInfoUrlKey, Value(Url("/crash"))}}));
  agent_->SetCustomCrashInfo("E", "r", "s");
  agent_->SetLastCrashDownLink("ios/crash/d/p.zip");
  agent_->Start("APPKEY", 0, Url("/collect"), "3.0");
  EXPECT_EQ(std::get_terminate(), before);
  // Past the delay, the loop has run and nothing was posted.
  bool passed = false;
  platform::MainLoop::Main().PostDelayed(static_cast<uint32_t>(kCrashPostDelay.count()) + 500,
                                         [&] { passed = true; });
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return passed; }, 20000));
  ASSERT_TRUE(agent_->WaitIdle(std::chrono::milliseconds(10000)));
  EXPECT_TRUE(peer_.PostsTo("/crash").empty());
  EXPECT_TRUE(defaults.Get(kLastCrashExceptionKey).has_value());
}

}  // namespace
}  // namespace analytics::test
