/*
 * Fills the page that follows a registration with a coloured band, a success picture and line of
 * text, and a single button. viewDidLoad() builds the widgets, and Page hands its resizes to
 * layoutContent(), which places them. The button runs backLogin(), which saves the login held in
 * user_ and password_, so both must be set before the page is presented.
 */
#include "screens/signin/views/registertipviewcontroller.h"

#include <QPainter>
#include <QResizeEvent>

#include "platform/ui/uikit.h"
#include "screens/signin/views/signinlook.h"
#include "shell/router.h"
#include "shell/views/viewhelpers.h"

namespace signin::views {

namespace {

const QColor kBandColour(22, 183, 120);

// The green band across the top.
class Band : public QWidget {
 public:
  explicit Band(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBandColour);
    setPalette(pal);
  }
};

}  // namespace

class RegisterTipViewController::Page : public QWidget {
 public:
  explicit Page(RegisterTipViewController* owner) : owner_(owner) {}

 protected:
  // A resize can come before viewDidLoad() has built the widgets; layoutContent() returns early
  // then.
  void resizeEvent(QResizeEvent*) override { owner_->layoutContent(); }

 private:
  RegisterTipViewController* owner_;
};

RegisterTipViewController::RegisterTipViewController(RegisterTipPorts ports) : ports_(std::move(ports)) {
  shouldStatusbarHidden = false;
  // Leaving is the button's alone.
  popGestureEnabled = false;
}

QWidget* RegisterTipViewController::loadView() {
  auto* page = new Page(this);
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, shell::views::ColorFromHex("FFFFFF"));
  page->setPalette(pal);
  return page;
}

void RegisterTipViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  QWidget* page = view();
  band_ = new Band(page);
  band_->setObjectName("registerTipBand");
  icon_ = new QLabel(band_);
  icon_->setObjectName("regist_success_icon");
  const QPixmap picture = shell::views::ImageNamed("regist_success_icon");
  icon_->setPixmap(picture);
  // layoutContent() centres the icon by this size and hangs the label under it, so a missing
  // picture must count as 0 by 0.
  icon_->resize(picture.isNull() ? QSize(0, 0) : picture.size());
  label_ = new QLabel(band_);
  label_->setObjectName("registerSuccessLabel");
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(platform::ui::SystemFontPx(14, true));
  QPalette labelPal = label_->palette();
  labelPal.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(labelPal);
  label_->setText(QString::fromStdString(shell::views::Localized("registerSuccess_")));
  btnStart_ = MakePrimaryButton(QString::fromStdString(shell::views::Localized("tryStart_")), page);
  btnStart_->setObjectName("btnStart");
  // QPushButton answers Enter only when it is default or auto-default; focus alone would leave it
  // to Space.
  btnStart_->setAutoDefault(true);
  QObject::connect(btnStart_, &QAbstractButton::clicked, btnStart_, [this] { backLogin(); });
  layoutContent();
}

void RegisterTipViewController::layoutContent() {
  if (!band_) return;
  const int width = view()->width();
  band_->setGeometry(0, 0, width, kRegisterTipBandHeight);
  icon_->move((width - icon_->width()) / 2, kRegisterTipIconTop);
  // bottom() is the last row inside the icon: with top 20 and height 40 it gives 59, so the 1
  // reaches row 60.
  label_->setGeometry(0, icon_->geometry().bottom() + 1 + kRegisterTipLabelGap, width, kRegisterTipLabelHeight);
  btnStart_->setGeometry(15, kRegisterTipBandHeight + kRegisterTipButtonGap, std::max(0, width - 30), 40);
}

void RegisterTipViewController::viewDidAppear(bool animated) {
  BaseViewController::viewDidAppear(animated);
  // Enter takes the page's one way out.
  if (btnStart_) btnStart_->setFocus(Qt::OtherFocusReason);
  if (ports_.postEvent) ports_.postEvent("register_ok_load");
}

void RegisterTipViewController::backLogin() {
  SaveRegisteredLogin(ports_, user_, password_);
  // The route opens only once the dismissal completes. The closure captures nothing, so it doesn't
  // need this controller alive.
  dismissViewController(true, [] { shell::Router::instance().open(kPopToSignIn); });
}

}  // namespace signin::views
