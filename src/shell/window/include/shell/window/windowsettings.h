#pragma once
// The settings list of the window: made for its place (style and event
// prefix), its events told as lines, its rows' other screens made by the
// program's factories (a plain screen for one not built yet), its sign-out
// through the meeting list.
#include <functional>
#include <memory>
#include <string>

namespace platform::ui {
class ViewController;
}  // namespace platform::ui

namespace shell::window {

struct WindowSettingsLinks {
  // Records an analytics event (the launch's usage kit).
  std::function<void(const std::string&)> postEvent;
  // Makes a registered screen by its class name; none when not registered.
  std::function<std::shared_ptr<platform::ui::ViewController>(const std::string&)> make;
};
// Main thread; once per window program, before any settings list is made.
void SetWindowSettingsLinks(WindowSettingsLinks links);

std::shared_ptr<platform::ui::ViewController> MakeWindowSettings(int style, const std::string& prefix);
// The list pushed on the current screen's navigation (before joining and
// before signing in).
void PushWindowSettings(int style, const std::string& prefix);

}  // namespace shell::window
