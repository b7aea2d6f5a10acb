#pragma once
// Stand-ins for the screens that come later: the join screen, which joins
// by number what a link asks for; the home screen, which enters the room a
// link names after an account's sign-in; settings with its private-server
// row; the meeting's participant list, chat and More page; a new-version
// guide; and a plain screen for every other routed screen not built yet.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "shell/app/launch.h"
#include "shell/views/windowservices.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace platform::ui {
class VideoWidget;
class ViewController;
}  // namespace platform::ui

namespace shell::window {

class WindowMeeting;

// The class names the routes make the stand-ins under.
inline constexpr char kLoginRootControllerName[] = "LoginRootViewController";
inline constexpr char kMeetingMainControllerName[] = "MeetingMainViewController";
inline constexpr char kJoinMeetingControllerName[] = "JoinMeetingViewController";
inline constexpr char kSettingsControllerName[] = "SettingsViewController";
inline constexpr char kPrivateServerControllerName[] = "PrivateServerViewController";
// The home tab bar's class name (made by the sign-in's success).
inline constexpr char kMeetingFrontControllerName[] = "MeetingFrontViewController";

// The items of a login URL's host: percent-decoded as UTF-8, then key(value)
// pieces (a later key replaces an earlier one). False when the host does not
// decode.
bool LoginUrlItems(const std::string& url, std::map<std::string, std::string>* items, std::string* scheme);

// A screen that runs a way into a meeting through the window's meeting: a
// status line over the steps' lines (each also written to standard error
// as "korvana: LINE"). The lines name the way: "join" or "sign-in".
class WayInStandIn : public shell::views::RoutableScreen {
 public:
  WayInStandIn(const std::string& className, WindowMeeting* meeting);
  QString status() const { return status_; }
  QStringList lines() const { return lines_; }

 protected:
  QWidget* loadView() override;
  // Takes the meeting's reports for this screen's way in (while it lives).
  void TakeMeetingReports(const QString& way);
  void ShowStatus(const QString& status);
  void AddLine(const QString& line);

  WindowMeeting* meeting_;
  QString way_;
  bool underway_ = false;

 private:
  QString status_;
  QStringList lines_;
  QLabel* statusLabel_ = nullptr;
  QListWidget* linesList_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The join screen's stand-in: on appearing with a join by number pending
// (the link's svrAddress, roomID and userType(2)) it joins the room through
// the meeting.
class JoinStandIn : public WayInStandIn {
 public:
  explicit JoinStandIn(WindowMeeting* meeting);

 protected:
  void viewDidAppear(bool animated) override;
};

// The home screen's stand-in: the window's root after a sign-in, naming the
// signed-in account; a sign-in from a link that names a room enters that
// room from the account's room list, once.
class HomeStandIn : public WayInStandIn {
 public:
  explicit HomeStandIn(WindowMeeting* meeting);

 protected:
  void viewDidAppear(bool animated) override;

 private:
  bool entered_ = false;
};

// Any other routed screen: its class name as title over "not built yet".
class NotBuiltStandIn : public shell::views::RoutableScreen {
 public:
  explicit NotBuiltStandIn(const std::string& className);

 protected:
  QWidget* loadView() override;
};

// The participant list's and the chat's stand-in: the lines the room gives
// (read again twice a second) and, with `send`, a line to type into (Enter
// sends).
class RoomListStandIn : public NotBuiltStandIn {
 public:
  RoomListStandIn(const std::string& className, std::function<QStringList()> lines,
                  std::function<void(const std::string&)> send = nullptr);
  QStringList lines() const;
  QLineEdit* entry() const { return entry_; }
  void Refresh();

 protected:
  QWidget* loadView() override;

 private:
  void Send();

  std::function<QStringList()> lines_;
  std::function<void(const std::string&)> send_;
  QListWidget* list_ = nullptr;
  QLineEdit* entry_ = nullptr;
};

// The settings screen's stand-in: "not built yet" under one row, the
// private server's screen, pushed as `makePrivateServer` makes it.
class SettingsStandIn : public NotBuiltStandIn {
 public:
  explicit SettingsStandIn(std::function<std::shared_ptr<platform::ui::ViewController>()> makePrivateServer);
  QPushButton* privateServerRow() const { return privateServer_; }

 protected:
  QWidget* loadView() override;

 private:
  std::function<std::shared_ptr<platform::ui::ViewController>()> makePrivateServer_;
  QPushButton* privateServer_ = nullptr;
};

// The meeting's More page's stand-in: "not built yet" under one row, the
// meeting information, which pushes the screen `makeInformation` gives.
class MoreStandIn : public NotBuiltStandIn {
 public:
  explicit MoreStandIn(std::function<std::shared_ptr<platform::ui::ViewController>()> makeInformation);
  QPushButton* informationRow() const { return information_; }

 protected:
  QWidget* loadView() override;

 private:
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeInformation_;
  QPushButton* information_ = nullptr;
};

// The new-version guide's stand-in: one page per model page (its title),
// "Next" between them, the model's button on the last page running its
// block.
class GuideStandIn : public shell::views::BaseViewController {
 public:
  explicit GuideStandIn(app::GuideModel model);
  int page() const;
  void next();
  QPushButton* startButton() const { return start_; }

 protected:
  QWidget* loadView() override;

 private:
  app::GuideModel model_;
  QStackedWidget* pages_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* start_ = nullptr;
};

}  // namespace shell::window
