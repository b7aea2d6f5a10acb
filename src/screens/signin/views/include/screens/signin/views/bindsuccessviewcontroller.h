#pragma once
// The page the binding screen presents once the external account is bound:
// a tick, "binding succeeded", a line naming the kind of external account
// (QQ, WeChat, none for another kind) and the button that closes the page
// and makes the home tab bar the window's root.
#include <QLabel>
#include <memory>
#include <string>

#include "screens/signin/views/bindingviewcontroller.h"

namespace signin::views {

class BindSuccessViewController : public shell::views::BaseViewController, public shell::RoutableController {
 public:
  explicit BindSuccessViewController(BindingLinksPtr links);

  std::string controllerClassName() const override { return kBindSuccessControllerName; }
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

  // The button's action.
  void userLogin();

  QLabel* gouImg() const { return gouImg_; }
  QLabel* bindLab() const { return bindLab_; }
  QLabel* tipsLab() const { return tipsLab_; }
  StretchButton* iKnowBtn() const { return iKnowBtn_; }

  static constexpr int kIconSize = 80;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void layoutSubviews();

  BindingLinksPtr links_;
  QLabel* gouImg_ = nullptr;
  QLabel* bindLab_ = nullptr;
  QLabel* tipsLab_ = nullptr;
  StretchButton* iKnowBtn_ = nullptr;
};

}  // namespace signin::views
