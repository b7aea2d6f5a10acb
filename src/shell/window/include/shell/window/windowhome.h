#pragma once
// The home screens in the window program: the tab bar with the room list,
// joining by number, the room form and the meeting's More page, wired to
// the window's meeting and screens. Each way into a room tells its steps as
// lines on standard error ("korvana: join: STEP: ok", "korvana: room list:
// N rooms", "korvana: join failed: CODE TEXT"), never a password.
#include <functional>
#include <memory>
#include <string>

#include "screens/home/joinsteps.h"
#include "shell/router.h"

namespace platform::ui {
class ViewController;
}

namespace shell::window {

class WindowMeeting;

struct WindowHomeLinks {
  WindowMeeting* meeting = nullptr;
  // Records an analytics event (the launch's usage kit).
  std::function<void(const std::string&)> postEvent;
  // The first screen as the window's root again (a sign-out).
  std::function<void()> showLoginRoot;
  // The room's screen leaves its room.
  std::function<void()> leaveRoom;
  // Makes a registered screen by its class name (the program's factories).
  std::function<std::shared_ptr<platform::ui::ViewController>(const std::string&)> make;
};

// Registers the home screens, their view models and the stand-ins of what
// later work builds (contacts, telephone calls, the contact call) with the
// factories, and sets the home screens' hooks. Main thread; once per
// window program.
void RegisterWindowHomeScreens(shell::ControllerFactories& factories, WindowHomeLinks links);

// Tells each message the view model shows as one line while it lives:
// "WHAT failed: CODE TEXT", or with `how` " says: " where its messages also
// report success (the room list's "Deleted"). Never a password: view models
// put none in their messages.
void TellWindowHomeErrors(const std::shared_ptr<shell::ViewModel>& vm, const std::string& what,
                          const char* how = " failed: ");

// The front service's join steps, each telling its outcome as a line.
home::JoinSteps WindowJoinSteps();

}  // namespace shell::window
