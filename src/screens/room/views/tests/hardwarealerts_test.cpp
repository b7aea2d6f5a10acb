// The meeting screen over the desktop's microphone and camera check: the
// check starts when the room loads, a refusal of the sound server or the
// camera nodes brings the room's alert, and its Cancel keeps later meetings
// of this version from asking at all.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "meetingmainfixture.h"
#include "screens/room/meetingmainflow.h"
#include "services/hardwareaccess.h"
#include "shell/globalmethods.h"
#include "shell/views/basescreens.h"

namespace hardware_alerts_test {

using services::DeviceAccess;
using services::SystemHardwareManager;

class HardwareAlertsTest : public room_views_test::MeetingMainFixture {
 protected:
  HardwareAlertsTest() : MeetingMainFixture("hardwarealerts.json") {}

  void TearDown() override {
    Close();
    // The managers' workers end before the defaults they read.
    managers_.clear();
    MeetingMainFixture::TearDown();
  }

  // A meeting whose manager answers with the fakes below.
  void Enter() {
    SystemHardwareManager::Options o;
    o.microphone = [this] {
      ++microphoneAsked_;
      return microphone_.load();
    };
    o.camera = [this] {
      ++cameraAsked_;
      return camera_.load();
    };
    o.dismissedVersion = [this] { return defaults_.GetString(room::MeetingMainFlow::kShouldTipAccessKey); };
    o.appVersion = [] { return shell::GlobalMethods::Shared().productVersion(); };
    managers_.push_back(std::make_shared<SystemHardwareManager>(o));
    room::views::MeetingMainLinks links = CommonLinks();
    links.sendAudio = [](room::MicrophoneAction) {};
    links.hardware = managers_.back();
    ASSERT_NO_FATAL_FAILURE(OpenWindow(375, 667));
    model_ = room::MeetingMainViewModel::Make();
    screen_ = std::make_shared<room::views::MeetingMainViewController>(model_, std::move(links));
    nav_->pushViewController(screen_, false);
    testing_support::PumpEvents();
  }
  QPushButton* VisibleButton(const std::string& key) {
    const QString text = QString::fromStdString(shell::views::LocalizedText(key));
    for (auto* b : window_->findChildren<QPushButton*>())
      if (b->isVisible() && b->text() == text) return b;
    return nullptr;
  }
  bool TitleShown(const std::string& key) {
    for (auto* l : window_->findChildren<QLabel*>())
      if (l->isVisible() && l->text().toStdString() == shell::views::LocalizedText(key)) return true;
    return false;
  }

  std::atomic<DeviceAccess> microphone_{DeviceAccess::kGranted};
  std::atomic<DeviceAccess> camera_{DeviceAccess::kGranted};
  std::atomic<int> microphoneAsked_{0};
  std::atomic<int> cameraAsked_{0};
  std::vector<std::shared_ptr<SystemHardwareManager>> managers_;
};

TEST_F(HardwareAlertsTest, ARefusalAsksOnceAVersionUntilItsAlertIsCancelled) {
  struct Case {
    const char* what;
    DeviceAccess microphone, camera;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"microphone", DeviceAccess::kRefused, DeviceAccess::kNotAsked, "cannot assess to mic"},
      {"camera", DeviceAccess::kGranted, DeviceAccess::kRefused, "AppCannotAccessYourCamera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    defaults_.Remove(room::MeetingMainFlow::kShouldTipAccessKey);
    microphone_ = c.microphone;
    camera_ = c.camera;
    microphoneAsked_ = 0;
    cameraAsked_ = 0;
    ASSERT_NO_FATAL_FAILURE(Enter());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("go to settings") != nullptr; }))
        << "the alert";
    EXPECT_TRUE(TitleShown(c.title));
    EXPECT_EQ(microphoneAsked_, 1);
    EXPECT_EQ(cameraAsked_, 1);
    Shot(std::string("room_desktop_refused_") + c.what);
    // "go to settings" only closes its alert: the desktop has no
    // permission page to open.
    QTest::mouseClick(VisibleButton("go to settings"), Qt::LeftButton);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("go to settings") == nullptr; }));
    EXPECT_EQ(nav_->topViewController(), screen_);
    EXPECT_FALSE(defaults_.GetString(room::MeetingMainFlow::kShouldTipAccessKey)) << "asked again next time";

    // The next meeting asks again and is cancelled.
    Close();
    ASSERT_NO_FATAL_FAILURE(Enter());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("Cancel") != nullptr; }));
    EXPECT_EQ(microphoneAsked_, 2);
    QTest::mouseClick(VisibleButton("Cancel"), Qt::LeftButton);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("Cancel") == nullptr; }));
    EXPECT_EQ(defaults_.GetString(room::MeetingMainFlow::kShouldTipAccessKey),
              shell::GlobalMethods::Shared().productVersion());

    // Later meetings of this version skip the whole check.
    Close();
    ASSERT_NO_FATAL_FAILURE(Enter());
    ASSERT_TRUE(managers_.back()->waitIdle(20000));
    testing_support::PumpEvents();
    EXPECT_EQ(microphoneAsked_, 2);
    EXPECT_EQ(cameraAsked_, 2);
    EXPECT_TRUE(managers_.back()->accessToMicrophone.Get());
    EXPECT_TRUE(managers_.back()->accessToCamera.Get());
    EXPECT_EQ(VisibleButton("go to settings"), nullptr);
    Close();
  }
}

}  // namespace hardware_alerts_test
