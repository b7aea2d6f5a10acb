/*
 * Shows the front page: a logo and two stacked buttons over a stretched picture, where both
 * buttons lead on through one shared routine that calls the privacy hint, records an event and
 * opens a route. loadView builds the widgets and Page places them again at each resize, asking the
 * controller for the side inset, which in turn reads the page's width. When the page has appeared
 * it records its load event and runs the automatic sign-up steps, passing whether the app was
 * opened by a URL or a link.
 */
#include "screens/signin/views/loginrootviewcontroller.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <algorithm>

#include "platform/ui/uikit.h"
#include "screens/signin/signinviewmodel.h"
#include "screens/signin/views/signinlook.h"
#include "shell/appdelegate.h"
#include "shell/globalmethods.h"
#include "shell/views/viewhelpers.h"

namespace signin::views {

namespace {

// Phone insets of the two buttons, their height, the gap between them and
// their distance from the bottom; the tablet's insets.
constexpr int kPhoneInset = 37;
constexpr int kTabletInset = 200;
// On a window too narrow for the tablet's insets the buttons keep this
// width at least.
constexpr int kMinButtonWidth = 200;
constexpr int kButtonHeight = 44;
constexpr int kButtonGap = 16;
constexpr int kBottomMargin = 64;
constexpr int kLogoSize = 120;

}  // namespace

// The full-window picture under the logo and the buttons, loaded once and
// stretched to the page.
class LoginRootViewController::Page : public QWidget {
 public:
  explicit Page(LoginRootViewController* owner) : owner_(owner) {
    background_ = platform::ui::NamedImage(owner->backgroundName());
  }
  // Works upwards from the bottom edge. On a phone page of 375 by 800 the sign-in button is at y
  // 692 (800 - 64 - 44), the join button at 632 (692 - 16 - 44), both 301 wide, and the logo at
  // 256, half of 632 - 120. The three widgets are used without a null check, so they must exist
  // before the first call.
  void Layout() {
    const int w = width();
    const int h = height();
    const int inset = owner_->buttonInset();
    const int buttonWidth = std::max(0, w - 2 * inset);
    const int loginTop = h - kBottomMargin - kButtonHeight;
    owner_->login_->setGeometry(inset, loginTop, buttonWidth, kButtonHeight);
    owner_->join_->setGeometry(inset, loginTop - kButtonGap - kButtonHeight, buttonWidth, kButtonHeight);
    // The logo in the middle of the space above the buttons.
    const int space = owner_->join_->y();
    // On a low page the space above the buttons can be less than the logo's 120; the logo then
    // stays at the top edge instead of leaving the page.
    const int logoTop = std::max(0, (space - kLogoSize) / 2);
    owner_->logo_->setGeometry((w - kLogoSize) / 2, logoTop, kLogoSize, kLogoSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Without a picture a flat blue is painted, so the page never shows an unpainted ground.
    if (background_.isNull()) {
      painter.fillRect(rect(), QColor(0x28, 0x86, 0xFF));
      return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), background_);
  }
  void resizeEvent(QResizeEvent*) override { Layout(); }

 private:
  LoginRootViewController* owner_;
  QPixmap background_;
};

LoginRootViewController::LoginRootViewController() : LoginRootViewController(DefaultFrontSteps()) {}

LoginRootViewController::LoginRootViewController(FrontSteps steps)
    : RoutableScreen(kLoginRootControllerName), steps_(std::move(steps)) {
  shouldStatusbarHidden = true;
  shouldNavigationBarHidden = true;
}

LoginRootViewController::~LoginRootViewController() = default;

const char* LoginRootViewController::backgroundName() const {
  return shell::GlobalMethods::Shared().isiPhoneX() ? "login_bg_iPhoneX" : "login_bg";
}

// On a tablet 800 wide the inset is 200 and the buttons are 400 wide. At 500 it drops to (500 -
// 200) / 2 = 150, which leaves exactly 200, and below 200 it is 0, so the buttons take the whole
// width.
int LoginRootViewController::buttonInset() const {
  if (!shell::views::DeviceIsTablet()) return kPhoneInset;
  const int w = page_ ? page_->width() : 0;
  // A window narrower than the tablet's insets allow keeps the buttons usable.
  return std::max(0, std::min(kTabletInset, (w - kMinButtonWidth) / 2));
}

QWidget* LoginRootViewController::loadView() {
  page_ = new Page(this);
  page_->setObjectName("LoginRootPage");
  logo_ = new QLabel(page_);
  logo_->setObjectName("logoImageView");
  logo_->setPixmap(platform::ui::NamedImage("default_logo"));
  logo_->setScaledContents(true);
  join_ = new StretchButton("default_btn_meeting", "default_btn_meeting_pressed", page_);
  join_->setObjectName("joinMeetingBtn");
  join_->setText(QString::fromStdString(shell::views::Localized("joinMeeting")));
  join_->SetTitleColours(kTitleColour, kTitleDisabledColour);
  login_ = new StretchButton("default_btn_account", "default_btn_account_pressed", page_);
  login_->setObjectName("userLoginBtn");
  login_->setText(QString::fromStdString(shell::views::Localized("LoginAccount")));
  // Only the sign-in screen's primary button casts a shadow.
  join_->setGraphicsEffect(nullptr);
  login_->setGraphicsEffect(nullptr);
  QObject::connect(join_, &QPushButton::clicked, page_, [this] { joinMeeting(); });
  QObject::connect(login_, &QPushButton::clicked, page_, [this] { userLogin(); });
  QWidget::setTabOrder(join_, login_);
  // Comes last, once all three widgets are made, and after page_ is set, because buttonInset reads
  // the width from it.
  page_->Layout();
  return page_;
}

void LoginRootViewController::viewWillAppear(bool animated) {
  RoutableScreen::viewWillAppear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
  if (join_) join_->setFocus(Qt::OtherFocusReason);
}

void LoginRootViewController::viewDidAppear(bool animated) {
  RoutableScreen::viewDidAppear(animated);
  const SignInHooks& hooks = CurrentSignInHooks();
  if (hooks.postEvent) hooks.postEvent("home_load");
  autoSignUp();
}

void LoginRootViewController::autoSignUp() {
  const shell::AppDelegate& delegate = shell::AppDelegate::Shared();
  AutoSignUp(steps_, CurrentSignInHooks(), delegate.openWithUrl || delegate.openByLink);
}

namespace {

// The hint comes before the event and the route, and no result of it is read here. The openRoute
// hook takes the path when it is set; otherwise the shell's router opens it directly.
void LoginRootRoute(const char* event, const char* path) {
  shell::GlobalMethods::Shared().pushPrivacyHint();
  const SignInHooks& hooks = CurrentSignInHooks();
  if (hooks.postEvent) hooks.postEvent(event);
  if (hooks.openRoute)
    hooks.openRoute(path);
  else
    shell::Router::instance().open(path);
}

}  // namespace

void LoginRootViewController::joinMeeting() { LoginRootRoute("home_join", shell::routes::kPushJoinMeeting); }

void LoginRootViewController::userLogin() { LoginRootRoute("home_login", shell::routes::kPushSignIn); }

}  // namespace signin::views
