#include "screens/room/views/draggablebutton.h"

#include <QAbstractButton>
#include <QBrush>
#include <QDebug>
#include <QEvent>
#include <QIcon>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/animation.h"
#include "platform/ui/gestures.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/loadingviews.h"
#include "shell/views/viewhelpers.h"

namespace room::views {

using platform::ui::GestureEvent;
using platform::ui::GestureKind;
using platform::ui::GestureState;

namespace {

// The opening spring: 0.5 s, damping 0.75.
constexpr int kOpenMs = 500;
constexpr double kOpenDamping = 0.75;
// The slide back to the home column.
constexpr int kSlideBackMs = 200;

// The animation helper eases its progress (out-cubic); the spring runs on
// the plain time, so the easing is undone first.
double LinearTime(double eased) { return 1.0 - std::cbrt(std::max(0.0, 1.0 - eased)); }

DragPoint OriginOf(const QWidget* w) { return {static_cast<double>(w->x()), static_cast<double>(w->y())}; }

}  // namespace

// ---------------------------------------------------------------------------
// DraggableButtonWithToolBar

DraggableButtonWithToolBar::DraggableButtonWithToolBar(const std::vector<QAbstractButton*>& buttons, float buttonCap,
                                                       float toolBarTopCap, float firstBtnCap,
                                                       float /*toolBarRightCap*/, QWidget* dragInView,
                                                       QPointF beginInLocation, const QPixmap& backgroundImage,
                                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("draggableButtonWithToolBar");
  // Children are clipped to the view: the strip waits outside it, to the
  // left, while the bar is closed. The view has no background of its own
  // until the bar opens.
  isFolded_ = true;
  firstBtn_ = buttons.empty() ? nullptr : buttons.front();
  const int n = static_cast<int>(buttons.size());
  const QSize first = firstBtn_ ? firstBtn_->size() : QSize();
  const double toolWidth = n > 1 && buttons[1] ? buttons[1]->width() : 0;
  const double stripWidth = ToolStripWidth(n, toolWidth, buttonCap);
  viewWidth_ = static_cast<float>(backgroundImage.deviceIndependentSize().width());

  const LayoutRect frame =
      FloatingViewFrame({beginInLocation.x(), beginInLocation.y()}, first.width(), first.height());
  setGeometry(QRect(std::lround(frame.x), std::lround(frame.y), std::lround(frame.width), std::lround(frame.height)));

  toolBarButtonView_ = new QWidget(this);
  toolBarButtonView_->setObjectName("toolBarButtonView");
  stripFrame_ = ToolStripFrame(first.width(), first.height(), firstBtnCap, toolBarTopCap, stripWidth);
  toolBarButtonView_->resize(std::lround(stripFrame_.width), std::lround(stripFrame_.height));
  setStripShift(-viewWidth_);

  if (firstBtn_) {
    firstBtn_->setParent(this);
    firstBtn_->setGeometry(0, 0, first.width(), first.height());
    QObject::connect(firstBtn_, &QAbstractButton::clicked, this, [this] { toolBtnTapped(); });
    // Installed before the drag recogniser, so this filter sees each event
    // after it: once a press has become a drag, the button no longer
    // takes it as a touch.
    firstBtn_->installEventFilter(this);
    new platform::ui::GestureRecognizer(firstBtn_, GestureKind::Pan, [this](const GestureEvent& e) { panView(e); });
    firstBtn_->show();
    setFirstSelected(false);
  }
  if (n > 1) addButtons(std::vector<QAbstractButton*>(buttons.begin() + 1, buttons.end()), buttonCap, toolBarTopCap,
                        toolBarButtonView_);

  dragInView_ = dragInView;
  backgroundImage_ = backgroundImage;
  if (dragInView) {
    const QRect f = dragInView->geometry();
    moveRange_ = {static_cast<double>(f.x()), static_cast<double>(f.y()), static_cast<double>(f.width()),
                  static_cast<double>(f.height())};
  }
}

DraggableButtonWithToolBar::~DraggableButtonWithToolBar() = default;

void DraggableButtonWithToolBar::addButtons(const std::vector<QAbstractButton*>& buttons, float buttonCap,
                                            float /*toolBarTopCap*/, QWidget* inView) {
  for (size_t i = 0; i < buttons.size(); ++i) {
    QAbstractButton* b = buttons[i];
    if (b == nullptr) continue;
    b->setParent(inView);
    b->move(static_cast<int>(std::lround(ToolButtonX(static_cast<int>(i), b->width(), buttonCap))), b->y());
    b->show();
  }
}

void DraggableButtonWithToolBar::setFirstBtnImage(const std::vector<std::string>& names) {
  firstBtnImageArray_ = names;
}

void DraggableButtonWithToolBar::setFirstBtnImage(const std::string& normal, const std::string& focused) {
  shell::views::SetButtonImages(firstBtn_, normal, focused, "");
}

void DraggableButtonWithToolBar::setButtonMoveRange(const LayoutRect& r) {
  if (TakesMoveRange(r)) moveRange_ = r;
}

void DraggableButtonWithToolBar::setButtonPosition(QPointF p) { move(p.toPoint()); }

void DraggableButtonWithToolBar::setStripShift(double shift) {
  stripShift_ = shift;
  toolBarButtonView_->move(static_cast<int>(std::lround(stripFrame_.x + shift)), static_cast<int>(stripFrame_.y));
}

void DraggableButtonWithToolBar::setFirstSelected(bool selected) {
  firstSelected_ = selected;
  if (firstBtn_) firstBtn_->setProperty("selected", selected);
}

void DraggableButtonWithToolBar::stopAnimation(QPointer<QObject>& owner) {
  // Deleting the owner takes its animation with it; the completion is
  // then told that it did not finish.
  if (QObject* o = owner.data()) delete o;
  owner = nullptr;
}

void DraggableButtonWithToolBar::toolBtnTapped() {
  qDebug().noquote() << "=== toolBtnTapped";
  if (!isFolded_) {
    fold();
    return;
  }
  resize(static_cast<int>(std::lround(viewWidth_)), height());
  showsBackground_ = true;
  update();
  // The picture of the open bar shows the button.
  if (firstBtn_) firstBtn_->setIcon(QIcon());
  // Again from where the strip stands, also while an opening runs.
  stopAnimation(opening_);
  auto* owner = new QObject(this);
  opening_ = owner;
  const double from = stripShift_;
  const uint64_t closings = closings_;
  QPointer<DraggableButtonWithToolBar> self(this);
  platform::ui::Animate(
      owner, kOpenMs,
      [self, from](double eased) {
        if (self) self->setStripShift(from * (1.0 - shell::views::SpringProgress(LinearTime(eased), kOpenDamping)));
      },
      [self, owner, closings](bool finished) {
        if (!self || !finished) return;
        if (self->opening_ == owner) {
          self->opening_ = nullptr;
          owner->deleteLater();
        }
        // On the main queue, after what is queued there now.
        QMetaObject::invokeMethod(
            self.data(),
            [self, closings] {
              if (!self || self->closings_ != closings) return;
              self->setFirstSelected(true);
              self->isFolded_ = false;
            },
            Qt::QueuedConnection);
      });
}

void DraggableButtonWithToolBar::fold() {
  ++closings_;
  stopAnimation(opening_);
  setFirstSelected(false);
  if (firstBtn_) resize(firstBtn_->width(), height());
  if (firstBtn_ && firstBtnImageArray_.size() >= 2)
    shell::views::SetButtonImages(firstBtn_, firstBtnImageArray_[0], firstBtnImageArray_[1], "");
  showsBackground_ = false;
  update();
  setStripShift(stripShift_ - viewWidth_);
  isFolded_ = true;
}

void DraggableButtonWithToolBar::hideToolButtonView() { fold(); }

void DraggableButtonWithToolBar::panView(const GestureEvent& e) {
  if (firstBtn_ == nullptr || e.kind != GestureKind::Pan) return;
  if (e.state == GestureState::Began) {
    // This press is a drag now, not a touch; each step is measured from
    // the finger's last point, the first from where it went down.
    dragged_ = true;
    firstBtn_->setDown(false);
    lastFinger_ = firstBtn_->mapToGlobal(e.position - e.translation);
    return;
  }
  if (!isFolded_) return;
  switch (e.state) {
    case GestureState::Changed: {
      qDebug().noquote() << "=== panning view ===";
      const QPointF finger = firstBtn_->mapToGlobal(e.position);
      const QPointF step = finger - lastFinger_;
      if (auto to = DragStep(OriginOf(this), {step.x(), step.y()}, firstBtn_->width(), firstBtn_->height(),
                             moveRange_)) {
        stopAnimation(slidingBack_);
        move(static_cast<int>(std::lround(to->x)), static_cast<int>(std::lround(to->y)));
      }
      lastFinger_ = finger;
      return;
    }
    case GestureState::Ended:
      slideBack();
      return;
    default:
      // Cut off: the button stays where it was last moved.
      return;
  }
}

void DraggableButtonWithToolBar::slideBack() {
  stopAnimation(slidingBack_);
  auto* owner = new QObject(this);
  slidingBack_ = owner;
  const int fromX = x();
  const DragPoint to = SlideBackOrigin(OriginOf(this), buttonOriginX_);
  QPointer<DraggableButtonWithToolBar> self(this);
  platform::ui::Animate(
      owner, kSlideBackMs,
      [self, fromX, to](double p) {
        if (self) self->move(static_cast<int>(std::lround(fromX + (to.x - fromX) * p)), self->y());
      },
      [self, owner](bool finished) {
        if (self && finished && self->slidingBack_ == owner) {
          self->slidingBack_ = nullptr;
          owner->deleteLater();
        }
      });
}

bool DraggableButtonWithToolBar::eventFilter(QObject* watched, QEvent* e) {
  if (watched != firstBtn_) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
      dragged_ = false;
      return false;
    case QEvent::MouseMove:
      // The button does not see the drag's moves, so it does not show
      // itself pressed again.
      if (!dragged_) return false;
      firstBtn_->setDown(false);
      e->accept();
      return true;
    case QEvent::MouseButtonRelease:
      // Released while not down: no click.
      if (dragged_) firstBtn_->setDown(false);
      return false;
    default:
      return false;
  }
}

void DraggableButtonWithToolBar::paintEvent(QPaintEvent*) {
  if (!showsBackground_ || backgroundImage_.isNull()) return;
  QPainter p(this);
  // The picture as a pattern from the view's corner.
  p.fillRect(rect(), QBrush(backgroundImage_));
}

// ---------------------------------------------------------------------------
// DraggableButtonHandler

namespace {

QPushButton* MakeToolButton(const char* name, const std::string& normal, const std::string& focused) {
  auto* b = new QPushButton;
  b->setObjectName(name);
  b->setFlat(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
  b->resize(DraggableButtonHandler::kButtonSide, DraggableButtonHandler::kButtonSide);
  shell::views::SetButtonImages(b, normal, focused, "");
  return b;
}

// Keeps the floating view's distance to the bottom of its super view when
// that resizes.
class BottomDistanceKeeper : public QObject {
 public:
  BottomDistanceKeeper(QWidget* view, QWidget* super)
      : QObject(view), view_(view), super_(super), height_(super->height()) {
    super->installEventFilter(this);
  }
  ~BottomDistanceKeeper() override {
    if (super_) super_->removeEventFilter(this);
  }
  // The button was just placed against the superview's height as it is now
  // (a hidden view's resizes arrive only once it shows).
  void sync() {
    if (super_) height_ = super_->height();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == super_ && e->type() == QEvent::Resize) {
      // Measured from the height the view last had, not the event's old
      // size: a view's first resize reports no old size, though the button
      // may have been placed against the height it had before (often 0).
      const int height = static_cast<QResizeEvent*>(e)->size().height();
      if (view_ && view_->parentWidget() == super_) view_->move(view_->x(), view_->y() + height - height_);
      height_ = height;
    }
    return false;
  }

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> super_;
  int height_ = 0;
};

}  // namespace

DraggableButtonHandler::DraggableButtonHandler(double screenWidth) : metrics_(ToolBarMetricsFor(screenWidth)) {
  toolBtn_ = MakeToolButton("toolBtn", "wb_toolBtn_normal", "wb_toolBtn_normal");
  markBtn_ = MakeToolButton("markBtn", "wb_mark_normal", "wb_mark_focus");
  markBtn_->setProperty("tag", kMarkButtonTag);
  createWbBtn_ = MakeToolButton("createWbBtn", "wb_createWB_normal", "wb_createWB_focus");
  fileBtn_ = MakeToolButton("fileBtn", "wb_file_normal", "wb_file_focus");
  pictureBtn_ = MakeToolButton("pictureBtn", "wb_picture_normal", "wb_picture_focus");
  photoBtn_ = MakeToolButton("photoBtn", "wb_photo_normal", "wb_photo_focus");
  switchBtn_ = MakeToolButton("switchBtn", "wb_switch_normal", "wb_switch_focus");

  const QPixmap background = shell::views::ImageNamed(QString::fromStdString(metrics_.backgroundImage));
  draggableBtn_ = new DraggableButtonWithToolBar(
      {toolBtn_, markBtn_, createWbBtn_, fileBtn_, pictureBtn_, photoBtn_, switchBtn_},
      static_cast<float>(metrics_.buttonCap), static_cast<float>(metrics_.topCap),
      static_cast<float>(metrics_.firstBtnCap), static_cast<float>(metrics_.rightCap), nullptr, QPointF(0, 0),
      background);
  draggableBtn_->setFirstBtnImage(
      {"wb_toolBtn_normal", "wb_toolBtn_normal_focus", "wb_toolBtn_selected", "wb_toolBtn_selected_focus"});

  auto tell = [this](QPushButton* b, void (DraggableButtonDelegate::*message)(QAbstractButton*), bool closeFirst) {
    connections_.push_back(QObject::connect(b, &QAbstractButton::clicked, [this, b, message, closeFirst] {
      if (closeFirst && draggableBtn_) draggableBtn_->hideToolButtonView();
      if (auto d = delegate_.lock()) ((*d).*message)(b);
    }));
  };
  tell(markBtn_, &DraggableButtonDelegate::clickedMarkButton, false);
  tell(createWbBtn_, &DraggableButtonDelegate::clickedCreateWbButton, false);
  tell(fileBtn_, &DraggableButtonDelegate::clickedFileButton, false);
  tell(pictureBtn_, &DraggableButtonDelegate::clickedPictureButton, false);
  tell(photoBtn_, &DraggableButtonDelegate::clickedPhotoButton, false);
  // The switch closes the bar itself; the other tools leave it to the
  // delegate.
  tell(switchBtn_, &DraggableButtonDelegate::clickedSwithButton, true);
}

DraggableButtonHandler::~DraggableButtonHandler() {
  for (auto& c : connections_) QObject::disconnect(c);
  if (draggableBtn_ && draggableBtn_->parent() == nullptr) delete draggableBtn_.data();
}

void DraggableButtonHandler::setDraggableBtnSuperView(QWidget* view) {
  if (!draggableBtn_ || view == nullptr) return;
  draggableBtn_->setParent(view);
  if (QObject* old = bottomKeeper_.data()) delete old;
  bottomKeeper_ = new BottomDistanceKeeper(draggableBtn_, view);
  draggableBtn_->show();
  draggableBtn_->raise();
  draggableBtn_->setDragInView(view);
}

void DraggableButtonHandler::setDraggableBtnPosition(QPointF p) {
  if (!draggableBtn_) return;
  const DragPoint at = DraggablePosition({p.x(), p.y()}, draggableBtn_->height());
  draggableBtn_->move(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
  if (auto* keeper = static_cast<BottomDistanceKeeper*>(bottomKeeper_.data())) keeper->sync();
}

void DraggableButtonHandler::setDraggableBtnMoveRange(const LayoutRect& r) {
  if (!draggableBtn_) return;
  draggableBtn_->setButtonOriginX(DragHomeX(r));
  draggableBtn_->setButtonMoveRange(DragMoveRange(r));
}

bool DraggableButtonHandler::needResetPosition() const {
  return draggableBtn_ && NeedResetPosition(OriginOf(draggableBtn_));
}

void DraggableButtonHandler::bringDraggableBtnToFront() {
  if (draggableBtn_) draggableBtn_->raise();
}

void DraggableButtonHandler::isHiddenDraggableBtn(bool hidden) {
  if (draggableBtn_) draggableBtn_->setHidden(hidden);
}

void DraggableButtonHandler::hideToolButtonView() {
  if (draggableBtn_) draggableBtn_->hideToolButtonView();
}

}  // namespace room::views
