#pragma once
// Stand-ins for the screens of the sign-in and meeting subsystems, which
// come later: the sign-in root screen, whose automatic sign-in shows what a
// URL asks for, and the URL-scheme login that hands URLs to it.
#include <QWidget>

#include <cstdint>
#include <map>
#include <utility>
#include <string>

#include "shell/window/urlloginhandler.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace platform::ui {
class VideoWidget;
}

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
// every camera received in a video widget of its own, and the room's chat
// with a line to type into (Enter sends).
class RoomStandIn : public QWidget {
 public:
  explicit RoomStandIn(WindowMeeting* meeting);
  ~RoomStandIn() override;
  void Refresh();
  QStringList participants() const;
  QStringList chat() const;
  // The video widgets of the cameras shown, by (user, channel).
  const std::map<std::pair<uint32_t, uint32_t>, platform::ui::VideoWidget*>& cameras() const { return cameras_; }

 private:
  void Send();
  void OnCamera(uint32_t userId, uint32_t channel, bool on);

  WindowMeeting* meeting_;
  QListWidget* people_ = nullptr;
  QListWidget* chat_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QWidget* cameraArea_ = nullptr;
  std::map<std::pair<uint32_t, uint32_t>, platform::ui::VideoWidget*> cameras_;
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
