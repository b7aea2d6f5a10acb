#pragma once
// What the window program's in-process tests share: the room services a
// room screen made, ended as a meeting's stop ends them, and the home tabs'
// room list as a user sees it.
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/viewcontroller.h"
#include "screens/home/views/roomlistcell.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "services/avservice.h"
#include "services/networkuse.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/window/windowports.h"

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

}  // namespace window_test_support
