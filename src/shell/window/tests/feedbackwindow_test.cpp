// The feedback screen in the window program, as the settings before sign-in
// push it: a report sent to pure-ftpd (started here, as root) lands in the
// day folder with the logs, the bar reaches the end, "send success" pops
// the screen and the package files go; with the server gone "send fail"
// comes, the files stay, and "retry" once a server is back sends them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTest>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diaglog/ftpuploader.h"
#include "diaglog/reportxml.h"
#include "platform/documents.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/viewcontroller.h"
#include "pureftpd/pureftpd.h"
#include "screens/settings/feedbacksender.h"
#include "screens/settings/views/feedbackviewcontroller.h"
#include "screens/settings/views/settingscells.h"
#include "screens/signin/views/privateserverviewcontroller.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "services/frontservice.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"
#include "unzip.h"
#include "windowtest_support.h"

namespace {

using settings::views::FeedbackViewController;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

constexpr int kUploadWaitMs = 60000;

std::string FeedbackText(const std::string& key) { return shell::LocalizedStrings::Instance().LocalizedString(key); }

// One entry of a zip archive ("" when it is not there).
std::string FeedbackZipEntry(const std::string& zip, const std::string& name) {
  unzFile file = unzOpen(zip.c_str());
  if (file == nullptr) return "";
  std::string out;
  if (unzLocateFile(file, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(file) == UNZ_OK) {
    char buffer[4096];
    int n = 0;
    while ((n = unzReadCurrentFile(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    unzCloseCurrentFile(file);
  }
  unzClose(file);
  return out;
}

// The archives lying in the documents folder.
std::vector<std::string> FeedbackArchives() {
  std::vector<std::string> zips;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(platform::DocumentsFolder(), ec))
    if (entry.path().extension() == ".zip") zips.push_back(entry.path().string());
  return zips;
}

class FeedbackWindowTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    shell::views::SetTextLookup(FeedbackText);
    // A fresh delegate for these tests; the program's is put back after
    // each, for the suites run after these in one program.
    savedDelegate_ = std::move(shell::AppDelegate::Shared());
    shell::AppDelegate::Shared() = shell::AppDelegate();
    services::SetFrontConfigServices({});
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    PumpEvents();
    // A day of engine logs: the package takes them.
    day_ = diaglog::DayText(std::time(nullptr));
    std::filesystem::create_directories(home_.path() + "log/" + day_);
    engineLog_ = std::string(200000, 'e') + "end of the engine's log";
    ASSERT_TRUE(testing_support::WriteFile(home_.path() + "log/" + day_ + "/engine.log", engineLog_));
  }
  void TearDown() override {
    settings::SetFeedbackReportServer({});
    diaglog::FtpUploader::Shared().stop();
    shell::views::BaseViewController::ClearTopVC();
    ports_.reset();
    PumpEvents();
    window_test_support::EndRoomServices();
    shell::AppDelegate::Shared() = std::move(savedDelegate_);
  }

  void UseServer(const testing_support::PureFtpd& server) {
    diaglog::ReportServer report;
    report.host = server.HostPort();
    report.password = server.options().password;
    report.timeLimitMs = 30000;
    settings::SetFeedbackReportServer(report);
  }

  platform::ui::NavigationController* nav() { return ports_->signInNavigation(); }

  // The settings before sign-in, then the feedback screen as its row opens it.
  std::shared_ptr<FeedbackViewController> OpenFeedback() {
    if (!shell::Router::instance().open(shell::routes::kPushSettings)) return nullptr;
    if (!PumpUntil([&] { return nav()->viewControllers().size() == 2u; })) return nullptr;
    nav()->endTransitions();
    PumpEvents();
    // Before sign-in, on the public service (the private server switched
    // off): the list's feedback row.
    auto list = std::dynamic_pointer_cast<settings::views::SettingsViewController>(nav()->topViewController());
    if (!list || list->prefix() != "before_login") return nullptr;
    settings::views::SettingsCell* row = list->cellOf(settings::SettingsItem::Feedback);
    if (!row) return nullptr;
    QTest::mouseClick(row, Qt::LeftButton);
    if (!PumpUntil([&] { return nav()->viewControllers().size() == 3u; })) return nullptr;
    nav()->endTransitions();
    PumpEvents();
    auto screen = std::dynamic_pointer_cast<FeedbackViewController>(nav()->topViewController());
    if (!screen || screen->prefix() != "before_login") return nullptr;
    return screen;
  }
  void Write(FeedbackViewController& screen, const QString& report) {
    screen.tv_feedback->textView->setFocus();
    QTest::keyClicks(screen.tv_feedback->textView, report);
    PumpEvents();
  }
  std::shared_ptr<platform::ui::AlertController> WaitAlert() {
    std::shared_ptr<platform::ui::AlertController> alert;
    PumpUntil(
        [&] {
          alert = std::dynamic_pointer_cast<platform::ui::AlertController>(nav()->presentedViewController());
          return alert != nullptr;
        },
        kUploadWaitMs);
    return alert;
  }
  void WaitAlertGone() { ASSERT_TRUE(PumpUntil([&] { return nav()->presentedViewController() == nullptr; })); }

  testing_support::TempHome home_;
  shell::AppDelegate savedDelegate_;
  shell::window::WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
  std::string day_, engineLog_;
};

TEST_F(FeedbackWindowTest, AReportReachesTheServerAndThePackageGoes) {
  testing_support::PureFtpd server;
  ASSERT_TRUE(server.StartAndGreet());
  UseServer(server);
  auto screen = OpenFeedback();
  ASSERT_TRUE(screen);
  EXPECT_EQ(nav()->topViewController(), screen);
  Write(*screen, "The shared screen stays black");
  ASSERT_TRUE(screen->sendBtn->isEnabled());
  QTest::mouseClick(screen->sendBtn, Qt::LeftButton);
  // The overlay covers the window while the package goes.
  ASSERT_TRUE(screen->logUpdateProgressView());
  EXPECT_EQ(screen->logUpdateProgressView()->geometry(), ports_->window()->rect());
  auto alert = WaitAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), FeedbackText("send success"));
  EXPECT_FALSE(screen->logUpdateProgressView());
  EXPECT_DOUBLE_EQ(screen->lastProgress(), 1.0);

  // In ios/manual/<day>/ under the archive's own name, with the report and
  // the logs as they were.
  const std::string folder = server.root() + "/ios/manual/" + day_;
  std::vector<std::string> sent;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) sent.push_back(entry.path().string());
  ASSERT_EQ(sent.size(), 1u);
  const std::string name = std::filesystem::path(sent[0]).filename().string();
  EXPECT_EQ(name.size(), std::string("yyyy-MM-dd-HH-mm-ss-{12345678}.zip").size()) << name;
  EXPECT_EQ(name.rfind(day_, 0), 0u) << name;
  EXPECT_EQ(FeedbackZipEntry(sent[0], "log/" + day_ + "/engine.log"), engineLog_);
  const std::string report = FeedbackZipEntry(sent[0], "Report.xml");
  EXPECT_NE(report.find("The shared screen stays black"), std::string::npos) << report;
  // Sent: the archive and the package folder are gone.
  EXPECT_TRUE(FeedbackArchives().empty());
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "logDoc"));

  // "Ok" pops the screen back to the settings.
  alert->trigger(0);
  WaitAlertGone();
  ASSERT_TRUE(PumpUntil([&] { return nav()->viewControllers().size() == 2u; }));
  EXPECT_NE(nav()->topViewController(), screen);
}

TEST_F(FeedbackWindowTest, AStoppedServerFailsAndRetrySendsOnceOneIsBack) {
  auto gone = std::make_unique<testing_support::PureFtpd>();
  ASSERT_TRUE(gone->StartAndGreet());
  UseServer(*gone);
  gone.reset();
  auto screen = OpenFeedback();
  ASSERT_TRUE(screen);
  Write(*screen, "Calls drop after a minute");
  QTest::mouseClick(screen->sendBtn, Qt::LeftButton);
  auto alert = WaitAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), FeedbackText("send fail"));
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[1].title, FeedbackText("retry"));
  EXPECT_FALSE(screen->logUpdateProgressView());
  // The package stays for the retry.
  EXPECT_EQ(FeedbackArchives().size(), 1u);
  EXPECT_TRUE(testing_support::PathExists(home_.path() + "logDoc/Report.xml"));

  testing_support::PureFtpd back;
  ASSERT_TRUE(back.StartAndGreet());
  UseServer(back);
  alert->trigger(1);
  WaitAlertGone();
  auto success = WaitAlert();
  ASSERT_TRUE(success);
  EXPECT_EQ(success->message(), FeedbackText("send success"));
  std::vector<std::string> sent;
  for (const auto& entry : std::filesystem::directory_iterator(back.root() + "/ios/manual/" + day_))
    sent.push_back(entry.path().string());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FeedbackZipEntry(sent[0], "log/" + day_ + "/engine.log"), engineLog_);
  // Both archives, the failed one too, and the package are gone.
  EXPECT_TRUE(FeedbackArchives().empty());
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "logDoc"));
  success->trigger(0);
  WaitAlertGone();
}

TEST_F(FeedbackWindowTest, AnUploaderBusyWithACrashPackageFailsTheSendWithRetry) {
  testing_support::PureFtpdOptions slow;
  slow.uploadKBps = 8;
  testing_support::PureFtpd server(slow);
  ASSERT_TRUE(server.StartAndGreet());
  UseServer(server);
  // A crash package on its way holds the shared uploader.
  diaglog::FtpUploader& uploader = diaglog::FtpUploader::Shared();
  uploader.setUserName(slow.user);
  uploader.setUserPwd(slow.password);
  const std::string crash = home_.path() + "crash.zip";
  ASSERT_TRUE(testing_support::WriteFile(crash, std::string(2000000, 'c')));
  bool crashEnded = false;
  uploader.setFinishCallback([&](bool) { crashEnded = true; });
  uploader.startSendFile(server.HostPort() + "/", crash);
  ASSERT_TRUE(uploader.isSending());

  auto screen = OpenFeedback();
  ASSERT_TRUE(screen);
  Write(*screen, "busy");
  QTest::mouseClick(screen->sendBtn, Qt::LeftButton);
  auto alert = WaitAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), FeedbackText("send fail"));
  EXPECT_EQ(alert->actions()[1].title, FeedbackText("retry"));
  // The crash package goes on.
  EXPECT_TRUE(uploader.isSending());
  EXPECT_FALSE(crashEnded);
  uploader.stop();
  alert->trigger(0);
  WaitAlertGone();
}

}  // namespace

namespace {

// The demo signs in by a private server's link: the sign-in settings show no
// feedback row. Switching the private server off on its screen brings the
// row back, and a report goes out from it.
TEST_F(FeedbackWindowTest, APrivateServersLinkHidesFeedbackUntilThePrivateServerIsOff) {
  testing_support::PureFtpd server;
  ASSERT_TRUE(server.StartAndGreet());
  UseServer(server);
  services::MeetingFrontService::instance()->insertURLLoginInfoWithDic(
      {{"svrAddress", "127.0.0.1"}, {"svrPort", "1089"}, {"nickName", "Ann"}, {"userType", "2"}},
      services::LoginServerInfo::kPrivate);
  ASSERT_FALSE(services::MeetingFrontService::instance()->bPublicLogin());
  ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushSettings));
  ASSERT_TRUE(PumpUntil([&] { return nav()->viewControllers().size() == 2u; }));
  nav()->endTransitions();
  PumpEvents();
  auto list = std::dynamic_pointer_cast<settings::views::SettingsViewController>(nav()->topViewController());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->cellOf(settings::SettingsItem::Feedback), nullptr);

  // The private server's screen: its switch off, then back.
  settings::views::SettingsCell* privateRow = list->cellOf(settings::SettingsItem::PrivateServer);
  ASSERT_TRUE(privateRow);
  QTest::mouseClick(privateRow, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return nav()->viewControllers().size() == 3u; }));
  nav()->endTransitions();
  PumpEvents();
  auto privateServer = std::dynamic_pointer_cast<signin::views::PrivateServerViewController>(nav()->topViewController());
  ASSERT_TRUE(privateServer);
  ASSERT_TRUE(privateServer->serverSwitch->isChecked());
  QTest::mouseClick(privateServer->serverSwitch, Qt::LeftButton);
  EXPECT_FALSE(privateServer->serverSwitch->isChecked());
  QTest::mouseClick(nav()->navigationBar()->backButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return nav()->topViewController() == list; }));
  nav()->endTransitions();
  PumpEvents();
  EXPECT_TRUE(services::MeetingFrontService::instance()->bPublicLogin());

  ASSERT_TRUE(PumpUntil([&] { return list->cellOf(settings::SettingsItem::Feedback) != nullptr; }));
  QTest::mouseClick(list->cellOf(settings::SettingsItem::Feedback), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return nav()->viewControllers().size() == 3u; }));
  nav()->endTransitions();
  PumpEvents();
  auto screen = std::dynamic_pointer_cast<FeedbackViewController>(nav()->topViewController());
  ASSERT_TRUE(screen);
  Write(*screen, "Sent once the private server was off");
  QTest::mouseClick(screen->sendBtn, Qt::LeftButton);
  auto alert = WaitAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), FeedbackText("send success"));
  EXPECT_TRUE(testing_support::PathExists(server.root() + "/ios/manual/" + day_));
  alert->trigger(0);
  WaitAlertGone();
}

}  // namespace
