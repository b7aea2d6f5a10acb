#pragma once
// The phone registration screen: company, nick name, mobile number and the
// password received by text message, each a rounded field 40 high, 18
// apart from 30 below the top; the send button inside the mobile field's
// right end (its countdown titles "60s" ... "1s"); the register button;
// and the agreement line under it, whose link opens the user agreement
// with the desktop's browser. The logic lives in signin::RegisterUserModel;
// on success the screen presents the registration success page.
//
// The window program registers the screen under kRegisterUserControllerName
// (the sign-in view model pushes it by that name). Main thread only.
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <memory>
#include <string>

#include "screens/signin/registerusermodel.h"
#include "screens/signin/screennames.h"
#include "shell/router.h"
#include "shell/views/windowservices.h"

class QScrollArea;

namespace platform::ui {
class TextField;
}

namespace shell::views {
class StretchButton;
}  // namespace shell::views

namespace signin::views {

using shell::views::StretchButton;

// The form's layout (logical pixels).
inline constexpr int kRegisterSideMargin = 15;
inline constexpr int kRegisterFirstTop = 30;
inline constexpr int kRegisterRowHeight = 40;
inline constexpr int kRegisterRowGap = 18;
inline constexpr int kSendButtonRightInset = 30;
inline constexpr int kAgreementGap = 30;
inline constexpr int kAgreementHeight = 15;
// Colours (RRGGBB).
inline constexpr char kRegisterBackground[] = "FFFFFF";
inline constexpr char kRegisterFieldBackground[] = "F0F2F6";
inline constexpr char kRegisterFieldText[] = "28282D";
inline constexpr char kSendTitleColour[] = "3290F6";
inline constexpr char kSendTitleDisabledColour[] = "ADB0B5";

// Where the agreement label and link go on a line of that width, given
// their natural widths: centred together when they fit, else the label at
// the left edge with its width scaled so that the link reaches the right
// edge.
struct AgreementLine {
  double labelX = 0, labelWidth = 0;
  double linkX = 0, linkWidth = 0;
};
AgreementLine LayoutAgreementLine(double lineWidth, double labelWidth, double linkWidth);

// A text that shrinks its font until it fits its width (the agreement line).
class ShrinkingLabel : public QLabel {
 public:
  explicit ShrinkingLabel(QWidget* parent = nullptr);
  // The font the text is drawn with at the current width.
  QFont fittedFont() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The send button: a title right-aligned in font 13 that shrinks to fit,
// "3290F6" when enabled and "ADB0B5" when disabled; the disabled title may
// differ (the countdown's).
class SendMessageButton : public QAbstractButton {
 public:
  explicit SendMessageButton(QWidget* parent = nullptr);
  void setTitles(const QString& normal, const QString& disabled);
  QString shownTitle() const { return isEnabled() ? normal_ : disabled_; }
  QColor titleColour() const;
  // The width the shown title needs.
  int titleWidth() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;
  // Return and Enter press it as Space does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString normal_, disabled_;
};

class RegisterUserViewController : public shell::views::RoutableScreen {
 public:
  explicit RegisterUserViewController(RegisterUserPorts ports = ProductRegisterUserPorts(),
                                      RegisterTipPorts tipPorts = ProductRegisterTipPorts());
  ~RegisterUserViewController() override;

  const std::shared_ptr<RegisterUserModel>& model() const { return model_; }

  // The screen's widgets (after the view loaded).
  platform::ui::TextField* tfCompanyName() const { return tfCompanyName_; }
  platform::ui::TextField* tfNickName() const { return tfNickName_; }
  platform::ui::TextField* tfMobile() const { return tfMobile_; }
  platform::ui::TextField* tfPwd() const { return tfPwd_; }
  SendMessageButton* btnSendMessage() const { return btnSendMessage_; }
  StretchButton* btnRegister() const { return btnRegister_; }
  ShrinkingLabel* agreementLabel() const { return agreementLabel_; }
  QAbstractButton* agreementLink() const { return agreementLink_; }
  QAbstractButton* backItem() const { return backItem_; }
  // The content under the navigation bar (scrolls when the window is too
  // short for it).
  QWidget* contentView() const { return content_; }

  // Pops the screen (the back item, Esc).
  void back2UserLogin();
  // Hides the keyboard: no field keeps the focus.
  void endEditing();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  class Page;
  void layoutContent();
  void bindFields();
  void refreshButtons();
  void presentSuccess(const std::string& user, const std::string& password);

  std::shared_ptr<RegisterUserModel> model_;
  RegisterTipPorts tipPorts_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  platform::ui::TextField* tfCompanyName_ = nullptr;
  platform::ui::TextField* tfNickName_ = nullptr;
  platform::ui::TextField* tfMobile_ = nullptr;
  platform::ui::TextField* tfPwd_ = nullptr;
  SendMessageButton* btnSendMessage_ = nullptr;
  StretchButton* btnRegister_ = nullptr;
  ShrinkingLabel* agreementLabel_ = nullptr;
  QAbstractButton* agreementLink_ = nullptr;
  QPointer<QAbstractButton> backItem_;
};

// The factory the window program registers under
// kRegisterUserControllerName (the screen takes no view model).
shell::ControllerPtr MakeRegisterUserViewController(std::shared_ptr<shell::ViewModel> viewModel);

}  // namespace signin::views
