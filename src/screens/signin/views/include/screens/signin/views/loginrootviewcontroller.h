#pragma once
// The first screen a signed-out user sees, root of the login navigation: a
// full-window picture ("login_bg", "login_bg_iPhoneX" on a notched phone)
// with the product logo and two buttons, join a meeting and sign in with an
// account. Each time it appears, and after a launch by URL, it opens the
// sign-in or join screen by itself when one is pending. No view model: the
// launch makes it with the default constructor. Main thread only.
#include <memory>

#include "screens/signin/frontsteps.h"
#include "shell/views/windowservices.h"

class QLabel;

namespace shell::views {
class StretchButton;
}  // namespace shell::views

namespace signin::views {

using shell::views::StretchButton;

inline constexpr char kLoginRootControllerName[] = "LoginRootViewController";

class LoginRootViewController : public shell::views::RoutableScreen {
 public:
  // The steps give the pending step and the cached login's kind (the
  // process's front service by default).
  LoginRootViewController();
  explicit LoginRootViewController(FrontSteps steps);
  ~LoginRootViewController() override;

  // The automatic routing; the launch calls it too after a launch by URL.
  void autoSignUp();
  // The button actions: the privacy hint, the event, the route.
  void joinMeeting();
  void userLogin();

  QLabel* logoImageView() const { return logo_; }
  StretchButton* joinMeetingBtn() const { return join_; }
  StretchButton* userLoginBtn() const { return login_; }
  // The side inset of both buttons (200 on a tablet, within the window).
  int buttonInset() const;
  // The background picture's name in use.
  const char* backgroundName() const;

 protected:
  QWidget* loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

 private:
  class Page;
  FrontSteps steps_;
  Page* page_ = nullptr;
  QLabel* logo_ = nullptr;
  StretchButton* join_ = nullptr;
  StretchButton* login_ = nullptr;
};

}  // namespace signin::views
