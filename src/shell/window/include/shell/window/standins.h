#pragma once
// Stand-ins for the screens that come later: the join screen, which joins
// by number what a link asks for; the home screen, which enters the room a
// link names after an account's sign-in; the meeting's participant list,
// chat and More page; a new-version guide; and a plain screen for every
// other routed screen not built yet.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/app/launch.h"
#include "shell/views/windowservices.h"

class QBoxLayout;
class QLabel;
class QPushButton;

namespace platform::ui {
class VideoWidget;
class ViewController;
}  // namespace platform::ui

namespace shell::window {

class WindowMeeting;

// The class names the routes make the window's screens and stand-ins under.
inline constexpr char kLoginRootControllerName[] = "LoginRootViewController";
inline constexpr char kMeetingMainControllerName[] = "MeetingMainViewController";
inline constexpr char kSettingsControllerName[] = "SettingsViewController";
inline constexpr char kPrivateServerControllerName[] = "PrivateServerViewController";

// The items of a login URL's host: percent-decoded as UTF-8, then key(value)
// pieces (a later key replaces an earlier one). False when the host does not
// decode.
bool LoginUrlItems(const std::string& url, std::map<std::string, std::string>* items, std::string* scheme);

// The text keys of a stand-in's title and of its one line saying what is
// not there yet; a class name without texts of its own gets a general title
// and line, never the class name.
struct StandInTextKeys {
  std::string title;
  std::string line;
};
StandInTextKeys StandInTextKeysOf(const std::string& className);
// The class names whose stand-ins have texts of their own.
std::vector<std::string> StandInClassNames();

// Any other routed screen: a readable title over the line saying what is
// not built yet (the class name stays the routes' name of it).
class NotBuiltStandIn : public shell::views::RoutableScreen {
 public:
  explicit NotBuiltStandIn(const std::string& className);

 protected:
  QWidget* loadView() override;
};

}  // namespace shell::window
