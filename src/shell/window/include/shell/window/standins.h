#pragma once
// Stand-ins for the screens of the sign-in and meeting subsystems, which
// come later: the sign-in root screen, whose automatic sign-in shows what a
// URL asks for, and the URL-scheme login that hands URLs to it.
#include <QWidget>

#include <map>
#include <string>

#include "shell/window/urlloginhandler.h"

class QLabel;
class QListWidget;

namespace shell::window {

class ShellWindow;

// The items of a login URL's host: percent-decoded as UTF-8, then key(value)
// pieces (a later key replaces an earlier one). False when the host does not
// decode.
bool LoginUrlItems(const std::string& url, std::map<std::string, std::string>* items, std::string* scheme);

// The sign-in root screen's stand-in: its automatic sign-in lists what the
// last URL asks for.
class SignInRootStandIn : public QWidget {
 public:
  SignInRootStandIn();
  // Signs in as the application delegate's url says.
  void autoSignUp();
  QString status() const;

 private:
  QLabel* status_ = nullptr;
  QListWidget* lines_ = nullptr;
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
