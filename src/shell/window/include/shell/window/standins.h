#pragma once
// Stand-ins for the screens of the sign-in and meeting subsystems, which
// come later: the sign-in root screen, whose automatic sign-in shows what a
// URL asks for, and the URL-scheme login that hands URLs to it.
#include <QWidget>

#include <map>
#include <string>

#include "shell/window/urlloginhandler.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace shell::window {

class ShellWindow;
class WindowMeeting;

// The items of a login URL's host: percent-decoded as UTF-8, then key(value)
// pieces (a later key replaces an earlier one). False when the host does not
// decode.
bool LoginUrlItems(const std::string& url, std::map<std::string, std::string>* items, std::string* scheme);

// The sign-in root screen's stand-in: its automatic sign-in lists what the
// last URL asks for.
// With a meeting it joins by number as the URL says (the demo's way in),
// each step a line, and opens the room's stand-in once in.
class SignInRootStandIn : public QWidget {
 public:
  explicit SignInRootStandIn(WindowMeeting* meeting = nullptr, ShellWindow* window = nullptr);
  // Signs in as the application delegate's url says.
  void autoSignUp();
  QString status() const;
  QStringList lines() const;

 private:
  void AddLine(const QString& line);

  WindowMeeting* meeting_;
  ShellWindow* window_;
  QLabel* status_ = nullptr;
  QListWidget* lines_ = nullptr;
  bool joining_ = false;
};

// The meeting room screen's stand-in: who is in the room, refreshed each
// second.
// and the room's chat with a line to type into (Enter sends).
class RoomStandIn : public QWidget {
 public:
  explicit RoomStandIn(WindowMeeting* meeting);
  ~RoomStandIn() override;
  void Refresh();
  QStringList participants() const;
  QStringList chat() const;

 private:
  void Send();

  WindowMeeting* meeting_;
  QListWidget* people_ = nullptr;
  QListWidget* chat_ = nullptr;
  QLineEdit* entry_ = nullptr;
};

// The URL-scheme login's stand-in: keeps the URL in the application
// delegate, goes back to the root screen and starts its automatic sign-in.
class UrlLoginStandIn : public UrlLoginHandler {
 public:
  UrlLoginStandIn(ShellWindow* window, SignInRootStandIn* root) : window_(window), root_(root) {}
  void handleurl2Login(const std::string& url) override;

 private:
  ShellWindow* window_;
  SignInRootStandIn* root_;
};

}  // namespace shell::window
