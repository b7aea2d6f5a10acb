/*
 * Builds the page where a user enters an existing account's ID and password, and acts as the
 * screen its BindingModel drives. Input goes down from fields and buttons through bindingAccount
 * or forgetAccount to the model, and the model answers through the BindingScreen overrides, which
 * show alerts, the busy display, the force-login question or the success page. The binding pages
 * share one read-only set of links, which RegisterBindingPages puts into their factories. Widgets
 * exist only once viewDidLoad has run, so code that may run earlier has to check for them or load
 * the view first.
 */
#include "screens/signin/views/bindingviewcontroller.h"

#include <QKeyEvent>
#include <QUrl>
#include <algorithm>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/gestures.h"
#include "platform/ui/textfield.h"
#include "platform/ui/uikit.h"
#include "screens/signin/views/bindsuccessviewcontroller.h"
#include "screens/signin/views/loginsuccessviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "shell/views/commonweb.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace signin::views {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using shell::views::LocalizedText;

namespace {

// The page's colours (RRGGBB): a pale page under white fields, the link
// in the buttons' blue.
constexpr char kPageColour[] = "F3F5F8";
constexpr char kFieldColour[] = "FFFFFF";
constexpr char kLinkColour[] = "2F8CF5";

QString Text(const std::string& key) { return QString::fromStdString(LocalizedText(key)); }

}  // namespace

// The view model passed to these factories is ignored; a page gets what it needs from the shared
// links.
void RegisterBindingPages(shell::ControllerFactories& factories, BindingPageLinks links) {
  if (!links.makeRegisterScreen) {
    shell::ControllerFactories* from = &factories;
    // The registration screen is looked up when the function is called, not here, so its factory
    // may be registered later. The cast gives null if what was made is not a ViewController.
    links.makeRegisterScreen = [from]() -> std::shared_ptr<platform::ui::ViewController> {
      return std::dynamic_pointer_cast<platform::ui::ViewController>(from->make(kRegisterUserControllerName, nullptr));
    };
  }
  // Moved only after the fallback above is in place, because the shared copy is const from here
  // on.
  auto shared = std::make_shared<const BindingPageLinks>(std::move(links));
  factories.registerController(kLoginSuccessControllerName, [shared](std::shared_ptr<shell::ViewModel>) {
    return std::make_shared<LoginSuccessViewController>(shared);
  });
  factories.registerController(kBindingControllerName, [shared](std::shared_ptr<shell::ViewModel>) {
    return std::make_shared<BindingViewController>(shared);
  });
  factories.registerController(kBindSuccessControllerName, [shared](std::shared_ptr<shell::ViewModel>) {
    return std::make_shared<BindSuccessViewController>(shared);
  });
}

// A null argument is replaced by empty links, so links_ can be followed without a check. links_ is
// declared before model_ in the class and so is ready when the model is created from its sources.
BindingViewController::BindingViewController(BindingLinksPtr links)
    : links_(links ? std::move(links) : std::make_shared<const BindingPageLinks>()),
      model_(signin::BindingModel::Create(links_->sources)) {
  model_->setScreen(this);
}

// model() hands out shared ownership, so the model can outlive this page. Clearing its plain
// pointer here keeps it from calling a destroyed screen.
BindingViewController::~BindingViewController() { model_->setScreen(nullptr); }

QWidget* BindingViewController::loadView() {
  return new LayoutPage(shell::views::ColorFromHex(kPageColour), [this] { layoutSubviews(); },
                        [this](QKeyEvent* e) {
                          // Esc ends editing.
                          if (e->key() != Qt::Key_Escape) return false;
                          hideKeyBoard();
                          return true;
                        });
}

void BindingViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(LocalizedText(kBindingTitleKey));
  QWidget* page = view();

  // Both fields share one editing handler, so whenTextChange need not know which of them changed.
  auto makeField = [this, page](const char* placeholderKey) {
    auto* field = new platform::ui::TextField(page);
    field->setFont(platform::ui::SystemFontPx(15));
    StyleRoundField(field, Text(placeholderKey), shell::views::ColorFromHex(kFieldColour));
    field->editingChanged = [this] { whenTextChange(); };
    return field;
  };
  userIDTextField_ = makeField(kBindingUserPlaceholderKey);
  userIDTextField_->setObjectName("userIDTextField");
  pwdTextField_ = makeField(kBindingPasswordPlaceholderKey);
  pwdTextField_->setObjectName("pwdTextField");
  // The password is never shown, and never leaves through the clipboard.
  pwdTextField_->setEchoMode(QLineEdit::Password);
  // Return goes on to the password, and from there binds.
  userIDTextField_->shouldReturn = [this] { pwdTextField_->setFocus(Qt::TabFocusReason); };
  pwdTextField_->shouldReturn = [this] { bindingAccount(); };

  btnBinding_ = MakePrimaryButton(Text(kBindingButtonKey), page);
  btnBinding_->setObjectName("btnBinding");
  // With autoDefault a QPushButton is also pressed by Return while it has the focus; outside a
  // dialog it is off unless set.
  btnBinding_->setAutoDefault(true);
  QObject::connect(btnBinding_, &QPushButton::clicked, btnBinding_, [this] { bindingAccount(); });

  btnForget_ = new QPushButton(Text(kBindingForgetKey), page);
  btnForget_->setObjectName("btnForget");
  btnForget_->setFlat(true);
  btnForget_->setAutoDefault(true);
  btnForget_->setCursor(Qt::PointingHandCursor);
  btnForget_->setFont(platform::ui::SystemFontPx(14));
  btnForget_->setStyleSheet(QStringLiteral("QPushButton { color: #%1; border: none; background: transparent; "
                                           "padding: 4px 2px; } QPushButton:focus { text-decoration: underline; }")
                                .arg(QString::fromLatin1(kLinkColour)));
  QObject::connect(btnForget_, &QPushButton::clicked, btnForget_, [this] { forgetAccount(); });

  // Each call puts its second widget right after its first, so the pairs are chained from first to
  // last. Another order of the calls could break the chain.
  QWidget::setTabOrder(userIDTextField_, pwdTextField_);
  QWidget::setTabOrder(pwdTextField_, btnBinding_);
  QWidget::setTabOrder(btnBinding_, btnForget_);

  // A click anywhere outside the fields ends editing.
  new platform::ui::GestureRecognizer(page, platform::ui::GestureKind::Tap,
                                      [this](const platform::ui::GestureEvent&) { hideKeyBoard(); });
  // A layout request that came before the fields were made did nothing, so the first real layout
  // is asked for here.
  layoutSubviews();
}

void BindingViewController::viewDidAppear(bool animated) {
  BaseViewController::viewDidAppear(animated);
  model_->didAppear();
}

// Stacks the controls in one centred column. QRect::bottom() is the last row inside the rectangle,
// hence the + 1 before each gap: the first field covers 30 to 69, so the second starts at 69 + 1 +
// 15 = 85, the button at 155 and the link at 211.
void BindingViewController::layoutSubviews() {
  // The page can ask for a layout before viewDidLoad has made the controls.
  if (!userIDTextField_) return;
  const int w = view()->width();
  // A page 400 wide gives a column of 315 at x = 42; one 320 wide gives 260 at x = 30. Below 60
  // the width would turn negative and is held at 0.
  const int column = std::max(0, std::min(kColumnWidth, w - 2 * kSideMargin));
  const int x = (w - column) / 2;
  userIDTextField_->setGeometry(x, 30, column, kFieldHeight);
  pwdTextField_->setGeometry(x, userIDTextField_->geometry().bottom() + 1 + 15, column, kFieldHeight);
  btnBinding_->setGeometry(x, pwdTextField_->geometry().bottom() + 1 + 30, column, kButtonHeight);
  // The link is as large as its title, under the button's right end.
  const QSize fit = btnForget_->sizeHint();
  btnForget_->setGeometry(x + column - fit.width(), btnBinding_->geometry().bottom() + 1 + 12, fit.width(),
                          fit.height());
}

// Checks both fields after an edit in either. A field is written back only when CutBindingField
// returns a shortened text; otherwise its contents are left alone.
void BindingViewController::whenTextChange() {
  for (platform::ui::TextField* field : {userIDTextField_, pwdTextField_}) {
    if (auto cut = signin::CutBindingField(field->text().toStdU16String())) {
      field->SetTextCut(QString::fromStdU16String(*cut));
    }
  }
}

void BindingViewController::hideKeyBoard() {
  if (pwdTextField_->hasFocus()) {
    pwdTextField_->clearFocus();
  } else if (userIDTextField_->hasFocus()) {
    userIDTextField_->clearFocus();
  }
}

// Reached from the button and from Return in the password field. The texts go to the model as
// UTF-8 and unchecked here, empty ones included.
void BindingViewController::bindingAccount() {
  // Called for its effect, not its result: the fields are null until the view has loaded, and the
  // next line already uses them.
  view();
  hideKeyBoard();
  model_->bind(userIDTextField_->text().toStdString(), pwdTextField_->text().toStdString());
}

void BindingViewController::forgetAccount() {
  // The model is asked before the navigation check, so its forgetPassword runs even when no page
  // can be pushed.
  const std::string url = model_->forgetPassword();
  auto* nav = navigationController();
  if (!nav) return;
  nav->pushViewController(shell::views::CommonWebVC::initWithUrl(QUrl(QString::fromStdString(url))), true);
}

// Takes a key to be translated, while showAlertText takes text that is ready to show.
void BindingViewController::showAlert(const std::string& messageKey) { showAlertText(LocalizedText(messageKey)); }

void BindingViewController::showAlertText(const std::string& text) {
  auto alert = AlertController::Create(LocalizedText(kAlertTitleKey), text);
  alert->addAction({LocalizedText(kAlertOkKey), AlertActionStyle::Cancel, nullptr});
  AlertController::Show(alertWindowVC(), alert, true);
}

void BindingViewController::showBusy(const std::string& titleKey) {
  // The wait on the servers ends by the user's Cancel (or Esc) too.
  std::weak_ptr<signin::BindingModel> weak = model_;
  // The callback holds the model weakly, so a display that outlasts the page does not keep the
  // model alive. The busy display is stopped even if the model is already gone.
  shell::views::AppAdditions::showBusyHUD(nullptr, LocalizedText(titleKey), [weak] {
    if (auto model = weak.lock()) model->cancel();
    shell::views::AppAdditions::stopBusyHUD();
  });
}

void BindingViewController::hideBusy() { stopAnyLoading(); }

// Asks whether to go on with a forced login for this user ID. The answer returns to the model as
// cancel() or forceLogin(), and is dropped if the model no longer exists by then.
void BindingViewController::askForceLogin(const std::string& userId) {
  auto alert = AlertController::Create(LocalizedText(kAlertTitleKey),
                                       signin::FormatWithArgument(LocalizedText(kForceLoginKey), userId));
  std::weak_ptr<signin::BindingModel> weak = model_;
  alert->addAction({LocalizedText(kAlertCancelKey), AlertActionStyle::Cancel, [weak](const AlertAction&) {
                      if (auto model = weak.lock()) model->cancel();
                    }});
  alert->addAction({LocalizedText(kContinueLoginKey), AlertActionStyle::Default, [weak](const AlertAction&) {
                      if (auto model = weak.lock()) model->forceLogin();
                    }});
  alert->setPreferredAction(1);
  AlertController::Show(alertWindowVC(), alert, true);
}

// Replaces this page with the success page. The navigation controller is fetched before the pop,
// since afterwards this page may no longer be on its stack.
void BindingViewController::bindingSucceeded() {
  // Kept alive while it leaves the stack.
  auto self = shared_from_this();
  auto page = std::make_shared<BindSuccessViewController>(links_);
  platform::ui::NavigationController* nav = navigationController();
  // Without a navigation controller there is nothing to pop, so the success page is presented over
  // this one.
  if (!nav) {
    presentViewController(page, true);
    return;
  }
  // Back to the sign-in screen, the second of the stack; the success page
  // comes over it.
  const auto stack = nav->viewControllers();
  // Popped without animation, so that only the success page is seen to move. With a single page on
  // the stack nothing is popped.
  if (stack.size() >= 2) nav->popToViewController(stack[1].get(), false);
  nav->presentViewController(page, true);
}

}  // namespace signin::views
