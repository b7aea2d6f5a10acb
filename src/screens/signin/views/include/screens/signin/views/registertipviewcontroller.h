#pragma once
// The registration success page, presented over the whole window once the
// service accepted a registration: a green band 160 high with the success
// picture and its text, and one button that writes the new account into
// the front service's current login record (meeting step 1), dismisses the
// page and routes back to the sign-in screen, which then signs in by
// itself. The button is the page's only way out. Main thread only.
#include <QAbstractButton>
#include <QLabel>
#include <string>

#include "screens/signin/registerusermodel.h"
#include "shell/views/basescreens.h"

namespace shell::views {
class StretchButton;
}  // namespace shell::views

namespace signin::views {

using shell::views::StretchButton;

// The route that takes the navigation stack back to the sign-in screen.
inline constexpr char kPopToSignIn[] = "/popTo/SignInViewModel";

inline constexpr int kRegisterTipBandHeight = 160;
inline constexpr int kRegisterTipIconTop = 40;
inline constexpr int kRegisterTipLabelGap = 20;
inline constexpr int kRegisterTipLabelHeight = 20;
inline constexpr int kRegisterTipButtonGap = 20;

class RegisterTipViewController : public shell::views::BaseViewController {
 public:
  explicit RegisterTipViewController(RegisterTipPorts ports = ProductRegisterTipPorts());

  // The registered account, set before the page is presented.
  void setUser(const std::string& user) { user_ = user; }
  void setPassword(const std::string& password) { password_ = password; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  QWidget* band() const { return band_; }
  QLabel* icon() const { return icon_; }
  QLabel* successLabel() const { return label_; }
  StretchButton* btnStart() const { return btnStart_; }

  // The button's action.
  void backLogin();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  class Page;
  void layoutContent();

  RegisterTipPorts ports_;
  std::string user_;
  std::string password_;
  QWidget* band_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  StretchButton* btnStart_ = nullptr;
};

}  // namespace signin::views
