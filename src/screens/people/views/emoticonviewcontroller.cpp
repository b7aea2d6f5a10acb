/*
 * Shows the emoticon keyboard as a paged grid of keys and hands a clicked key to the callback
 * given at construction. A layout pass places the grid view inside the panel, loads the keys for
 * the page size, computes their frames and brings the current page back into range; it runs on
 * loading, on a resize of the panel and when orientation or device is set. The grid view holds
 * just its mouse and wheel state and its pictures, and reads keys, frames and page from the
 * controller.
 */
#include "screens/people/views/emoticonviewcontroller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolTip>
#include <QHelpEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/ui/uikit.h"
#include "shell/globalmethods.h"
#include "shell/views/viewhelpers.h"

namespace people::views {

namespace emoticonview_detail {

// The panel: white, and a layout pass on every size change.
class EmoticonPanel : public QWidget {
 public:
  explicit EmoticonPanel(std::function<void()> onResize) : onResize_(std::move(onResize)) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setObjectName("EmoticonViewController");
    setAccessibleName(QString::fromStdString(shell::views::Localized("EmoticonKeyboard")));
    // The input box keeps the keyboard focus while keys are clicked.
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (onResize_) onResize_();
  }

 private:
  std::function<void()> onResize_;
};

// A click moves less than this; a drag farther turns the page once it
// passes a fifth of the page.
constexpr int kClickSlop = 8;
constexpr int kWheelStep = 120;

}  // namespace emoticonview_detail

// The paged grid: draws the keys of the current page (and, while dragged,
// of its neighbour), each a white square with its picture inset by 6.
class EmoticonCollectionView : public QWidget {
 public:
  explicit EmoticonCollectionView(EmoticonViewController* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setObjectName("emoticonView");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
  }

  // The key under a point of this view on the current page, or -1.
  int itemAt(QPointF p) const {
    const auto& l = owner_->flowLayout_;
    // Frames are laid out with the pages side by side: page 2 of a view 320 wide begins at 640, so
    // a key at 660 shows at 20. Right and bottom edges are exclusive, so keys that touch do not
    // both match.
    const double shift = owner_->page_ * double(width());
    for (size_t i = 0; i < l.allAttributes.size(); ++i) {
      const KeyFrame& f = l.allAttributes[i];
      const double x = f.x - shift;
      if (p.x() >= x && p.x() < x + f.width && p.y() >= f.y && p.y() < f.y + f.height) return int(i);
    }
    return -1;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& l = owner_->flowLayout_;
    const auto& keys = owner_->package_.emoticons;
    // A drag to the left is negative and raises the shift: on page 1 at width 320, a drag of -50
    // gives 370, and the keys move 50 to the left.
    const double shift = owner_->page_ * double(width()) - drag_;
    for (size_t i = 0; i < l.allAttributes.size() && i < keys.size(); ++i) {
      const KeyFrame& f = l.allAttributes[i];
      const QRectF cell(f.x - shift, f.y, f.width, f.height);
      if (cell.right() < 0 || cell.left() > width()) continue;
      painter.fillRect(cell, Qt::white);
      const QRectF button = cell.adjusted(6, 6, -6, -6);
      if (button.width() <= 0 || button.height() <= 0) continue;
      const people::Emoticon& key = keys[i];
      const QPixmap picture = key.isRemoveBtn ? platform::ui::NamedImage("emoticon_delete") : PictureOf(key.imgPath);
      if (picture.isNull()) continue;
      // The picture keeps its proportions inside the button.
      QSizeF s = picture.size();
      // A 60 by 30 picture in a 32 by 32 button becomes 32 by 16 and is centred, 8 from the top.
      s.scale(button.size(), Qt::KeepAspectRatio);
      const QRectF target(button.center().x() - s.width() / 2, button.center().y() - s.height() / 2, s.width(),
                          s.height());
      painter.drawPixmap(target, picture, QRectF(picture.rect()));
    }
  }

  // Hovering a key names it: the emoticon's name, or what the delete key
  // does.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(e);
      const int item = itemAt(help->pos());
      const auto& keys = owner_->package_.emoticons;
      QString tip;
      if (item >= 0 && size_t(item) < keys.size()) {
        if (keys[size_t(item)].isRemoveBtn) tip = QString::fromStdString(shell::views::Localized("EmoticonDelete"));
        else tip = QString::fromStdString(keys[size_t(item)].name);
      }
      if (tip.isEmpty()) QToolTip::hideText();
      else QToolTip::showText(help->globalPos(), tip, this);
      return true;
    }
    return QWidget::event(e);
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    pressed_ = true;
    pressAt_ = e->position();
    drag_ = 0;
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressed_) return;
    const double dx = e->position().x() - pressAt_.x();
    // Once a drag, it stays one until release: moving back to less than 8 does not make it a click
    // again.
    if (std::abs(dx) >= emoticonview_detail::kClickSlop || dragging_) {
      dragging_ = true;
      // No pulling past the first or the last page.
      const int pages = owner_->pageCount();
      double d = dx;
      // With a single page both limits apply and the drag stays 0.
      if (owner_->page_ == 0) d = std::min(d, 0.0);
      if (owner_->page_ >= pages - 1) d = std::max(d, 0.0);
      drag_ = d;
      update();
    }
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!pressed_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    pressed_ = false;
    const double dx = e->position().x() - pressAt_.x();
    const bool wasDrag = dragging_ || std::abs(dx) >= emoticonview_detail::kClickSlop;
    dragging_ = false;
    drag_ = 0;
    if (!wasDrag) {
      const int item = itemAt(pressAt_);
      // Press and release must fall on the same key. This also rules out a press that slid up or
      // down to another key, as the slop looks at horizontal movement alone.
      if (item >= 0 && itemAt(e->position()) == item) owner_->tapped(item);
      update();
      return;
    }
    // At width 320 the page turns from 64 on; after a shorter drag the grid is drawn back in
    // place. Going past either end is left to scrollToPage to limit.
    if (dx <= -width() / 5.0) owner_->scrollToPage(owner_->page_ + 1);
    else if (dx >= width() / 5.0) owner_->scrollToPage(owner_->page_ - 1);
    update();
  }

  void wheelEvent(QWheelEvent* e) override {
    const QPoint d = e->angleDelta();
    // The stronger axis counts. Small steps add up and the rest is kept: three of -50 make -150,
    // which turns one page forward and leaves -30.
    wheel_ += std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
    while (wheel_ <= -emoticonview_detail::kWheelStep) {
      owner_->scrollToPage(owner_->page_ + 1);
      wheel_ += emoticonview_detail::kWheelStep;
    }
    while (wheel_ >= emoticonview_detail::kWheelStep) {
      owner_->scrollToPage(owner_->page_ - 1);
      wheel_ -= emoticonview_detail::kWheelStep;
    }
    e->accept();
  }

 private:
  const QPixmap& PictureOf(const std::string& path) {
    auto it = pictures_.find(path);
    // A failed load is kept as a null pixmap, so the file is not tried again at each repaint.
    if (it == pictures_.end()) it = pictures_.emplace(path, QPixmap(QString::fromStdString(path))).first;
    return it->second;
  }

  EmoticonViewController* owner_;
  std::map<std::string, QPixmap> pictures_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPointF pressAt_;
  // Horizontal offset of the pages during a drag, 0 at rest.
  double drag_ = 0;
  int wheel_ = 0;
};

EmoticonViewController::EmoticonViewController(EmoticonCallBack callBack) : emoticonCallBack_(std::move(callBack)) {
  const shell::DeviceProfile d = shell::DeviceProfile::FromEnvironment();
  isPhone_ = d.isPhone;
  isNotched_ = d.isPhone && (d.bottomSafeAreaInset == 34 || d.bottomSafeAreaInset == 21);
}

EmoticonViewController::~EmoticonViewController() = default;

QWidget* EmoticonViewController::loadView() {
  // The panel calls back through a bare pointer, so the controller must still exist whenever the
  // panel is resized.
  return new emoticonview_detail::EmoticonPanel([this] { layoutPass(); });
}

void EmoticonViewController::viewDidLoad() {
  // Until this view exists layoutPass() returns at once, so earlier resizes of the panel do
  // nothing.
  emoticonView_ = new EmoticonCollectionView(this, view());
  updateEmoticonViewLayout();
  layoutPass();
}

QWidget* EmoticonViewController::emoticonView() const { return emoticonView_; }

void EmoticonViewController::setIsLandscape(bool isLandscape) {
  isLandscape_ = isLandscape;
  if (isViewLoaded()) layoutPass();
}

void EmoticonViewController::setDevice(bool isPhone, bool isNotchedPhone) {
  isPhone_ = isPhone;
  isNotched_ = isPhone && isNotchedPhone;
  if (isViewLoaded()) layoutPass();
}

void EmoticonViewController::updateEmoticonViewLayout() {
  if (!emoticonView_) return;
  const people::EmoticonPanelMargins m = people::EmoticonPanelMarginsFor(isLandscape_, isNotched_);
  const QSize s = view()->size();
  // In a panel smaller than its margins the size ends at 0 instead of going negative.
  emoticonView_->setGeometry(int(m.left), 0, std::max(0, s.width() - int(m.left + m.right)),
                             std::max(0, s.height() - int(m.bottom)));
}

void EmoticonViewController::layoutPass() {
  // Keeps a pass from starting inside another one, which would replace keys and frames half way
  // through.
  if (laying_ || !emoticonView_) return;
  laying_ = true;
  // The geometry has to come first, as Prepare() is given the grid view's new size.
  updateEmoticonViewLayout();
  package_ = people::EmoticonPackage::LoadPackage(people::EmoticonPageSize(isLandscape_, isPhone_));
  const people::EmoticonGrid g = people::EmoticonGridFor(isLandscape_, isPhone_);
  flowLayout_.row = g.row;
  flowLayout_.column = g.column;
  flowLayout_.total = int(package_.emoticons.size());
  flowLayout_.isLandscape = isLandscape_;
  flowLayout_.isPhone = isPhone_;
  flowLayout_.Prepare(emoticonView_->width(), emoticonView_->height());
  // A new grid can have fewer pages: with page 4 shown and 3 pages left, page 2 is shown.
  page_ = std::clamp(page_, 0, std::max(0, pageCount() - 1));
  emoticonView_->update();
  laying_ = false;
}

int EmoticonViewController::pageCount() const {
  const int perPage = flowLayout_.row * flowLayout_.column;
  // Full pages alone count: at 24 keys a page, 72 keys make 3 pages and 70 make 2.
  return perPage > 0 ? flowLayout_.total / perPage : 0;
}

void EmoticonViewController::scrollToPage(int page) {
  // Callers may pass the page before the first or after the last; without pages it stays 0.
  page_ = std::clamp(page, 0, std::max(0, pageCount() - 1));
  if (emoticonView_) emoticonView_->update();
}

QRect EmoticonViewController::keyRect(int item) const {
  if (!emoticonView_ || item < 0 || size_t(item) >= flowLayout_.allAttributes.size()) return {};
  const int perPage = flowLayout_.row * flowLayout_.column;
  // At 24 keys a page, item 30 belongs to page 1; while another page is shown its rectangle is
  // empty.
  if (perPage <= 0 || item / perPage != page_) return {};
  const KeyFrame& f = flowLayout_.allAttributes[size_t(item)];
  const QRectF r(f.x - page_ * double(emoticonView_->width()), f.y, f.width, f.height);
  return r.translated(emoticonView_->pos()).toRect();
}

void EmoticonViewController::tapped(int item) {
  if (item < 0 || size_t(item) >= package_.emoticons.size()) return;
  // A copy: the callback may lay the panel out again, which replaces the list.
  const people::Emoticon key = package_.emoticons[size_t(item)];
  if (emoticonCallBack_) emoticonCallBack_(key);
}

}  // namespace people::views
