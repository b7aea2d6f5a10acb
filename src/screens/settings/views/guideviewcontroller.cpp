/*
 * Shows the new-features guide: full-width pages in a row that turn by drag, wheel or key, with
 * dots for the current page and a button that runs the model's block. The model must be set before
 * the view loads, because viewDidLoad builds the pages from it once. Every page turn ends in
 * setContentOffsetX, whose onScroll callback moves the dots. layoutPages places everything for the
 * current size, runs again at each resize and brings the same page back into view.
 */
#include "screens/settings/views/guideviewcontroller.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/ui/uikit.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/viewhelpers.h"
#include "settingslook.h"

namespace settings::views {

namespace {

// The dots of a page control: 7 points across, 16 apart centre to centre.
constexpr int kDotDiameter = 7;
constexpr int kDotPitch = 16;
// A wheel turn of this many eighths of a degree turns one page (one notch).
constexpr int kWheelNotch = 120;

// Position and size are rounded separately, so a right edge can differ by a pixel from rounding
// the edge itself: x 10.4 with width 20.4 gives 10 and 20, ending at 30, not 31.
QRect ToRect(const GuideRect& r) {
  return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
               static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

// The system font at the size, made smaller until the text fits the width
// (a label that shrinks its text to fit).
QFont FittedFont(const std::string& text, double size, int width) {
  // Tries the full size first and goes down in half pixels. From 18 the last size tried is 4.5,
  // which is used even if the text is still too wide. A size of 4 or less skips the loop and is
  // used as it is.
  QFont font = platform::ui::SystemFontPx(size);
  for (double px = size; px > 4; px -= 0.5) {
    font = platform::ui::SystemFontPx(px);
    if (platform::ui::TextSize(text, font).width() <= width) break;
  }
  return font;
}

QString Qs(const std::string& s) { return QString::fromStdString(s); }

// A missing key gives an empty string, so a page with incomplete data still gets its labels, just
// without text.
std::string PageValue(const std::map<std::string, std::string>& page, const char* key) {
  auto it = page.find(key);
  return it == page.end() ? std::string() : it->second;
}

}  // namespace

// ---- GuidePageControl

GuidePageControl::GuidePageControl(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

// Fewer pages may leave the current one out of range: going from 4 pages to 2 while on index 3
// moves it to 1. With no pages it is 0.
void GuidePageControl::setNumberOfPages(int count) {
  count_ = std::max(0, count);
  current_ = std::clamp(current_, 0, std::max(0, count_ - 1));
  update();
}

void GuidePageControl::setCurrentPage(int page) {
  const int p = std::clamp(page, 0, std::max(0, count_ - 1));
  // The scroll callback runs at every step of a drag, and this avoids a repaint while the page is
  // still the same.
  if (p == current_) return;
  current_ = p;
  update();
}

// The row is centred on the widget: three dots in a width of 100 span 32, so their centres are at
// 34, 50 and 66.
QPoint GuidePageControl::dotCentre(int i) const {
  const double span = (count_ - 1) * kDotPitch;
  return QPoint(static_cast<int>(std::lround(width() / 2.0 - span / 2 + i * kDotPitch)), height() / 2);
}

void GuidePageControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QColor current = shell::views::RgbByHexString(GuideLook::kCurrentPageColour);
  const QColor other = shell::views::RgbByHexString(GuideLook::kOtherPageColour);
  for (int i = 0; i < count_; ++i) {
    p.setBrush(i == current_ ? current : other);
    const QPoint c = dotCentre(i);
    p.drawEllipse(QRectF(c.x() - kDotDiameter / 2.0, c.y() - kDotDiameter / 2.0, kDotDiameter, kDotDiameter));
  }
}

// ---- GuideScrollView

GuideScrollView::GuideScrollView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  content_ = new QWidget(this);
  content_->setObjectName("GuideContent");
}

void GuideScrollView::setContentWidth(double width) {
  contentWidth_ = std::max(0.0, width);
  content_->resize(static_cast<int>(std::lround(contentWidth_)), height());
  // Applying the old offset again clamps it to the new width, which matters when the content has
  // become narrower.
  setContentOffsetX(offset_);
}

// The offset stays between 0 and the content width less one view width: 960 of content in a view
// of 320 allows up to 640. onScroll runs after the content has moved, and only if the clamped
// offset differs from the old one, so pushing against either end reports nothing.
void GuideScrollView::setContentOffsetX(double x) {
  const double most = std::max(0.0, contentWidth_ - width());
  const double clamped = std::clamp(x, 0.0, most);
  const bool moved = clamped != offset_;
  offset_ = clamped;
  content_->move(-static_cast<int>(std::lround(offset_)), 0);
  if (moved && onScroll) onScroll();
}

int GuideScrollView::pageCount() const {
  // Before the first layout the width can be zero, and the division below needs a real one.
  // scrollToPage treats the resulting 0 as nothing to scroll.
  if (width() <= 0) return 0;
  return static_cast<int>(std::lround(contentWidth_ / width()));
}

int GuideScrollView::restingPage() const { return GuideCurrentPage(offset_, width()); }

void GuideScrollView::scrollToPage(int page) {
  const int count = pageCount();
  if (count <= 0) return;
  setContentOffsetX(std::clamp(page, 0, count - 1) * static_cast<double>(width()));
}

void GuideScrollView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  dragging_ = true;
  dragStartX_ = e->position().x();
  // The starting page is kept for the whole drag, so both the moves and the final choice of page
  // are measured from it and not from the shifting offset.
  dragStartPage_ = restingPage();
  e->accept();
}

void GuideScrollView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return QWidget::mouseMoveEvent(e);
  // The content follows the pointer: on page 1 with a width of 320, dragging from 200 to 150 gives
  // 320 + 50 = 370. The clamp in setContentOffsetX stops it at the first and last page.
  setContentOffsetX(dragStartPage_ * static_cast<double>(width()) + (dragStartX_ - e->position().x()));
  e->accept();
}

void GuideScrollView::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  dragging_ = false;
  const double drag = dragStartX_ - e->position().x();
  // A positive drag means the pointer went left, towards later pages. The offset then jumps
  // straight to the chosen page, so no position between two pages remains after a release.
  scrollToPage(GuideRestingPage(dragStartPage_, drag, width(), pageCount()));
  e->accept();
}

void GuideScrollView::wheelEvent(QWheelEvent* e) {
  // Either wheel turns pages: down or right goes on, up or left goes back.
  const QPoint d = e->angleDelta();
  // Small turns are added up, so a touchpad sending -40 three times turns one page. Only the axis
  // with the larger movement counts, and on a tie the vertical one.
  wheelTurn_ += std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
  // One event can carry several notches: -240 goes on two pages. What is left below a full notch
  // is kept for the next event.
  while (wheelTurn_ <= -kWheelNotch) {
    wheelTurn_ += kWheelNotch;
    scrollToPage(restingPage() + 1);
  }
  while (wheelTurn_ >= kWheelNotch) {
    wheelTurn_ -= kWheelNotch;
    scrollToPage(restingPage() - 1);
  }
  e->accept();
}

void GuideScrollView::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Right:
    case Qt::Key_PageDown:
      // No check for the last page is needed in these cases because scrollToPage clamps its
      // argument.
      scrollToPage(restingPage() + 1);
      return;
    case Qt::Key_Left:
    case Qt::Key_PageUp:
      scrollToPage(restingPage() - 1);
      return;
    case Qt::Key_Home:
      scrollToPage(0);
      return;
    case Qt::Key_End:
      scrollToPage(pageCount() - 1);
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

// ---- NewFeaturesViewController

NewFeaturesViewController::NewFeaturesViewController() {
  shouldNavigationBarHidden = true;
  shouldStatusbarHidden = true;
}

// Changing the model after viewDidLoad does not rebuild the pages. The button's block is still
// looked up at each press, so that part of a later model would take effect.
void NewFeaturesViewController::setModel(NewFeaturesModel model) { model_ = std::move(model); }

QWidget* NewFeaturesViewController::loadView() {
  // Lays the pages out again when its size changes.
  auto* view = new look::ResizingView;
  view->setObjectName("NewFeaturesView");
  view->setAutoFillBackground(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, Qt::white);
  view->setPalette(pal);
  view->resize(shell::views::ScreenSize());
  // Set after the first resize above, so that one does not call layoutPages. Later resizes that
  // come before the children exist are stopped by the null checks there.
  view->onResize = [this] { layoutPages(); };
  return view;
}

void NewFeaturesViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setupPageControl();
  setupScrollView();
  // Needs both views from the two calls before it, as layoutPages returns at once if either is
  // missing.
  layoutPages();
  scrollView_->setFocus();
}

void NewFeaturesViewController::setupPageControl() {
  pageControl_ = new GuidePageControl(view());
  pageControl_->setObjectName("GuidePageControl");
  pageControl_->setNumberOfPages(model_.nFeaturesModelCount);
}

void NewFeaturesViewController::setupScrollView() {
  scrollView_ = new GuideScrollView(view());
  scrollView_->setObjectName("GuideScrollView");
  scrollView_->onScroll = [this] { scrollViewDidScroll(); };
  // The loop below indexes the dictionaries by the model's count and relies on this check. When it
  // fails the scroll view stays empty, and there is no button either.
  if (!GuideBuildsPages(model_)) return;
  QWidget* content = scrollView_->contentView();
  const int count = model_.nFeaturesModelCount;
  for (int i = 0; i < count; ++i) {
    const auto& dic = model_.arr_newFeatureDics[static_cast<size_t>(i)];
    PageViews page;
    page.picture = new QLabel(content);
    page.picture->setObjectName(QStringLiteral("GuidePicture%1").arg(i));
    page.picture->setScaledContents(true);
    page.picture->setPixmap(platform::ui::NamedImage(PageValue(dic, kNewFeatureImageKey)));

    page.title = new QLabel(Qs(PageValue(dic, kNewFeatureTitleKey)), content);
    page.title->setObjectName(QStringLiteral("GuideTitle%1").arg(i));
    page.title->setAlignment(Qt::AlignCenter);
    QPalette tp = page.title->palette();
    tp.setColor(QPalette::WindowText, QColor(GuideLook::kTitleRed, GuideLook::kTitleGreen, GuideLook::kTitleBlue));
    page.title->setPalette(tp);

    if (GuidePageHasDetail(dic)) {
      page.detail = new QLabel(Qs(PageValue(dic, kNewFeatureDetailKey)), content);
      page.detail->setObjectName(QStringLiteral("GuideDetail%1").arg(i));
      page.detail->setAlignment(Qt::AlignCenter);
      QPalette dp = page.detail->palette();
      dp.setColor(QPalette::WindowText, QColor(GuideLook::kDetailGrey, GuideLook::kDetailGrey, GuideLook::kDetailGrey));
      page.detail->setPalette(dp);
    }

    // There is a single button_ for the whole guide, and layoutPages places it on the last page.
    if (GuidePageHasButton(i, count)) {
      button_ = new QPushButton(Qs(model_.str_newFeatureBtnTitle), content);
      button_->setObjectName("GuideExperienceButton");
      button_->setFont(platform::ui::SystemFontPx(GuideLook::kButtonFontSize));
      button_->setCursor(Qt::PointingHandCursor);
      shell::views::GradientWithColors(button_,
                                       {shell::views::RgbByHexString(GuideLook::kButtonGradientFrom),
                                        shell::views::RgbByHexString(GuideLook::kButtonGradientTo)},
                                       shell::views::RgbByHexString(GuideLook::kButtonShadow));
      QPalette bp = button_->palette();
      bp.setColor(QPalette::ButtonText, shell::views::RgbByHexString(GuideLook::kButtonTitleColour));
      button_->setPalette(bp);
      // At the first touch, not on release.
      QObject::connect(button_, &QPushButton::pressed, button_, [this] { ExperienceClick(); });
    }
    pages_.push_back(page);
  }
}

void NewFeaturesViewController::layoutPages() {
  if (!pageControl_ || !scrollView_) return;
  QWidget* root = view();
  // Read before any geometry changes: the page is worked out from the offset and the width, and
  // the old offset divided by the new width could name a different page.
  const int page = scrollView_->restingPage();
  pageControl_->setGeometry(ToRect(GuidePageControlFrame(root->width(), root->height())));
  scrollView_->setGeometry(root->rect());
  GuideScreen screen;
  screen.width = root->width();
  screen.height = root->height();
  screen.tablet = shell::views::DeviceIsTablet();
  screen.scale = root->devicePixelRatioF();
  // Taken after setGeometry, since every frame below is a multiple of, or an offset from, the new
  // page width.
  const double pageWidth = scrollView_->width();
  scrollView_->contentView()->resize(scrollView_->contentView()->width(), scrollView_->height());
  scrollView_->setContentWidth(GuideContentWidth(pageWidth, static_cast<int>(pages_.size())));
  for (size_t i = 0; i < pages_.size(); ++i) {
    const int index = static_cast<int>(i);
    PageViews& p = pages_[i];
    const QPixmap pixmap = p.picture->pixmap();
    // Dividing by the pixel ratio turns stored pixels into layout units: a picture 200 pixels wide
    // at ratio 2 counts as 100. Without a picture the size passed on is Qt's invalid one, -1 by
    // -1.
    const QSizeF imageSize = pixmap.isNull() ? QSizeF() : QSizeF(pixmap.size()) / pixmap.devicePixelRatioF();
    p.picture->setGeometry(
        ToRect(GuidePictureFrame(screen, index, pageWidth, imageSize.width(), imageSize.height())));
    const QRect title = ToRect(GuideTitleFrame(screen, index, pageWidth));
    p.title->setGeometry(title);
    // Fitting starts from the full size at each layout, not from the last result, so a title
    // shrunk in a narrow view grows again in a wide one.
    p.title->setFont(FittedFont(p.title->text().toStdString(), GuideLook::kTitleFontSize, title.width()));
    if (p.detail) {
      const QRect detail = ToRect(GuideDetailFrame(screen, index, pageWidth));
      p.detail->setGeometry(detail);
      p.detail->setFont(FittedFont(p.detail->text().toStdString(), GuideLook::kDetailFontSize, detail.width()));
    }
  }
  if (button_) button_->setGeometry(ToRect(GuideButtonFrame(screen, static_cast<int>(pages_.size()) - 1, pageWidth)));
  // The same page stays in view after a change of shape.
  scrollView_->scrollToPage(page);
  // Called directly because onScroll stays silent when the offset has not changed, as on page 0,
  // where it is 0 at any width.
  scrollViewDidScroll();
}

// Gives null for a page outside the built ones, including every page when none were built, so
// callers must test the result.
QLabel* NewFeaturesViewController::pictureView(int page) const {
  return page >= 0 && static_cast<size_t>(page) < pages_.size() ? pages_[static_cast<size_t>(page)].picture : nullptr;
}
QLabel* NewFeaturesViewController::titleLabel(int page) const {
  return page >= 0 && static_cast<size_t>(page) < pages_.size() ? pages_[static_cast<size_t>(page)].title : nullptr;
}
QLabel* NewFeaturesViewController::detailLabel(int page) const {
  return page >= 0 && static_cast<size_t>(page) < pages_.size() ? pages_[static_cast<size_t>(page)].detail : nullptr;
}

// An empty block makes the press do nothing. Leaving the guide is up to the block, as nothing here
// closes the screen.
void NewFeaturesViewController::ExperienceClick() {
  if (model_.btn_Block) model_.btn_Block();
}

void NewFeaturesViewController::scrollViewDidScroll() {
  if (!pageControl_ || !scrollView_) return;
  // Uses the same function as restingPage, so the dot that is lit and the page that keys and wheel
  // start from agree even in the middle of a drag.
  pageControl_->setCurrentPage(GuideCurrentPage(scrollView_->contentOffsetX(), scrollView_->width()));
}

}  // namespace settings::views
