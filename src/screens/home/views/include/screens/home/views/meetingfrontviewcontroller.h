#pragma once
// The signed-in user's home: tabs for the meeting rooms, the contacts (when
// the service platform is on) and the settings, each in the app's
// navigation controller.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/viewcontroller.h"
#include "shell/router.h"

namespace home::views {

inline constexpr char kMeetingFrontControllerName[] = "MeetingFrontViewController";

// How the tabs' screens are made (the registration fills them in from the
// controller registry and the program's hooks).
struct MeetingFrontTabs {
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeRoomList;
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeContacts;
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeSettings;
  // Whether the contacts tab is there (asked once, when the tabs load).
  std::function<bool()> isSupportKVPLogin;
  // A click on a tab's button: the tab's root screen and whether that tab
  // was already selected (the contacts screen reloads then).
  std::function<void(const std::shared_ptr<platform::ui::ViewController>& root, bool wasSelected)> tabClicked;
};

class MeetingFrontViewController : public platform::ui::TabBarController, public shell::RoutableController {
 public:
  explicit MeetingFrontViewController(MeetingFrontTabs tabs);

  std::string controllerClassName() const override { return kMeetingFrontControllerName; }
  // The tabs make their own view models.
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

  // Adds one tab: the screen's title, the tab's pictures (name and
  // "<name>_focus") and title colours, the screen in a new navigation
  // controller.
  void addChildViewController(const std::shared_ptr<platform::ui::ViewController>& controller, const std::string& title,
                              const std::string& imageName);

 protected:
  void viewDidLoad() override;

 private:
  void addViewControllers();

  MeetingFrontTabs tabs_;
  std::vector<platform::ui::TabBarItem> items_;
};

// What the program provides to the home tabs.
struct MeetingFrontProgram {
  // Default: the front service's isSupportKVPLogin.
  std::function<bool()> isSupportKVPLogin;
  // The settings screen of a style and an event prefix; default: the
  // registry's "SettingsViewController" (which then knows neither).
  std::function<std::shared_ptr<platform::ui::ViewController>(int style, const std::string& prefix)> makeSettings;
  // The room list's new view model; default: a new RoomListViewModel.
  std::function<std::shared_ptr<shell::ViewModel>()> newRoomListViewModel;
  std::function<void(const std::shared_ptr<platform::ui::ViewController>& root, bool wasSelected)> tabClicked;
};

// Registers "MeetingFrontViewController" (the meeting rooms from the scene
// "RoomList"/"RoomListVC", the contacts from "ContactsViewController", the
// settings through the program).
void RegisterMeetingFront(shell::ControllerFactories& factories, MeetingFrontProgram program = {});

// The settings tab's style and event prefix.
inline constexpr int kFrontSettingsStyle = 2;
inline constexpr char kFrontSettingsPrefix[] = "mid";

}  // namespace home::views
