#pragma once
// What the meeting screen's window tests share: the room's services with the
// app's alerts shown in the window, the links every such test gives the
// screen, the app's window over a plain first screen, and the teardown that
// closes the screens before the services go.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QTest>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/appwindow.h"
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "services/frontservice.h"
#include "shell/globalmethods.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowservices.h"
#include "roomviewstest_support.h"
#include "testing/qtwidgets.h"
#include "testing/roomareaservices.h"

namespace room_views_test {

class MeetingMainFixture : public testing_support::QtWidgetsTest, protected testing_support::RoomAreaServices {
 protected:
  explicit MeetingMainFixture(const std::string& defaultsName) : RoomAreaServices(defaultsName) {}
  void SetUp() override {
    // The front service answers at once on the thread that used it first
    // (this one); asked first from the view model it would wait for a main
    // loop that is not running.
    services::MeetingFrontService::instance()->configState();
    StartRoomServices();
    UseStringTables();
    keptAlerts_ = shell::GlobalMethods::Shared().environment().alerts;
    shell::GlobalMethods::Shared().environment().alerts = alerts_;
  }
  void TearDown() override {
    Close();
    shell::GlobalMethods::Shared().environment().alerts = keptAlerts_;
    shell::AppDelegate::Shared().shouldRotate = false;
    StopRoomServices();
  }
  void Close() {
    if (nav_ && nav_->presentedViewController()) nav_->dismissViewController(false);
    shell::views::BaseViewController::ClearTopVC();
    screen_.reset();
    model_.reset();
    window_.reset();
    nav_.reset();
    first_.reset();
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
  }

  // The links both kinds of test give alike; each sets how the microphone
  // and the messages are heard, and what else it needs.
  room::views::MeetingMainLinks CommonLinks() {
    room::views::MeetingMainLinks l;
    l.room = room_;
    l.hub = hub_;
    l.defaults = &defaults_;
    l.toolBar = bar_.Sources();
    l.productType = [] { return int64_t{0}; };
    l.startMeetingRoom = [] {};
    l.exitMeetingRoom = [] {};
    l.ackQuickRollCall = [](uint64_t, uint64_t, const std::string&) {};
    l.localUser = [] { return room::views::MicrophoneUser{kLocal, 0, false, true}; };
    l.updateLocalVideoSingle = [] {};
    l.av = av_;
    l.postEvent = [](const std::string&) {};
    return l;
  }

  // The app's window of that size, shown and active, with a plain first
  // screen in its navigation.
  void OpenWindow(int w, int h) {
    window_ = std::make_unique<platform::ui::AppWindow>();
    window_->resize(w, h);
    first_ = std::make_shared<shell::views::BaseViewController>();
    nav_ = std::make_shared<shell::views::StyledNavigationController>(first_);
    window_->setRootViewController(nav_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return window_->isActiveWindow(); }));
  }

  QImage Shot(const std::string& name) {
    testing_support::PumpEvents();
    QImage img = testing_support::GrabImage(window_.get());
    img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
    return img;
  }
  static std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

  FakeToolBarRoom bar_;
  std::shared_ptr<shell::AlertPresenter> keptAlerts_;
  std::shared_ptr<shell::views::WindowAlertPresenter> alerts_ = std::make_shared<shell::views::WindowAlertPresenter>();
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<shell::views::BaseViewController> first_;
  std::shared_ptr<shell::views::StyledNavigationController> nav_;
  std::shared_ptr<room::MeetingMainViewModel> model_;
  std::shared_ptr<room::views::MeetingMainViewController> screen_;
};

}  // namespace room_views_test
