// The front service as the bridge sees it: the web client's questions, the
// room run information's login records and launch source, and the one
// service of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "bridge/roomruninfo.h"
#include "platform/userdefaults.h"
#include "services/frontadapters.h"
#include "services/frontservice.h"
#include "services/loginrecords.h"
#include "services/shellstandins.h"
#include "testing/temphome.h"

namespace services {
namespace {

// Makes a service over its own defaults and secret folder. The setup record is global and handed
// out by reference, so it is filled before Create and emptied again in TearDown.
class FrontAdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Shell().appDelegate = AppDelegateState{};
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    FrontServiceSetup& setup = NextFrontServiceSetup();
    // Starts from an empty record, so no field set by an earlier test reaches this service.
    setup = FrontServiceSetup{};
    setup.defaults = defaults_.get();
    setup.passwords = SecretStoreLoginPasswords(home_.path() + "secrets/");
    setup.web = bridge::MeetingFrontManager::create();
    setup.publicDefaultHost = "public.korvana.test";
    service_ = MeetingFrontService::Create();
  }
  void TearDown() override {
    // The service goes before the defaults it was given as a plain pointer.
    service_.reset();
    NextFrontServiceSetup() = FrontServiceSetup{};
    Shell().appDelegate = AppDelegateState{};
  }

  testing_support::TempHome home_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<MeetingFrontService> service_;
};

// Each question is asked before and after a change on the same adapter object, so an answer
// remembered from the first call would fail.
TEST_F(FrontAdaptersTest, WebClientQuestionsFollowTheServiceAndTheDelegate) {
  FrontWebClientServices web(service_);
  EXPECT_TRUE(web.bPublicLogin());
  // A server address of one's own moves the service away from the public login.
  service_->updateCurrentServerAddr("10.0.0.1", "1089");
  EXPECT_FALSE(web.bPublicLogin());
  EXPECT_EQ(web.KVPAccessStr(), "");
  service_->KVPAccessStr = "TCP:10.0.0.1:1;";
  EXPECT_EQ(web.KVPAccessStr(), "TCP:10.0.0.1:1;");
  Shell().appDelegate.isLogOut = false;
  Shell().appDelegate.openByLinkMD5 = true;
  EXPECT_FALSE(web.isLogOut());
  EXPECT_TRUE(web.openByLinkMD5());
  // No check is installed yet, and the adapter then answers yes.
  EXPECT_TRUE(web.isEnableInterNet());
  bool allowed = false;
  // The flag is captured by reference, so changing it below changes the answer without installing
  // a new function.
  web.enableInterNet = [&] { return allowed; };
  EXPECT_FALSE(web.isEnableInterNet());
  allowed = true;
  EXPECT_TRUE(web.isEnableInterNet());
  // Without the service the public service is assumed, with no access text.
  service_.reset();
  EXPECT_TRUE(web.bPublicLogin());
  EXPECT_EQ(web.KVPAccessStr(), "");
}

// Both the record in memory and its saved text are checked, since a step changed only in memory
// would be lost at the next start.
TEST_F(FrontAdaptersTest, RoomRunInformationMarksTheCurrentRecord) {
  auto front = std::make_shared<FrontMeetingLoginFront>(service_);
  auto opened = std::make_shared<FrontAppOpenSource>();
  bridge::RoomRunInfo runInfo(front, opened);
  runInfo.writeLoginState();
  EXPECT_EQ(service_->currentInfo()->meetingStep, 2u);
  EXPECT_EQ(service_->meetingStep, 2u);
  // The defaults hold the records as JSON text, so the step is looked for as the literal piece
  // "meetingStep":2.
  EXPECT_NE(defaults_->GetString(kLoginServerInfoKey)->find("\"meetingStep\":2"), std::string::npos);
  runInfo.deleteLoginState();
  // The exact step after deletion is left open; it must be below 2, and the saved text must carry
  // the service's own value.
  EXPECT_LT(service_->currentInfo()->meetingStep, 2u);
  EXPECT_NE(defaults_->GetString(kLoginServerInfoKey)->find("\"meetingStep\":" +
                                                               std::to_string(service_->meetingStep)),
            std::string::npos);
  // The delegate's flags are switched after the adapter was made, so it has to read them at each
  // question.
  Shell().appDelegate.openByApps = true;
  EXPECT_TRUE(opened->openByApps());
  EXPECT_FALSE(opened->openWithUrl());
  Shell().appDelegate.openWithUrl = true;
  Shell().appDelegate.openByLink = true;
  EXPECT_TRUE(opened->openWithUrl());
  EXPECT_TRUE(opened->openByLink());
}

// The folder of the process's service, removed when the program ends.
std::string& FrontInstanceHome() {
  // Allocated and never freed, as an ordinary static string could be destroyed before the exit
  // handler reads it.
  static std::string* path = new std::string();  // kept for the exit handler
  return *path;
}

TEST(FrontServiceInstance, OneServiceUnderConcurrentFirstCalls) {
  // The process's service lives to the program's end: so do its folder and
  // user defaults.
  static testing_support::TempHome* home = new testing_support::TempHome();
  // The initialiser of a static runs once, so the handler is registered once. An exit handler
  // takes no arguments and its lambda can capture nothing, hence the path kept in a function.
  static const int removed = std::atexit([] { testing_support::RemoveTree(FrontInstanceHome()); });
  (void)removed;
  FrontInstanceHome() = home->path();
  static platform::UserDefaults* defaults = new platform::UserDefaults(home->path() + "defaults.json");
  FrontServiceSetup& setup = NextFrontServiceSetup();
  setup = FrontServiceSetup{};
  setup.defaults = defaults;
  setup.passwords = SecretStoreLoginPasswords(home->path() + "secrets/");
  setup.web = bridge::MeetingFrontManager::create();
  // One slot for each thread, so the threads write without a lock; joining them makes the slots
  // safe to read.
  std::vector<MeetingFrontService*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t n = 0; n < seen.size(); ++n)
    threads.emplace_back([&seen, n] { seen[n] = MeetingFrontService::instance().get(); });
  for (std::thread& t : threads) t.join();
  for (MeetingFrontService* p : seen) EXPECT_EQ(p, MeetingFrontService::instance().get());
  // Cleared only after the joins, when the one service has already been made from it.
  NextFrontServiceSetup() = FrontServiceSetup{};
}

}  // namespace
}  // namespace services
