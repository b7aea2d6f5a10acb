/*
 * Offers a choice between binding an existing account and registering a new one. Binding pushes
 * the next screen at once, while registering first asks in an alert and pushes the screen only
 * when the user goes on. The links object carries the event sink and the maker of the register
 * screen; it is shared with the binding screen and with the alert's action. The layout runs once
 * at the end of viewDidLoad and again when the page calls back.
 */
#include "screens/signin/views/loginsuccessviewcontroller.h"

#include <algorithm>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/uikit.h"
#include "screens/signin/views/signinlook.h"
#include "shell/views/viewhelpers.h"

namespace signin::views {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using shell::views::LocalizedText;

namespace {

constexpr char kPageColour[] = "FFFFFF";
constexpr char kTipsColour[] = "5C6066";

QString Text(const std::string& key) { return QString::fromStdString(LocalizedText(key)); }

}  // namespace

// A null argument becomes an empty set of links, so links_ is never null and the methods below use
// it without a check; its functions may still be unset.
LoginSuccessViewController::LoginSuccessViewController(BindingLinksPtr links)
    : links_(links ? std::move(links) : std::make_shared<const BindingPageLinks>()) {}

QWidget* LoginSuccessViewController::loadView() {
  return new LayoutPage(shell::views::ColorFromHex(kPageColour), [this] { layoutSubviews(); });
}

void LoginSuccessViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(LocalizedText(kLoginSuccessTitleKey));
  QWidget* page = view();

  tipsLabel_ = new QLabel(Text(kLoginSuccessTipsKey), page);
  tipsLabel_->setObjectName("tipsLabel");
  tipsLabel_->setWordWrap(true);
  tipsLabel_->setAlignment(Qt::AlignCenter);
  tipsLabel_->setFont(platform::ui::SystemFontPx(15));
  QPalette tp = tipsLabel_->palette();
  tp.setColor(QPalette::WindowText, shell::views::ColorFromHex(kTipsColour));
  tipsLabel_->setPalette(tp);

  bindingBtn_ = MakePrimaryButton(Text(kBindingTitleKey), page);
  bindingBtn_->setObjectName("bindingBtn");
  // A QPushButton takes Return and Enter as a press only when it is auto-default or the default
  // button; Space works without this.
  bindingBtn_->setAutoDefault(true);
  QObject::connect(bindingBtn_, &QPushButton::clicked, bindingBtn_, [this] { bindingAccount(); });

  // The registration choice: the same look over green pictures and shadow.
  applyBtn_ = new StretchButton(kApplyButtonImage, kApplyButtonPressedImage, page);
  applyBtn_->setText(Text(kApplyTrialKey));
  applyBtn_->SetTitleColours(kTitleColour, kTitleDisabledColour);
  applyBtn_->SetShadowColour(kApplyShadowColour);
  applyBtn_->setObjectName("applyBtn");
  applyBtn_->setAutoDefault(true);
  QObject::connect(applyBtn_, &QPushButton::clicked, applyBtn_, [this] { applyAccount(); });

  QWidget::setTabOrder(bindingBtn_, applyBtn_);
  layoutSubviews();
}

void LoginSuccessViewController::viewDidAppear(bool animated) {
  BaseViewController::viewDidAppear(animated);
  post(kBindChooseLoadEvent);
}

void LoginSuccessViewController::layoutSubviews() {
  // The page can call back before viewDidLoad has made the widgets. The label is made first and
  // the buttons in the same run, so testing it is enough.
  if (!tipsLabel_) return;
  const int w = view()->width();
  const int column =
      std::max(0, std::min(BindingViewController::kColumnWidth, w - 2 * BindingViewController::kSideMargin));
  const int x = (w - column) / 2;
  // With word wrap on, a narrower column gives a taller label, and the buttons below move down
  // with it.
  const int tipsHeight = tipsLabel_->heightForWidth(column);
  tipsLabel_->setGeometry(x, 40, column, std::max(tipsHeight, 0));
  // QRect's bottom() is the last row inside the rectangle, hence the + 1. A label 36 high ends at
  // row 75, so this button starts at 75 + 1 + 40 = 116.
  bindingBtn_->setGeometry(x, tipsLabel_->geometry().bottom() + 1 + 40, column, BindingViewController::kButtonHeight);
  applyBtn_->setGeometry(x, bindingBtn_->geometry().bottom() + 1 + 20, column, BindingViewController::kButtonHeight);
}

void LoginSuccessViewController::post(const std::string& name) const {
  if (links_->sources.postEvent) links_->sources.postEvent(name);
}

void LoginSuccessViewController::bindingAccount() {
  // Posted first: the binding screen's own event follows once it appeared.
  post(kBindChooseBindEvent);
  if (auto* nav = navigationController())
    nav->pushViewController(std::make_shared<BindingViewController>(links_), true);
}

void LoginSuccessViewController::applyAccount() {
  auto alert = AlertController::Create(LocalizedText(kRegisterTipsKey), "");
  // The alert's action holds the screen weakly and does nothing if it has gone by then.
  // shared_from_this needs the screen to be owned by a shared_ptr already and throws otherwise.
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  BindingLinksPtr links = links_;
  alert->addAction({LocalizedText(kKeepRegisterKey), AlertActionStyle::Default, [weak, links](const AlertAction&) {
                      auto self = weak.lock();
                      if (!self || !links->makeRegisterScreen) return;
                      auto* nav = self->navigationController();
                      auto screen = links->makeRegisterScreen();
                      // Without a navigation or a made screen the choice has no effect.
                      if (nav && screen) nav->pushViewController(screen, true);
                    }});
  alert->addAction({LocalizedText(kAlertCancelKey), AlertActionStyle::Cancel, nullptr});
  alert->setPreferredAction(0);
  AlertController::Show(alertWindowVC(), alert, true);
  // Counts the opening of the alert, not the answer given in it: cancelling leaves the event
  // recorded.
  post(kBindChooseRegisterEvent);
}

}  // namespace signin::views
