/*
 * Presents a view as a sheet over a dimmed host widget and supplies the item and cancel cells for
 * such a sheet. PopoverAnimation::present() makes a presentation controller, which puts a
 * container over the host and lays out mask and view in it; the animation then moves the view,
 * sliding it up from the bottom on phones. A tap on the mask or Esc runs the transition the other
 * way, after which the controller is deleted from the event loop and takes container and view with
 * it. isPresented must be set before each transition, since it picks the direction.
 */
#include "shell/views/popsheet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {

// The dimming mask: black at alpha 0.3; a tap dismisses the presented view.
class PopoverMask : public QWidget {
 public:
  PopoverMask(QWidget* parent, std::function<void()> tapped) : QWidget(parent), tapped_(std::move(tapped)) {
    setObjectName("maskView");
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.3));
  }
  // Accepted so that the release, which does the dismissing, is delivered to the mask too.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (rect().contains(e->position().toPoint()) && tapped_) tapped_();
  }

 private:
  std::function<void()> tapped_;
};

// Re-lays the container out when the host changes size (a rotation).
class PopoverResizeWatch : public QObject {
 public:
  // Owned by the host, but the controller's destructor deletes it earlier if the controller goes
  // first, so controller_ does not outlive its object.
  PopoverResizeWatch(QWidget* host, PopoverPresentationController* controller)
      : QObject(host), controller_(controller) {
    host->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) controller_->containerViewWillLayoutSubviews();
    // The event is only observed; the host still handles its own resize.
    return false;
  }

 private:
  PopoverPresentationController* controller_;
};

// A layer over the whole host that lets nothing through to the screen
// below; Esc dismisses as a tap on the mask does.
class PopoverContainer : public QWidget {
 public:
  PopoverContainer(QWidget* host, std::function<void()> escape) : QWidget(host), escape_(std::move(escape)) {
    setObjectName("popoverContainer");
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && escape_) {
      e->accept();
      escape_();
      return;
    }
    QWidget::keyPressEvent(e);
  }

 private:
  std::function<void()> escape_;
};

}  // namespace

// ---- Model and cells ----

PopSheetItemModel::PopSheetItemModel(const QVariantMap& d) {
  // Missing keys give empty strings and false.
  imgName = d.value("imgName").toString();
  title = d.value("title").toString();
  isSelected = d.value("isSelected").toBool();
  selector = d.value("selector").toString().toStdString();
}

PopSheetViewItem::PopSheetViewItem(QWidget* parent) : QWidget(parent) { setObjectName("PopSheetViewItem"); }

QLabel* PopSheetViewItem::imgView() {
  if (img_ == nullptr) {
    img_ = new QLabel(this);
    img_->setObjectName("imgView");
    img_->setAlignment(Qt::AlignCenter);
    img_->setStyleSheet("background: transparent");
  }
  return img_;
}

QLabel* PopSheetViewItem::titleLabel() {
  if (title_ == nullptr) {
    title_ = new QLabel(this);
    title_->setObjectName("titleLabel");
    title_->setFont(PixelFont(12));
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title_->setWordWrap(true);
  }
  return title_;
}

void PopSheetViewItem::setupSubViews() {
  imgView()->show();
  titleLabel()->show();
  // Lays out the labels just made without waiting for a resize. The handler ignores its argument,
  // so null is fine.
  resizeEvent(nullptr);
}

void PopSheetViewItem::resizeEvent(QResizeEvent*) {
  // In a cell 80 wide the icon starts at x = (80 - 42) / 2 = 19. The title begins at 53, and its
  // height is held at 0 in a shorter cell.
  if (img_ != nullptr) img_->setGeometry((width() - 42) / 2, 1, 42, 42);
  if (title_ != nullptr) {
    int top = 1 + 42 + 10;
    title_->setGeometry(0, top, width(), std::max(0, height() - top));
  }
}

void PopSheetViewItem::layoutUIWithModel(const PopSheetItemModel& model) {
  setupSubViews();
  titleLabel()->setStyleSheet("color: #9aa0a6; background: transparent");
  QPixmap icon;
  shownImage_ = model.imgName;
  // A selected item uses its "_focus" image if there is one and otherwise falls back to the plain
  // image. shownImage_ records which name was chosen.
  if (model.isSelected) {
    QPixmap focus = ImageNamed(model.imgName + "_focus");
    if (!focus.isNull()) {
      icon = focus;
      shownImage_ = model.imgName + "_focus";
    }
  }
  if (icon.isNull()) icon = ImageNamed(model.imgName);
  imgView()->setPixmap(icon.isNull() ? QPixmap() : icon.scaled(42, 42, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  titleLabel()->setText(model.title);
}

PopSheetCancelCell::PopSheetCancelCell(QWidget* parent) : QWidget(parent) {
  setObjectName("PopSheetCancelCell");
  setupSubViews();
}

QLabel* PopSheetCancelCell::cancelLabel() {
  if (label_ == nullptr) {
    label_ = new QLabel(this);
    label_->setObjectName("cancelLabel");
    label_->setFont(PixelFont(20, true));
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet("color: #007aff; background: transparent");
  }
  return label_;
}

void PopSheetCancelCell::setupSubViews() {
  cancelLabel()->show();
  resizeEvent(nullptr);
}

void PopSheetCancelCell::setText(const QString& text) { cancelLabel()->setText(text); }

void PopSheetCancelCell::resizeEvent(QResizeEvent*) {
  cancelLabel()->setGeometry((width() - 100) / 2, (height() - 20) / 2, 100, 20);
}

// ---- PopoverAnimation ----

std::unique_ptr<PopoverPresentationController> PopoverAnimation::presentationControllerForPresentedViewController(
    QWidget* presented, QWidget* host) {
  auto controller = std::make_unique<PopoverPresentationController>(presented, host);
  // Taken over at creation, so the block has to be set before present() is called.
  controller->presentedViewBlock = presentedAnimationBlock;
  // Weak, because the animation owns the controller and a strong pointer would form a cycle. The
  // animation itself must be held by a shared_ptr; otherwise this stays empty and a dismissal just
  // hides the container.
  controller->animation_ = weak_from_this();
  return controller;
}

PopoverAnimation* PopoverAnimation::animationControllerForPresentedController() {
  isPresented = true;
  return this;
}

PopoverAnimation* PopoverAnimation::animationControllerForDismissedController() {
  isPresented = false;
  return this;
}

void PopoverAnimation::animateTransition(const PopoverTransitionContext& ctx) {
  QWidget* view = ctx.view;
  QWidget* container = ctx.containerView;
  if (view == nullptr || container == nullptr) {
    // Completion is still reported, so a caller's clean-up runs even when there is nothing to
    // animate.
    if (ctx.completeTransition) ctx.completeTransition(true);
    return;
  }
  bool phone = !DeviceIsTablet();
  int ms = static_cast<int>(transitionDuration() * 1000);
  QRect f = view->geometry();
  if (view->parentWidget() != container) view->setParent(container);
  QRect from = f, to = f;
  if (isPresented) {
    // The container's height as y puts the view just below the bottom edge. On tablets both ends
    // are the same, so nothing moves, yet completion still comes after the full duration.
    if (phone) from = QRect(f.x(), container->height(), f.width(), f.height());
  } else {
    if (phone) to = QRect(f.x(), container->height(), f.width(), f.height());
  }
  // Set before show(), so the view does not flash at its final place.
  view->setGeometry(from);
  view->show();
  view->raise();
  auto* anim = new QPropertyAnimation(view, "geometry", view);
  anim->setDuration(ms);
  anim->setStartValue(from);
  anim->setEndValue(to);
  anim->setEasingCurve(QEasingCurve::InOutQuad);
  // Captured now, because isPresented may have changed by the time the animation ends.
  bool presenting = isPresented;
  std::weak_ptr<PopoverAnimation> weak = weak_from_this();
  QPointer<QWidget> guard(view);
  auto complete = ctx.completeTransition;
  QObject::connect(anim, &QPropertyAnimation::finished, view, [weak, guard, f, presenting, complete] {
    if (complete) complete(true);
    if (!presenting) {
      if (!guard.isNull()) guard->setGeometry(f);
      if (auto self = weak.lock())
        if (self->cancel) self->cancel();
    }
  });
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

PopoverPresentationController* PopoverAnimation::present(QWidget* view, QWidget* host) {
  if (view == nullptr || host == nullptr) return nullptr;
  // A controller that is already dismissing does not block a new one; the assignment below
  // destroys it.
  if (controller_ && !controller_->dismissing_) return nullptr;  // one presentation at a time
  controller_ = presentationControllerForPresentedViewController(view, host);
  PopoverPresentationController* c = controller_.get();
  animationControllerForPresentedController();
  // Must come before the transition, which reads the view's current geometry as its resting place.
  c->containerViewWillLayoutSubviews();
  animateTransition({c->container_, view, nullptr});
  return c;
}

// ---- PopoverPresentationController ----

PopoverPresentationController::PopoverPresentationController(QWidget* presented, QWidget* host)
    : host_(host), presented_(presented) {
  container_ = new PopoverContainer(host, [this] { dismissPresentedViewController(); });
  container_->setGeometry(host->rect());
  presented->setParent(container_);
  container_->show();
  container_->raise();
  // Focus is what brings the Esc key to the container.
  container_->setFocus();
  resizeWatch_ = new PopoverResizeWatch(host, this);
}

PopoverPresentationController::~PopoverPresentationController() {
  delete resizeWatch_.data();
  // With a parent, the mask is deleted by the container below; only a detached one needs its own
  // delete.
  if (!mask_.isNull() && mask_->parentWidget() == nullptr) delete mask_.data();
  delete container_.data();  // the presented view goes with it
}

QWidget* PopoverPresentationController::maskView() {
  if (mask_.isNull()) mask_ = new PopoverMask(nullptr, [this] { dismissPresentedViewController(); });
  return mask_;
}

void PopoverPresentationController::containerViewWillLayoutSubviews() {
  // No layout during a dismissal, as setting the geometry would disturb the slide.
  if (dismissing_ || container_.isNull() || host_.isNull() || presented_.isNull()) return;
  QWidget* mask = maskView();
  // The mask is detached, attached again and lowered so that it lies below the presented view.
  // Changing the parent hides it, hence the show() at the end.
  mask->setParent(nullptr);
  container_->setGeometry(host_->rect());
  if (presentedViewBlock) presented_->setGeometry(presentedViewBlock());
  mask->setParent(container_);
  mask->lower();
  mask->setGeometry(container_->rect());
  mask->show();
}

void PopoverPresentationController::dismissPresentedViewController() {
  // A second tap or Esc during the slide is ignored.
  if (dismissing_ || container_.isNull()) return;
  std::shared_ptr<PopoverAnimation> animation = animation_.lock();
  dismissing_ = true;
  QPointer<QWidget> container(container_);
  auto finish = [animation, this](bool) {
    // The controller goes once the transition has ended (not inside it).
    if (animation && animation->controller_.get() == this) {
      // Ownership is given up first, so present() can be called again at once. The delete waits
      // for the event loop because this runs inside the finished signal of an animation that
      // belongs to the presented view, which the controller's destructor destroys.
      auto* doomed = animation->controller_.release();
      QTimer::singleShot(0, [doomed] { delete doomed; });
    }
  };
  if (!animation) {
    container_->hide();
    return;
  }
  animation->animationControllerForDismissedController();
  animation->animateTransition({container_, presented_, finish});
}

}  // namespace shell::views
