#pragma once
// What the window program's in-process tests share: the room services a
// room screen made, ended as a meeting's stop ends them, and the home tabs'
// room list as a user sees it.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/viewcontroller.h"
#include "screens/home/views/roomlistcell.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "services/avservice.h"
#include "services/features.h"
#include "services/networkuse.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "platform/reactive/behaviorsubject.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"

namespace window_test_support {

// The room's services a room screen made go, so that later tests (and the
// program's end, after the room's message hub has gone) find none; then
// the room state's deferred release, which travels through the message
// hub, runs.
inline void EndRoomServices() {
  if (auto av = services::AVService::sharedInstance()) av->destory();
  services::UsersService::destroy();
  services::MeetingRoomService::destroy();
  services::NetworkUseService::shareInstance()->destroy();
  services::PeripheralService::sharedInstance()->destory();
  platform::MainLoop& loop = platform::MainLoop::Main();
  loop.RunUntil([&loop] { return loop.Pending() == 0; }, 2000);
}

// The home tabs' meetings stack, and the room list at its root.
inline platform::ui::NavigationController* Meetings(shell::window::WindowLaunchPorts& ports) {
  if (!ports.home() || ports.home()->viewControllers().empty()) return nullptr;
  return dynamic_cast<platform::ui::NavigationController*>(ports.home()->viewControllers()[0].get());
}
inline home::views::RoomListViewController* RoomList(shell::window::WindowLaunchPorts& ports) {
  auto* nav = Meetings(ports);
  if (!nav || nav->viewControllers().empty()) return nullptr;
  return dynamic_cast<home::views::RoomListViewController*>(nav->viewControllers().front().get());
}
// The names of the list's rows, sorted.
inline std::vector<std::string> RowNames(shell::window::WindowLaunchPorts& ports) {
  std::vector<std::string> names;
  if (auto* list = RoomList(ports))
    for (auto* row : list->rows()) names.push_back(row->roomNameLabel()->text().toStdString());
  std::sort(names.begin(), names.end());
  return names;
}
// A busy indicator shows in the window (also while it fades out).
inline bool Busy(QWidget* window) {
  for (auto* widget : window->findChildren<QWidget*>()) {
    auto* hud = dynamic_cast<platform::ui::ProgressOverlay*>(widget);
    if (hud && hud->isVisible()) return true;
  }
  return false;
}

// The window as the launch opens it on a phone-sized screen: its routes,
// and the sign-in root shown; null when the window never showed.
inline std::unique_ptr<shell::window::WindowLaunchPorts> OpenSignInWindow(shell::window::WindowMeeting& meeting) {
  shell::window::WindowPortsOptions window;
  window.width = 375;
  window.height = 667;
  auto ports = std::make_unique<shell::window::WindowLaunchPorts>(shell::AppDelegate::Shared(), meeting,
                                                                  shell::app::SystemPortsOptions{}, window);
  ports->createWindow("ffffff");
  ports->registerRoutes();
  ports->createSignInRoot();
  ports->showSignInRoot();
  if (!testing_support::PumpUntil([&] { return ports->window()->isVisible(); })) return nullptr;
  return ports;
}

// The launch's part: the engine and the web client, which the meeting
// uses and leaves running when it leaves a room; then the meeting, which
// shows its video in the room's screen. False (with the reason) when one
// did not start.
inline bool StartLaunchedMeeting(shell::window::WindowLaunchPorts& ports, shell::window::WindowMeeting& meeting,
                                 std::string* error) {
  ports.setLocalDirPath(platform::DocumentsFolder());
  if (!ports.initDataContainer()) {
    *error = "the engine did not start";
    return false;
  }
  ports.initFrontManager();
  meeting.UseLaunched({true, nullptr});
  meeting.SetScreenShowsVideo(true);
  return meeting.Start(error);
}

// The window at a size, once the window system has given it that size.
inline void ResizeWindow(QWidget* window, const QSize& size) {
  window->resize(size);
  testing_support::PumpUntil([&] { return window->size() == size; });
  testing_support::PumpEvents();
}

// The visible button of a box whose label shows text; null when no such
// box shows.
inline QPushButton* BoxButton(QWidget* window, const std::string& text) {
  for (auto* label : window->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().toStdString() != text) continue;
    for (QWidget* box = label->parentWidget(); box; box = box->parentWidget())
      for (auto* button : box->findChildren<QPushButton*>())
        if (button->isVisible()) return button;
  }
  return nullptr;
}

// A suite of the window's in-process tests: one documents folder for the
// whole suite (the process's settings are bound to the folder of their
// first use), and for each test a fresh app delegate, active as the launch
// makes it, and no configuration services of an earlier test.
class WindowSuite : public testing_support::QtWidgetsTest {
 protected:
  static void SetUpTestSuite() {
    testing_support::QtWidgetsTest::SetUpTestSuite();
    home_ = new testing_support::TempHome();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  static void FreshApp() {
    shell::AppDelegate::Shared() = shell::AppDelegate();
    shell::AppDelegate::Shared().signalActive = std::make_shared<platform::reactive::BehaviorSubject<bool>>(true);
    services::SetFrontConfigServices({});
  }
  static inline testing_support::TempHome* home_ = nullptr;
};

}  // namespace window_test_support
