#pragma once
// The account sign-in screen over SignInViewModel: an account field, a
// password field, the sign-in button, links to register and to reset a
// forgotten password, a settings button in the navigation bar and a hidden
// row of QQ and WeChat buttons. The view model does the work; the screen
// adds the busy overlay, the force-login prompt, the update prompts and the
// two fields' input rules. Return moves from the account to the password
// and signs in from there; a click outside the fields ends editing.
//
// RegisterSignInScreens registers the screens and the view model with the
// app and sets the sign-in hooks (see SignInProgram). Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "screens/signin/screennames.h"
#include "screens/signin/signinviewmodel.h"
#include "shell/router.h"
#include "shell/views/windowservices.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QToolButton;

namespace platform::ui {
class AlertController;
class TextField;
}  // namespace platform::ui

namespace shell::views {
class StretchButton;
}  // namespace shell::views

namespace signin::views {

using shell::views::StretchButton;

inline constexpr char kSignInControllerName[] = "SignInViewController";

class SignInViewController : public shell::views::RoutableScreen {
 public:
  explicit SignInViewController(std::shared_ptr<SignInViewModel> viewModel);
  ~SignInViewController() override;

  const std::shared_ptr<SignInViewModel>& signInViewModel() const { return model_; }

  void go2Setting();
  void cancelLogin();
  // The update prompt for an update-check result.
  void popUpdateAlertWindow(const UpdateInformation& info);
  // The field that has the focus gives it up.
  void hideKeyBoard();
  // An allowed edit of either field: the texts go to the view model, then
  // the limits cut them.
  void textChange();

  platform::ui::TextField* userIDTextField() const { return userID_; }
  platform::ui::TextField* pwdTextField() const { return pwd_; }
  StretchButton* loginButton() const { return login_; }
  QAbstractButton* forgetAccountBtn() const { return forget_; }
  QAbstractButton* registerBtn() const { return register_; }
  QToolButton* settingButton() const { return setting_; }
  QAbstractButton* qqLoginBtn() const { return qq_; }
  QAbstractButton* wechatLoginBtn() const { return wechat_; }
  QLabel* thirdPartyLabel() const { return thirdLabel_; }
  QLabel* logoImageView() const { return logo_; }
  // The horizontal centre offsets of the QQ and WeChat buttons.
  int qqBtnCenter() const { return qqCenter_; }
  int wechatBtnCenter() const { return wechatCenter_; }
  // The prompt this screen shows now (force login or register), if any.
  std::shared_ptr<platform::ui::AlertController> shownAlert() const { return alert_.lock(); }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void bindViewModel() override;

 private:
  class Page;
  void setupViews();
  void configureThirdLoginIcon();
  void updateThirdLoginIcon();
  void showForceLogin();
  void showRegisterPrompt();
  void applyServerType(bool publicLogin);
  void layoutPage();

  std::shared_ptr<SignInViewModel> model_;
  QScrollArea* scroll_ = nullptr;
  Page* page_ = nullptr;
  QLabel* logo_ = nullptr;
  platform::ui::TextField* userID_ = nullptr;
  platform::ui::TextField* pwd_ = nullptr;
  StretchButton* login_ = nullptr;
  QAbstractButton* forget_ = nullptr;
  QAbstractButton* register_ = nullptr;
  QToolButton* setting_ = nullptr;
  QLabel* thirdLabel_ = nullptr;
  QWidget* thirdLeftLine_ = nullptr;
  QWidget* thirdRightLine_ = nullptr;
  QAbstractButton* qq_ = nullptr;
  QAbstractButton* wechat_ = nullptr;
  int qqCenter_ = 0;
  int wechatCenter_ = 0;
  std::weak_ptr<platform::ui::AlertController> alert_;
};

// What the window program gives the sign-in screens.
struct SignInProgram {
  // Records an analytics event (the launch's usage kit).
  std::function<void(const std::string& name)> postEvent;
  // Makes the home screen the window's root after a sign-in.
  std::function<void()> showHome;
  // The URL login's handleURLLoginParam.
  std::function<void()> handleURLLoginParam;
  // The window's one first screen, which the factory of
  // "LoginRootViewController" answers; unset: a new one each time.
  std::function<shell::ControllerPtr()> loginRoot;
  // Shows the settings of a place (style, event prefix); unset: the route
  // "/push/SettingsViewModel".
  std::function<void(int style, const std::string& eventPrefix)> pushSettings;
};

// Registers the view model "SignInViewModel", the controllers
// "SignInViewController" and "LoginRootViewController" with the factories,
// and sets the sign-in hooks: analytics, home and URL parameters from the
// program; routes through the shell's router; the register screen made by
// the factories' "RegisterUserViewController" and the web page
// (CommonWebVC) pushed on the current screen's navigation; settings through
// "/push/SettingsViewModel"; the shared busy overlay. The factories must
// outlive the screens' use.
void RegisterSignInScreens(shell::ControllerFactories& factories, SignInProgram program);

}  // namespace signin::views
