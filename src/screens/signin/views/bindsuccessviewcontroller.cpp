/*
 * Shows that the binding worked and leads on to the home screen. viewDidLoad builds the icon,
 * title, tip and button, taking the tip from the account type in the shared links, and
 * layoutSubviews places them as one block. The button runs userLogin, which closes the page first
 * and calls showHome from the dismissal's completion.
 */
#include "screens/signin/views/bindsuccessviewcontroller.h"

#include <algorithm>

#include "platform/ui/uikit.h"
#include "screens/signin/views/signinlook.h"
#include "shell/views/viewhelpers.h"

namespace signin::views {

using shell::views::LocalizedText;

namespace {

constexpr char kPageColour[] = "FFFFFF";
constexpr char kTitleTextColour[] = "28282D";
constexpr char kTipsColour[] = "8A8F99";

QString Text(const std::string& key) { return QString::fromStdString(LocalizedText(key)); }

// Changes only the text role in a copy of the label's palette, so its other colours stay as they
// were.
void SetTextColour(QLabel* label, const char* hex) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, shell::views::ColorFromHex(hex));
  label->setPalette(pal);
}

}  // namespace

BindSuccessViewController::BindSuccessViewController(BindingLinksPtr links)
    : links_(links ? std::move(links) : std::make_shared<const BindingPageLinks>()) {}

QWidget* BindSuccessViewController::loadView() {
  return new LayoutPage(shell::views::ColorFromHex(kPageColour), [this] { layoutSubviews(); });
}

void BindSuccessViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  QWidget* page = view();

  gouImg_ = new QLabel(page);
  gouImg_->setObjectName("gouImg");
  gouImg_->setAlignment(Qt::AlignCenter);
  // Drawn at its size in points, sharp on any pixel ratio.
  const QPixmap icon = shell::views::ImageNamed(QString::fromLatin1(kBindSuccessImage));
  // Without the picture the label stays empty but keeps its place in the layout.
  if (!icon.isNull()) {
    // Scaled in device pixels: at a ratio of 2 the icon is fitted into 160 by 160. Setting the
    // same ratio on the pixmap afterwards makes it draw at 80 points; without that it would come
    // out twice as large.
    QPixmap scaled = icon.scaled(kIconSize * page->devicePixelRatio(), kIconSize * page->devicePixelRatio(),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(page->devicePixelRatio());
    gouImg_->setPixmap(scaled);
  }

  bindLab_ = new QLabel(Text(kBindingSuccessKey), page);
  bindLab_->setObjectName("bindLab");
  bindLab_->setAlignment(Qt::AlignCenter);
  bindLab_->setFont(platform::ui::SystemFontPx(20, true));
  SetTextColour(bindLab_, kTitleTextColour);

  // Read once, when the view loads. An unset bindInfo counts as type 0.
  const uint64_t type = links_->sources.web.bindInfo ? links_->sources.web.bindInfo().type : 0;
  const std::string tipKey = signin::BindSuccessTipKey(type);
  // An empty key means there is no tip for this type, so the label is left blank and no
  // translation is looked up.
  tipsLab_ = new QLabel(tipKey.empty() ? QString() : Text(tipKey), page);
  tipsLab_->setObjectName("tipsLab");
  tipsLab_->setAlignment(Qt::AlignCenter);
  tipsLab_->setWordWrap(true);
  tipsLab_->setFont(platform::ui::SystemFontPx(14));
  SetTextColour(tipsLab_, kTipsColour);

  iKnowBtn_ = MakePrimaryButton(Text(kAlertOkKey), page);
  iKnowBtn_->setObjectName("iKnowBtn");
  iKnowBtn_->setAutoDefault(true);
  QObject::connect(iKnowBtn_, &QPushButton::clicked, iKnowBtn_, [this] { userLogin(); });
  layoutSubviews();
}

void BindSuccessViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // Posted at each appearance, not once per page; postEvent may be unset.
  if (links_->sources.postEvent) links_->sources.postEvent(kBindOkLoadEvent);
  // The only way on is the button: Enter or Space presses it.
  if (iKnowBtn_) iKnowBtn_->setFocus(Qt::OtherFocusReason);
}

void BindSuccessViewController::layoutSubviews() {
  // A layout may be requested before viewDidLoad has made the labels.
  if (!gouImg_) return;
  const QWidget* page = view();
  const int w = page->width();
  const int h = page->height();
  const int column =
      std::max(0, std::min(BindingViewController::kColumnWidth, w - 2 * BindingViewController::kSideMargin));
  const int x = (w - column) / 2;
  const int titleHeight = bindLab_->sizeHint().height();
  // The wrapped tip's height depends on the column width. Qt reports -1 for a widget without such
  // a height, which is taken as 0.
  const int tipsHeight = std::max(tipsLab_->heightForWidth(column), 0);
  // The icon, the title, the tip and the button as one block, a third of
  // the free height above it.
  const int block = kIconSize + 20 + titleHeight + 12 + tipsHeight + 40 + BindingViewController::kButtonHeight;
  // With a title 24 high and a tip 17 high the block is 237. A page 600 high then leaves (600 -
  // 237) / 3 = 121 above it; one 300 high would give 21, so the minimum of 24 applies.
  const int top = std::max(24, (h - block) / 3);
  gouImg_->setGeometry((w - kIconSize) / 2, top, kIconSize, kIconSize);
  bindLab_->setGeometry(x, gouImg_->geometry().bottom() + 1 + 20, column, titleHeight);
  tipsLab_->setGeometry(x, bindLab_->geometry().bottom() + 1 + 12, column, tipsHeight);
  iKnowBtn_->setGeometry(x, tipsLab_->geometry().bottom() + 1 + 40, column, BindingViewController::kButtonHeight);
}

void BindSuccessViewController::userLogin() {
  // The completion captures its own copy of the links instead of this, so it does not depend on
  // the page still existing once it is dismissed.
  BindingLinksPtr links = links_;
  dismissViewController(true, [links] {
    if (links->showHome) links->showHome();
  });
}

}  // namespace signin::views
