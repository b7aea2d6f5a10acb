#pragma once
// The account binding screen: a user who signed in with an external account
// types the user ID and password of an existing account of the service and
// binds the two (BindingModel does the work). Two rounded fields (at most 32
// units each, cut after every edit), the primary "binding" button and the
// forgotten-password link, which opens the reset-password page in the web
// page screen. Return moves from the user ID to the password and binds from
// there; a click outside the fields or Esc ends editing.
//
// Also what the three external-account pages (the sign-in result page, this
// screen and the binding success page) reach outside themselves, and their
// factories under their class names.
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>

#include "screens/signin/bindingmodel.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"

namespace platform::ui {
class TextField;
class GestureRecognizer;
}  // namespace platform::ui

namespace shell::views {
class StretchButton;
}  // namespace shell::views

namespace signin::views {

using shell::views::StretchButton;

// Filled once by the program; the pages hand it on to each other.
struct BindingPageLinks {
  // The front-service steps, the web client, the analytics events.
  signin::BindingSources sources;
  // The phone registration screen; none when it cannot be made.
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeRegisterScreen;
  // Makes the home tab bar the window's root (set by the program).
  std::function<void()> showHome;
};
using BindingLinksPtr = std::shared_ptr<const BindingPageLinks>;

// Registers "LoginSuccessViewController", "BindingViewController" and
// "BindSuccessViewController". Without makeRegisterScreen the result page
// makes the registration screen through the same factories, under
// "RegisterUserViewController" (the factories then outlive the pages).
void RegisterBindingPages(shell::ControllerFactories& factories, BindingPageLinks links);

class BindingViewController : public shell::views::BaseViewController,
                              public shell::RoutableController,
                              private signin::BindingScreen {
 public:
  explicit BindingViewController(BindingLinksPtr links);
  ~BindingViewController() override;

  std::string controllerClassName() const override { return kBindingControllerName; }
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

  // The actions, as the buttons and fields call them.
  void bindingAccount();
  void forgetAccount();
  void whenTextChange();
  void hideKeyBoard();

  platform::ui::TextField* userIDTextField() const { return userIDTextField_; }
  platform::ui::TextField* pwdTextField() const { return pwdTextField_; }
  StretchButton* btnBinding() const { return btnBinding_; }
  QPushButton* btnForget() const { return btnForget_; }
  const std::shared_ptr<signin::BindingModel>& model() const { return model_; }

  // The column the controls sit in: at most this wide, 30 from the sides.
  static constexpr int kColumnWidth = 315;
  static constexpr int kSideMargin = 30;
  static constexpr int kFieldHeight = 40;
  static constexpr int kButtonHeight = 44;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  void layoutSubviews();

  // What the model asks.
  void showAlert(const std::string& messageKey) override;
  void showAlertText(const std::string& text) override;
  void showBusy(const std::string& titleKey) override;
  void hideBusy() override;
  void askForceLogin(const std::string& userId) override;
  void bindingSucceeded() override;

  BindingLinksPtr links_;
  std::shared_ptr<signin::BindingModel> model_;
  platform::ui::TextField* userIDTextField_ = nullptr;
  platform::ui::TextField* pwdTextField_ = nullptr;
  StretchButton* btnBinding_ = nullptr;
  QPushButton* btnForget_ = nullptr;
};

}  // namespace signin::views
