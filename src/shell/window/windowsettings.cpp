/*
 * Builds the settings screen for the window and pushes it on a navigation stack. The links given
 * to SetWindowSettingsLinks live in one static object that the screen's hooks read at each call,
 * so links set later also reach a screen already built. Row screens come from those links,
 * sign-out goes to the room list controller, and events are logged before they are passed on.
 */
#include "shell/window/windowsettings.h"

#include <cstdio>
#include <utility>

#include "platform/ui/viewcontroller.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "shell/views/basescreens.h"
#include "shell/window/standins.h"

namespace shell::window {

namespace {

WindowSettingsLinks& Links() {
  static WindowSettingsLinks links;
  return links;
}

}  // namespace

void SetWindowSettingsLinks(WindowSettingsLinks links) { Links() = std::move(links); }

std::shared_ptr<platform::ui::ViewController> MakeWindowSettings(int style, const std::string& prefix) {
  settings::views::SettingsScreenHooks hooks;
  hooks.makeScreen = [](const std::string& name) -> std::shared_ptr<platform::ui::ViewController> {
    std::shared_ptr<platform::ui::ViewController> screen = Links().make ? Links().make(name) : nullptr;
    // A row's screen not built yet: a plain screen saying so.
    if (!screen) screen = std::make_shared<NotBuiltStandIn>(name);
    return screen;
  };
  hooks.logout = [] {
    std::fprintf(stderr, "korvana: settings: sign out\n");
    if (auto list =
            shell::views::BaseViewController::viewControllerInstanceForClass<home::views::RoomListViewController>())
      list->loginOut();
  };
  settings::SettingsSeam seam = settings::SettingsProductSeam();
  seam.postEvent = [](const std::string& name) {
    std::fprintf(stderr, "korvana: settings: event %s\n", name.c_str());
    if (Links().postEvent) Links().postEvent(name);
  };
  return std::make_shared<settings::views::SettingsViewController>(style, prefix, std::move(hooks), std::move(seam));
}

void PushWindowSettings(int style, const std::string& prefix) {
  platform::ui::NavigationController* nav = nullptr;
  // The top screen's own stack comes first; the current navigation controller is asked only when
  // that gives none. With neither, no screen is built.
  if (auto top = shell::views::BaseViewController::topVC()) nav = top->navigationController();
  if (!nav) nav = shell::views::BaseViewController::getCurrentNavigationController();
  if (nav) nav->pushViewController(MakeWindowSettings(style, prefix), true);
}

}  // namespace shell::window
