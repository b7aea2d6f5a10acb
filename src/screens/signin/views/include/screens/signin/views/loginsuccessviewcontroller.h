#pragma once
// The page shown after a sign-in with an external account (QQ or WeChat):
// it says the sign-in worked and offers two ways on, binding the external
// account to an existing account of the service (pushes the binding
// screen) or registering a new one (asks first, then pushes the phone
// registration screen).
#include <QLabel>
#include <memory>
#include <string>

#include "screens/signin/views/bindingviewcontroller.h"

namespace signin::views {

class LoginSuccessViewController : public shell::views::BaseViewController, public shell::RoutableController {
 public:
  explicit LoginSuccessViewController(BindingLinksPtr links);

  std::string controllerClassName() const override { return kLoginSuccessControllerName; }
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

  // The buttons' actions.
  void bindingAccount();
  void applyAccount();

  QLabel* tipsLabel() const { return tipsLabel_; }
  StretchButton* bindingBtn() const { return bindingBtn_; }
  StretchButton* applyBtn() const { return applyBtn_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  void layoutSubviews();
  void post(const std::string& name) const;

  BindingLinksPtr links_;
  QLabel* tipsLabel_ = nullptr;
  StretchButton* bindingBtn_ = nullptr;
  StretchButton* applyBtn_ = nullptr;
};

}  // namespace signin::views
