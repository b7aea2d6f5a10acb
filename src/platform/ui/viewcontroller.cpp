/*
 * Takes screens through loading, appearing and leaving, and shows them in a stack, in tabs or in
 * layers over the window. A container updates its own list first, then begins the steps of the
 * screens that come and go, places their widgets, and ends the steps once the transition is done.
 * Shared pointers lead down from a container or presenter to its screens, while the links back up
 * are raw pointers that must be cleared when a screen leaves. Widgets are built on the first call
 * of view(), so code that touches a bar or content area either calls it first or returns early.
 */
#include "platform/ui/viewcontroller.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "platform/ui/animation.h"

namespace platform::ui {

namespace {
// A single hook for the whole process, built on first use so that it does not depend on the
// start-up order of other static objects. It is empty until someone sets it.
std::function<void()>& ScreenChangedHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

// ---------------------------------------------------------------------------
// The layer a presented controller lives in: it covers the whole window
// (tracking its size), draws the mask, places the controller's view at its
// frame, takes the clicks on the mask and keeps Tab inside itself.
class PresentationLayer : public QWidget {
 public:
  // Loads the controller's view if needed, takes it over as a child and ends with raise(), so that
  // the layer lies above whatever the window already shows, including earlier layers.
  PresentationLayer(QWidget* host, ViewController* vc, PresentOptions options)
      : QWidget(host), host_(host), vc_(vc), options_(std::move(options)) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The layer is in no Qt layout, so watching the window's resize events is what keeps it
    // covering the window.
    host_->installEventFilter(this);
    setGeometry(host_->rect());
    QWidget* content = vc_->view();
    content->setParent(this);
    placeContent();
    content->show();
    show();
    raise();
  }

  void placeContent() {
    if (!vc_ || !vc_->isViewLoaded()) return;
    // A given frame is in window coordinates, because the layer starts at the window's origin. It
    // stays fixed when the window is resized, while a screen without a frame follows the layer.
    vc_->view()->setGeometry(options_.hasFrame ? options_.frame : rect());
  }

  // Affects the mask alone. The content keeps its own opacity during a fade.
  void setOpacity(double o) {
    opacity_ = o;
    update();
  }

  // The view goes back to its controller (unparented) before the layer goes.
  void release() {
    // Qt deletes children along with their parent, so without this step the layer would take the
    // controller's view with it. Clearing the pointer afterwards makes late resize or focus events
    // do nothing.
    if (vc_ && vc_->isViewLoaded()) {
      vc_->view()->hide();
      vc_->view()->setParent(nullptr);
    }
    vc_ = nullptr;
  }

  void focusFirst() {
    if (!vc_) return;
    QWidget* first = nullptr;
    for (QWidget* w : findChildren<QWidget*>()) {
      // isVisibleTo asks whether the widget would show if the layer did, so a control counts even
      // while the window itself is not on screen yet.
      if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
        first = w;
        break;
      }
    }
    if (first)
      first->setFocus(Qt::TabFocusReason);
    else
      vc_->view()->setFocus(Qt::OtherFocusReason);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == host_ && e->type() == QEvent::Resize) {
      setGeometry(host_->rect());
      placeContent();
    }
    // False lets the window go on to handle its own event as usual.
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    if (options_.mask.alpha() == 0) return;
    QPainter p(this);
    QColor c = options_.mask;
    // The two factors multiply: a mask alpha of 102 at half opacity is painted as 51.
    c.setAlphaF(c.alphaF() * opacity_);
    p.fillRect(rect(), c);
  }

  void mousePressEvent(QMouseEvent* e) override {
    // Clicks outside the content reach the mask, never what is under it.
    e->accept();
    if (options_.onMaskTap) {
      // The handler may dismiss this very screen and so destroy the options that hold it. Running
      // a copy keeps the function alive until it returns.
      auto tap = options_.onMaskTap;
      tap();
    }
  }
  // Release and wheel events are accepted as well, since an ignored event would travel on to the
  // window behind the layer.
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }

  bool focusNextPrevChild(bool next) override {
    // Tab cycles through the layer's own widgets only.
    QList<QWidget*> chain;
    for (QWidget* w : findChildren<QWidget*>()) {
      if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
    }
    // The presented view itself draws no focus: it holds the keyboard only
    // while none of its controls can.
    if (vc_ && vc_->isViewLoaded() && chain.size() > 1) chain.removeAll(vc_->view());
    // Returning true says that the request was dealt with. False would tell Qt that no widget was
    // found and could let the focus leave the layer.
    if (chain.isEmpty()) return true;
    // findChildren gives creation order; the tab order follows it.
    int at = chain.indexOf(QApplication::focusWidget());
    int n = static_cast<int>(chain.size());
    // Going back adds n - 1 so the index never turns negative. With three controls, Tab on the
    // last gives (2 + 1) % 3 = 0, and Backtab on the first gives (0 + 2) % 3 = 2. If the focus is
    // on none of them, it enters at the first or the last.
    at = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    chain[at]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  QWidget* host_;
  ViewController* vc_;
  PresentOptions options_;
  double opacity_ = 1.0;
};

// ---------------------------------------------------------------------------
// ViewController

ViewController::ViewController() = default;

// Runs without appearance steps. A presented screen may be held elsewhere, so its link back is
// cleared and its view taken out of the layer before the layer is deleted. Children get the same
// treatment, or their parent link would point at a destroyed object.
ViewController::~ViewController() {
  if (presented_) {
    // Whatever this screen presents goes with it, at once.
    presented_->presenting_ = nullptr;
    if (presented_->layer_) {
      presented_->layer_->release();
      delete presented_->layer_.data();
      presented_->layer_ = nullptr;
    }
    presented_.reset();
  }
  for (auto& c : children_) c->parent_ = nullptr;
  delete rightBar_.data();
  delete leftBar_.data();
  // The controller owns its view. For a screen that was never loaded this deletes a null pointer,
  // which does nothing.
  delete view_.data();
}

// Loads on first use. The view is stored before viewDidLoad runs, so that method can call view()
// freely. A call made from inside loadView gets null, because the loading flag stops it from
// starting a second load.
QWidget* ViewController::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    view_ = loadView();
    // Callers use the result without checking it, so a loadView that returns null is made up for
    // with a plain widget.
    if (!view_) view_ = new QWidget;
    viewDidLoad();
    viewDidLoadFinished();
    loading_ = false;
  }
  return view_;
}

bool ViewController::isViewLoaded() const { return view_ != nullptr; }

QWidget* ViewController::loadView() {
  // Screens are white unless they paint otherwise.
  auto* w = new QWidget;
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, Qt::white);
  w->setPalette(p);
  return w;
}

void ViewController::setTitle(const std::string& title) {
  // An unchanged title stops here, which spares the bar a new layout and the hook a needless call.
  if (title_ == title) return;
  title_ = title;
  if (auto* nav = navigationController()) nav->refreshBar();
  NotifyScreenChanged();
}

void ViewController::setBackButtonTitle(const std::string& title) {
  backTitle_ = title;
  // The flag tells an empty title that was set on purpose from one that was never set. Only the
  // latter falls back to the screen's own title.
  hasBackTitle_ = true;
}

const std::string& ViewController::backButtonTitle() const { return hasBackTitle_ ? backTitle_ : title_; }

void ViewController::setRightBarWidget(QWidget* widget) {
  // Setting the same widget again must not delete it. A different one is deleted before the bar is
  // refreshed, and by then the bar's guarded pointer to it already reads null.
  if (rightBar_ && rightBar_ != widget) delete rightBar_.data();
  rightBar_ = widget;
  if (auto* nav = navigationController()) nav->refreshBar();
}

void ViewController::setLeftBarWidget(QWidget* widget) {
  if (leftBar_ && leftBar_ != widget) delete leftBar_.data();
  leftBar_ = widget;
  if (auto* nav = navigationController()) nav->refreshBar();
}

NavigationController* ViewController::navigationController() const {
  // Starts at the parent, so a navigation controller asking for its own gets the one around it and
  // never itself. With nested ones the nearest wins.
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  }
  return nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* tabs = dynamic_cast<TabBarController*>(p)) return tabs;
  }
  return nullptr;
}

void ViewController::addChild(const std::shared_ptr<ViewController>& child) {
  if (!child || child.get() == this) return;
  // Leaves the old parent first, so that a screen is never listed as a child of two. Adding an
  // existing child again moves it to the end.
  child->removeFromParent();
  child->parent_ = this;
  children_.push_back(child);
}

void ViewController::removeFromParent() {
  if (!parent_) return;
  auto& siblings = parent_->children_;
  // The erase may drop the last reference to this object, and parent_ is still written after it.
  // It also means that the screen has to be owned by a shared pointer, or shared_from_this throws.
  auto keep = shared_from_this();
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; }),
                 siblings.end());
  parent_ = nullptr;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           std::function<void()> completion) {
  presentViewController(vc, PresentOptions{}, animated, std::move(completion));
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, const PresentOptions& options,
                                           bool animated, std::function<void()> completion) {
  // A screen can be shown in one place at a time, so one that is already presented or sits in a
  // container is turned away. The completion is not called then.
  if (!vc || vc.get() == this || vc->presenting_ || vc->parent_) return;
  if (presented_) {
    std::fprintf(stderr, "korvana: a screen that already presents one cannot present another\n");
    return;
  }
  // The layer goes into the top-level window and not into this view, so it also covers the bars
  // around the presenting screen.
  QWidget* host = view()->window();
  presented_ = vc;
  vc->presenting_ = this;
  // Loads the view and sends viewWillAppear before the layer exists, so the screen can still
  // prepare its content before it is first shown.
  vc->beginAppearanceTransition(true, animated);
  auto* layer = new PresentationLayer(host, vc.get(), options);
  vc->layer_ = layer;
  layer->focusFirst();
  std::weak_ptr<ViewController> weak = vc;
  // Read after the layer has placed the view: this is the resting place that the slide ends at.
  const QRect end = vc->view()->geometry();
  Animate(
      layer, animated ? kTransitionMs : 0,
      [layer, end, weak](double t) {
        auto v = weak.lock();
        if (!v || !v->isViewLoaded()) return;
        layer->setOpacity(t);
        QRect r = end;
        // The screen rises by a sixth of its height while the mask fades in. A height of 600
        // starts 100 pixels low, is 50 low at half time and ends at its frame.
        r.translate(0, static_cast<int>((1.0 - t) * end.height() / 6));
        v->view()->setGeometry(r);
      },
      [weak, completion = std::move(completion)](bool) {
        // The animation holds the screen weakly. If the screen is gone by now its steps are
        // skipped, but the hook and the completion still run.
        if (auto v = weak.lock()) v->endAppearanceTransition();
        NotifyScreenChanged();
        if (completion) completion();
      });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  if (!presented_) {
    // A screen that presents nothing passes the request to its presenter, so a presented screen
    // can dismiss itself. If there is neither, nothing has to go and the completion runs straight
    // away.
    if (presenting_) {
      presenting_->dismissViewController(animated, std::move(completion));
    } else if (completion) {
      completion();
    }
    return;
  }
  auto vc = presented_;
  // What the presented screen presents goes first, without animation.
  if (vc->presented_) vc->dismissViewController(false);
  vc->beginAppearanceTransition(false, animated);
  PresentationLayer* layer = vc->layer_.data();
  std::weak_ptr<ViewController> weak = vc;
  auto finish = [weak, completion = std::move(completion)](bool) {
    if (auto v = weak.lock()) v->finishDismissal();
    NotifyScreenChanged();
    if (completion) completion();
  };
  // Without a layer there is nothing to fade, so the links and steps are finished at once.
  if (!layer) {
    finish(true);
    return;
  }
  // The layer takes no more input while it goes.
  layer->setAttribute(Qt::WA_TransparentForMouseEvents);
  Animate(
      layer, animated ? kFadeMs : 0, [layer](double t) { layer->setOpacity(1.0 - t); },
      [finish = std::move(finish)](bool finished) mutable { finish(finished); });
}

void ViewController::finishDismissal() {
  // The reset further down may drop the last reference to this screen. The local one keeps it
  // alive until the function has returned.
  auto keep = shared_from_this();
  if (layer_) {
    layer_->release();
    // Deletion is deferred because a dismissal can start in the layer's own mouse handler or end
    // in its animation, and both still need the object when they return.
    layer_->deleteLater();
    layer_->hide();
    layer_ = nullptr;
  }
  // viewDidDisappear runs while the presenter is still linked, so a screen can ask there who
  // presented it.
  endAppearanceTransition();
  if (presenting_) {
    ViewController* presenter = presenting_;
    presenting_ = nullptr;
    // The presenter lets go only if this is still the screen it holds.
    if (presenter->presented_.get() == this) presenter->presented_.reset();
  }
}

// Starts a move towards shown or hidden and passes it on to the screens inside. Repeating the
// current direction, or asking for the state already reached, does nothing. A request for the
// other direction during a transition is taken: a screen that was about to appear then hears
// viewWillDisappear without a viewDidAppear in between.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  const int want = appearing ? 1 : -1;
  if (appearing_ == want) return;
  if (appearing_ == 0 && visible_ == appearing) return;
  appearing_ = want;
  animatedTransition_ = animated;
  // Loading comes before the first appearance step, which gives the order load, didLoad,
  // willAppear. The direction is already set here, and a container's loading code has to reckon
  // with that.
  view();
  if (appearing)
    viewWillAppear(animated);
  else
    viewWillDisappear(animated);
  for (auto& c : children_) c->beginAppearanceTransition(appearing, animated);
  // The screens of a stack are not in children_, so the top one is told here. Those beneath it are
  // covered and hear nothing.
  if (auto* nav = dynamic_cast<NavigationController*>(this)) {
    if (auto top = nav->topViewController()) top->beginAppearanceTransition(appearing, animated);
  }
  if (auto* tabs = dynamic_cast<TabBarController*>(this)) {
    if (auto sel = tabs->selectedViewController()) sel->beginAppearanceTransition(appearing, animated);
  }
}

void ViewController::endAppearanceTransition() {
  // Ends only what was begun, so a second call, or one for a screen that was never told to appear,
  // is silent.
  if (appearing_ == 0) return;
  const bool appearing = appearing_ > 0;
  // The state is settled before the method is called, so viewDidAppear sees the screen as visible
  // and may start a new transition.
  appearing_ = 0;
  visible_ = appearing;
  if (appearing)
    viewDidAppear(animatedTransition_);
  else
    viewDidDisappear(animatedTransition_);
  for (auto& c : children_) c->endAppearanceTransition();
  if (auto* nav = dynamic_cast<NavigationController*>(this)) {
    if (auto top = nav->topViewController()) top->endAppearanceTransition();
  }
  if (auto* tabs = dynamic_cast<TabBarController*>(this)) {
    if (auto sel = tabs->selectedViewController()) sel->endAppearanceTransition();
  }
  if (appearing) NotifyScreenChanged();
}

void ViewController::SetScreenChangedHook(std::function<void()> hook) { ScreenChangedHook() = std::move(hook); }

void ViewController::NotifyScreenChanged() {
  if (auto& hook = ScreenChangedHook()) hook();
}

// ---------------------------------------------------------------------------
// The navigation bar

namespace {

// The bar at the top of a stack: a back button, a centred title and up to two widgets lent by the
// shown screen. setContent is called on each change of the stack or of the top screen's bar data,
// and relayout then places everything by hand.
class NavBarWidget : public QWidget, public NavigationBar {
 public:
  NavBarWidget() {
    setFixedHeight(kNavigationBarHeight);
    back_ = new QPushButton(this);
    back_->setFlat(true);
    back_->setCursor(Qt::PointingHandCursor);
    back_->setFocusPolicy(Qt::TabFocus);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    // Titles are names (of rooms, people, folders): never markup.
    title_->setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setPixelSize(17);
    f.setBold(true);
    title_->setFont(f);
    QFont bf = font();
    bf.setPixelSize(17);
    back_->setFont(bf);
    applyColors();
  }

  void setBarColor(const QColor& c) override {
    bar_ = c;
    update();
  }
  void setTintColor(const QColor& c) override {
    tint_ = c;
    applyColors();
  }
  void setTitleStyle(const QColor& c, const QFont& f) override {
    titleColor_ = c;
    title_->setFont(f);
    applyColors();
  }
  void setShadow(const QColor& c, double h) override {
    shadow_ = c;
    shadowHeight_ = h;
    update();
  }
  void setLineHidden(bool hidden) override {
    lineHidden_ = hidden;
    update();
  }
  bool isLineHidden() const override { return lineHidden_; }
  QWidget* widget() override { return this; }
  std::string titleText() const override { return title_->text().toStdString(); }
  bool backButtonVisible() const override { return !back_->isHidden(); }
  std::string backButtonText() const override { return backText_; }
  QWidget* backButton() override { return back_; }

  void setContent(const std::string& title, bool hasBack, const std::string& backText, QWidget* left,
                  QWidget* right) {
    title_->setText(QString::fromStdString(title));
    backText_ = hasBack ? backText : std::string();
    back_->setText(QString::fromUtf8("\u2039 ") + QString::fromStdString(backText_));
    // A left widget takes the place of the back button. The text is kept all the same, and the
    // stack can still be popped by other means.
    back_->setVisible(hasBack && !left);
    // Widgets of the former screen are hidden and not deleted, as that screen will want them again
    // when it returns to the top.
    if (left_ && left_ != left) left_->hide();
    if (right_ && right_ != right) right_->hide();
    left_ = left;
    right_ = right;
    for (QWidget* w : {left_, right_}) {
      if (!w) continue;
      w->setParent(this);
      w->show();
    }
    relayout();
  }

  void relayout() {
    const int w = width();
    const int h = height();
    int leftEdge = 8;
    if (!back_->isHidden()) {
      back_->adjustSize();
      // At most a third of the bar, so a long title of the previous screen cannot push out the
      // current one: 125 pixels in a bar of 375.
      back_->setGeometry(4, 0, std::min(back_->sizeHint().width(), w / 3), h);
      leftEdge = back_->geometry().right() + 4;
    }
    if (left_) {
      QSize s = left_->sizeHint();
      left_->setGeometry(8, (h - s.height()) / 2, s.width(), s.height());
      leftEdge = left_->geometry().right() + 4;
    }
    int rightEdge = w - 8;
    if (right_) {
      QSize s = right_->sizeHint();
      right_->setGeometry(w - 8 - s.width(), (h - s.height()) / 2, s.width(), s.height());
      rightEdge = right_->geometry().left() - 4;
    }
    // The title stays centred in the bar while the sides leave room.
    const int side = std::max(leftEdge, w - rightEdge);
    // The wider side is reserved on both sides to keep the title centred. In a bar of 375, a back
    // button 100 wide ends at 103 and makes the left edge 107; with nothing on the right, the
    // title gets 375 - 214 = 161 pixels. If the sides meet, the width stays at zero.
    title_->setGeometry(side, 0, std::max(0, w - 2 * side), h);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), bar_);
    if (!lineHidden_ && shadowHeight_ > 0) {
      // A line thinner than a pixel is drawn one pixel high, so the default of 0.5 remains
      // visible. A height of zero draws no line.
      p.fillRect(QRectF(0, height() - std::max(shadowHeight_, 1.0), width(), std::max(shadowHeight_, 1.0)), shadow_);
    }
  }

 private:
  void applyColors() {
    QPalette tp = title_->palette();
    tp.setColor(QPalette::WindowText, titleColor_);
    title_->setPalette(tp);
    back_->setStyleSheet(QString("QPushButton{border:none;background:transparent;color:%1;text-align:left;padding:0 4px;}")
                             .arg(tint_.name()));
  }

  QPushButton* back_;
  QLabel* title_;
  // The shown screen's bar widgets: the screen owns them and may delete one
  // while it is shown (replacing it).
  QPointer<QWidget> left_;
  QPointer<QWidget> right_;
  std::string backText_;
  QColor bar_ = QColor(0xf7, 0xf7, 0xf7);
  QColor tint_ = QColor(0x00, 0x7a, 0xff);
  QColor titleColor_ = Qt::black;
  QColor shadow_ = QColor(0, 0, 0, 77);
  double shadowHeight_ = 0.5;
  bool lineHidden_ = false;
};

// The container's view: it lays the bar and the content out and takes the
// back gestures that reach it.
class ContainerView : public QWidget {
 public:
  std::function<void()> onResize;
  std::function<bool(QMouseEvent*)> onMouse;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
  void mousePressEvent(QMouseEvent* e) override {
    // A handler that returns true keeps the event. Otherwise ignore() hands it to the parent
    // widget, so a container inside another one does not swallow the outer one's gestures.
    if (onMouse && onMouse(e)) return;
    e->ignore();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (onMouse && onMouse(e)) return;
    e->ignore();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onMouse && onMouse(e)) return;
    e->ignore();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// NavigationController

struct NavigationController::Impl {
  // The three widgets are null until loadView has run, and the layout and refresh methods test for
  // that.
  ContainerView* root = nullptr;
  NavBarWidget* bar = nullptr;
  QWidget* content = nullptr;
  bool barHidden = false;
  bool dragging = false;
  QPoint dragStart;
  // While the view loads, the top screen is only placed: its appearance
  // steps follow the container's own.
  bool placingOnly = false;
};

NavigationController::NavigationController() : impl_(std::make_unique<Impl>()) {}

NavigationController::NavigationController(const std::shared_ptr<ViewController>& root)
    : impl_(std::make_unique<Impl>()) {
  if (root) {
    // Only linked and stored here. The root's view is loaded together with the container's.
    root->parent_ = this;
    stack_.push_back(root);
  }
}

NavigationController::~NavigationController() {
  for (auto& vc : stack_) {
    if (vc->parent_ == this) vc->parent_ = nullptr;
    // The screens' views belong to them, not to the container's widgets.
    if (vc->isViewLoaded()) vc->view()->setParent(nullptr);
  }
}

QWidget* NavigationController::loadView() {
  impl_->root = new ContainerView;
  impl_->root->setAutoFillBackground(true);
  impl_->bar = new NavBarWidget;
  impl_->bar->setParent(impl_->root);
  impl_->content = new QWidget(impl_->root);
  impl_->root->onResize = [this] { layoutContent(); };
  impl_->root->onMouse = [this](QMouseEvent* e) {
    if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::BackButton) {
      handleBackGesture();
      // The press counts as handled even when the gesture was refused, so it does not travel on to
      // an outer container.
      return true;
    }
    // A rightward drag that starts at the left edge is the edge swipe.
    if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::LeftButton &&
        e->position().x() <= 20) {
      impl_->dragging = true;
      impl_->dragStart = e->position().toPoint();
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease && impl_->dragging) {
      impl_->dragging = false;
      // Judged on release by the horizontal distance alone. A drag from 5 to 64 covers 59 pixels
      // and does nothing, while one to 65 goes back.
      if (e->position().x() - impl_->dragStart.x() >= 60) handleBackGesture();
      return true;
    }
    // Moves during a drag are kept, and all other events go on to the parent.
    return impl_->dragging;
  };
  // The button pops directly and does not pass through the gesture, so disabling the gesture
  // leaves the button working. The root view as context ends the connection when the view goes.
  QObject::connect(static_cast<QPushButton*>(impl_->bar->backButton()), &QPushButton::clicked, impl_->root,
                   [this] { popViewController(true); });
  auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), impl_->root);
  // Limits the key to the time when the focus is within this view, so several stacks in one window
  // do not compete for it.
  back->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(back, &QShortcut::activated, impl_->root, [this] { handleBackGesture(); });
  auto* backKey = new QShortcut(QKeySequence(Qt::Key_Back), impl_->root);
  backKey->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(backKey, &QShortcut::activated, impl_->root, [this] { handleBackGesture(); });
  return impl_->root;
}

void NavigationController::viewDidLoad() {
  // Loading often happens inside beginAppearanceTransition, when this container already counts as
  // appearing. Without the flag the top screen would hear its steps here, ahead of the container's
  // viewWillAppear.
  impl_->placingOnly = true;
  if (auto top = topViewController()) show(top, nullptr, true, false);
  impl_->placingOnly = false;
  refreshBar();
}

NavigationBar* NavigationController::navigationBar() {
  // Loads the container if necessary, so the bar returned is not null.
  view();
  return impl_->bar;
}

bool NavigationController::isNavigationBarHidden() const { return impl_->barHidden; }

// The second argument is not used: the bar changes at once. Before loading, the wish is only
// stored, and the first layout follows it.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  impl_->barHidden = hidden;
  if (isViewLoaded()) layoutContent();
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  // A screen presented by the container itself lies over the whole stack and comes first, then one
  // presented by the top screen, then the top screen.
  if (presentedViewController()) return presentedViewController();
  auto top = topViewController();
  return top && top->presentedViewController() ? top->presentedViewController() : top;
}

void NavigationController::layoutContent() {
  if (!impl_->root) return;
  const int w = impl_->root->width();
  const int h = impl_->root->height();
  const int barH = impl_->barHidden ? 0 : kNavigationBarHeight;
  impl_->bar->setVisible(!impl_->barHidden);
  impl_->bar->setGeometry(0, 0, w, kNavigationBarHeight);
  impl_->content->setGeometry(0, barH, w, h - barH);
  // Only the top screen is resized. The ones below keep their old size until show() places them
  // again on their return.
  if (auto top = topViewController(); top && top->isViewLoaded()) top->view()->setGeometry(impl_->content->rect());
  impl_->bar->raise();
}

void NavigationController::refreshBar() {
  if (!impl_->bar) return;
  auto top = topViewController();
  const bool hasBack = stack_.size() > 1;
  // The text names the screen that going back would reveal, which is the one just beneath the top.
  std::string backText = hasBack ? stack_[stack_.size() - 2]->backButtonTitle() : std::string();
  impl_->bar->setContent(top ? top->title() : std::string(), hasBack, backText, top ? top->leftBarWidget() : nullptr,
                         top ? top->rightBarWidget() : nullptr);
}

// The shared path of push, pop and replacement. The caller has already changed the stack, so the
// bar and the layout read the new top. Both screens begin their steps here and end them in the
// animation's completion. Before loading it does nothing, since viewDidLoad will place the top
// screen later.
void NavigationController::show(const std::shared_ptr<ViewController>& incoming,
                                const std::shared_ptr<ViewController>& outgoing, bool forward, bool animated) {
  if (!isViewLoaded()) return;
  // Off screen, the views are swapped without steps or slide, and the top screen hears its steps
  // when the container appears.
  const bool onScreen = (isVisible() || appearing_ > 0) && !impl_->placingOnly;
  const bool anim = animated && onScreen;
  QWidget* area = impl_->content;
  QPointer<QWidget> areaRef(area);
  const QRect r = area->rect();
  if (incoming) {
    QWidget* v = incoming->view();
    v->setParent(area);
    v->setGeometry(r);
    v->show();
    v->raise();
    if (onScreen) incoming->beginAppearanceTransition(true, anim);
  }
  if (outgoing && onScreen) outgoing->beginAppearanceTransition(false, anim);
  refreshBar();
  layoutContent();
  // Called after this container's own layout. A tab controller answers by showing or hiding its
  // bar, which may resize this container again.
  if (stackChanged_) stackChanged_();
  std::weak_ptr<ViewController> in = incoming, out = outgoing;
  QWidget* root = impl_->root;
  Animate(
      root, anim ? kTransitionMs : 0,
      [in, out, r, forward](double t) {
        auto i = in.lock();
        auto o = out.lock();
        const int w = r.width();
        if (forward) {
          // The new screen comes in from the right edge while the old one drifts left by a third.
          // At a width of 375 they go from 375 to 0 and from 0 to -125, so the new one overtakes
          // and covers the old.
          if (i && i->isViewLoaded()) i->view()->move(static_cast<int>((1.0 - t) * w), 0);
          if (o && o->isViewLoaded()) o->view()->move(static_cast<int>(-t * w / 3), 0);
        } else {
          if (i && i->isViewLoaded()) i->view()->move(static_cast<int>(-(1.0 - t) * w / 3), 0);
          if (o && o->isViewLoaded()) {
            // On the way back the leaving screen has to lie on top, because show() raised the
            // incoming one when it placed it.
            o->view()->raise();
            o->view()->move(static_cast<int>(t * w), 0);
          }
        }
      },
      // The outgoing screen lives until its transition ends, so a popped
      // screen still hears that it disappeared.
      [in, keepOut = outgoing, onScreen, areaRef](bool) {
        if (const std::shared_ptr<ViewController>& o = keepOut) {
          if (o->isViewLoaded()) {
            // Hidden and moved back to the origin, so the slide's offset is not left over when the
            // screen is shown again.
            o->view()->hide();
            o->view()->move(0, 0);
          }
          // The outgoing screen ends first, so didDisappear comes before the other's didAppear.
          if (onScreen) o->endAppearanceTransition();
        }
        if (auto i = in.lock()) {
          // The area may have changed size meanwhile (a tab bar hid).
          if (i->isViewLoaded() && areaRef) i->view()->setGeometry(areaRef->rect());
          if (onScreen) i->endAppearanceTransition();
        }
      });
}

void NavigationController::endTransitions() {
  if (!impl_->root) return;
  // Each transition is an animation owned by the container; at its end it
  // deletes itself.
  const auto running = impl_->root->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly);
  for (QAbstractAnimation* animation : running) {
    // Jumping to the last moment lets a transition finish the normal way, completion included. An
    // endless animation reports a duration of -1 and is left alone, as are stopped ones.
    if (animation->state() != QAbstractAnimation::Stopped && animation->totalDuration() >= 0)
      animation->setCurrentTime(animation->totalDuration());
  }
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  if (!vc || vc.get() == this) return;
  // One screen has one view and one parent link, so it can be on the stack only once.
  if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  vc->removeFromParent();
  // Taken before the new screen is added, as afterwards the top would be the new screen itself.
  auto outgoing = topViewController();
  vc->parent_ = this;
  stack_.push_back(vc);
  show(vc, outgoing, true, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  // The root stays: with fewer than two screens there would be nothing to go back to. Null tells
  // the caller that nothing was popped.
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  stack_.pop_back();
  show(topViewController(), popped, false, animated);
  // Cleared after show(), so the leaving screen can still find its navigation controller in
  // viewWillDisappear.
  if (popped->parent_ == this) popped->parent_ = nullptr;
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController* vc,
                                                                                       bool animated) {
  auto it = std::find_if(stack_.begin(), stack_.end(), [vc](const auto& s) { return s.get() == vc; });
  // Nothing is popped if the target is not on the stack or is already at the top.
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  // For the stack a, b, c, d and the target b this copies c and d, bottom first. The copy also
  // keeps them alive through the erase.
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
  stack_.erase(it + 1, stack_.end());
  auto outgoing = popped.back();
  // Screens between the target and the top never show again.
  for (size_t i = 0; i + 1 < popped.size(); ++i) {
    if (popped[i]->isViewLoaded()) popped[i]->view()->hide();
  }
  // Only the former top takes part in the slide and hears the steps, since the screens between
  // were covered and not visible.
  show(topViewController(), outgoing, false, animated);
  for (auto& p : popped) {
    if (p->parent_ == this) p->parent_ = nullptr;
  }
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& stack,
                                              bool animated) {
  auto outgoing = topViewController();
  for (auto& old : stack_) {
    if (std::find(stack.begin(), stack.end(), old) == stack.end()) {
      // The old top stays on show because it still has to slide out. Other dropped screens can be
      // hidden straight away.
      if (old != outgoing && old->isViewLoaded()) old->view()->hide();
      if (old->parent_ == this) old->parent_ = nullptr;
    }
  }
  stack_.clear();
  for (auto& vc : stack) {
    // Null entries and repeats are skipped, and the first occurrence decides the position.
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) continue;
    vc->parent_ = this;
    stack_.push_back(vc);
  }
  auto incoming = topViewController();
  // With the same top there is nothing to slide, but the screens beneath may have changed, so the
  // back button and any listening container are brought up to date.
  if (incoming == outgoing) {
    refreshBar();
    if (stackChanged_) stackChanged_();
    return;
  }
  show(incoming, outgoing, true, animated);
}

bool NavigationController::handleBackGesture() {
  if (!gesture_.enabled) return false;
  if (gesture_.shouldBegin) return gesture_.shouldBegin();
  return popViewController(true) != nullptr;
}

// ---------------------------------------------------------------------------
// TabBarController

namespace {
// A tab's button: its picture above its title, both centred.
constexpr int kTabImageSide = 25;

// Draws the bar and holds one button per tab. A change of title, picture, colour or selection
// rebuilds all the buttons, so no button has a state to keep in step.
class TabBarWidget : public QWidget {
 public:
  struct Tab {
    QString title;
    QPixmap image;
    QPixmap selectedImage;
  };
  std::function<void(int)> onSelect;
  QColor normalColor = QColor(0x8e, 0x8e, 0x93);
  QColor selectedColor = QColor(0x00, 0x7a, 0xff);

  void setTabs(const std::vector<Tab>& tabs, int selected) {
    // Deferred, because this is often reached from the clicked signal of one of these buttons,
    // which must outlive its own handler.
    for (auto* b : buttons_) b->deleteLater();
    buttons_.clear();
    for (size_t i = 0; i < tabs.size(); ++i) {
      const bool isSelected = static_cast<int>(i) == selected;
      auto* b = new QToolButton(this);
      b->setText(tabs[i].title);
      b->setAutoRaise(true);
      b->setFocusPolicy(Qt::TabFocus);
      // A selected tab without a picture for that state falls back to its ordinary one.
      const QPixmap& picture = isSelected && !tabs[i].selectedImage.isNull() ? tabs[i].selectedImage : tabs[i].image;
      if (!picture.isNull()) {
        // The picture in its own colours in every button state.
        QIcon icon;
        for (auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled})
          icon.addPixmap(picture, mode);
        b->setIcon(icon);
        b->setIconSize(QSize(kTabImageSide, kTabImageSide));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      } else {
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
      }
      const QColor c = isSelected ? selectedColor : normalColor;
      b->setStyleSheet(QString("QToolButton{border:none;background:transparent;color:%1;font-size:11px;padding:0px;}")
                           .arg(c.name()));
      QObject::connect(b, &QToolButton::clicked, this, [this, i] {
        if (onSelect) onSelect(static_cast<int>(i));
      });
      b->show();
      buttons_.push_back(b);
    }
    relayout();
  }
  QAbstractButton* button(int i) const {
    return i >= 0 && i < static_cast<int>(buttons_.size()) ? buttons_[i] : nullptr;
  }
  void relayout() {
    if (buttons_.empty()) return;
    const int n = static_cast<int>(buttons_.size());
    // Leaves the top pixel to the line and splits the width in whole pixels. Four tabs in 375
    // start at 0, 93, 187 and 281 and are 93 wide, so a few pixels may stay free.
    for (int i = 0; i < n; ++i) buttons_[i]->setGeometry(i * width() / n, 1, width() / n, height() - 1);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf7, 0xf7, 0xf7));
    p.fillRect(QRect(0, 0, width(), 1), QColor(0, 0, 0, 77));
  }

 private:
  std::vector<QToolButton*> buttons_;
};
}  // namespace

struct TabBarController::Impl {
  ContainerView* root = nullptr;
  TabBarWidget* bar = nullptr;
  QWidget* content = nullptr;
  // Runs parallel to tabs_: the entry at an index belongs to the controller at that index, so both
  // lists have to change together.
  std::vector<TabBarItem> items;
  std::function<void(int, bool)> clicked;
};

TabBarController::TabBarController() : impl_(std::make_unique<Impl>()) {}

TabBarController::~TabBarController() {
  for (auto& vc : tabs_) {
    if (vc->parent_ == this) vc->parent_ = nullptr;
    if (vc->isViewLoaded()) vc->view()->setParent(nullptr);
  }
}

QWidget* TabBarController::loadView() {
  impl_->root = new ContainerView;
  impl_->root->setAutoFillBackground(true);
  impl_->content = new QWidget(impl_->root);
  impl_->bar = new TabBarWidget;
  impl_->bar->setParent(impl_->root);
  impl_->bar->onSelect = [this](int i) {
    // Read before the selection changes, so the hook can tell a tap on the current tab from a
    // switch.
    const bool wasSelected = i == selected_;
    if (!wasSelected) setSelectedIndex(i);
    if (impl_->clicked) impl_->clicked(i, wasSelected);
  };
  impl_->root->onResize = [this] { layoutContent(); };
  return impl_->root;
}

void TabBarController::setTabBarItem(int index, TabBarItem item) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  impl_->items[index] = std::move(item);
  refreshTabs();
}

TabBarItem TabBarController::tabBarItem(int index) const {
  // An index outside the tabs gives an empty item and not an error.
  if (index < 0 || index >= static_cast<int>(impl_->items.size())) return {};
  return impl_->items[index];
}

void TabBarController::setTabTitleColors(const QColor& normal, const QColor& selected) {
  // The colours are stored in the bar widget, so it has to exist first.
  view();
  impl_->bar->normalColor = normal;
  impl_->bar->selectedColor = selected;
  refreshTabs();
}

void TabBarController::setTabClickedHook(std::function<void(int index, bool wasSelected)> hook) {
  impl_->clicked = std::move(hook);
}

QAbstractButton* TabBarController::tabButton(int index) {
  view();
  return impl_->bar->button(index);
}

void TabBarController::refreshTabs() {
  if (!impl_->bar) return;
  std::vector<TabBarWidget::Tab> tabs;
  for (size_t i = 0; i < tabs_.size(); ++i) {
    const TabBarItem& item = impl_->items[i];
    // A title set on the item wins over the controller's own title, which serves as the default.
    const std::string& title = item.title.empty() ? tabs_[i]->title() : item.title;
    tabs.push_back({QString::fromStdString(title), item.image, item.selectedImage});
  }
  impl_->bar->setTabs(tabs, selected_);
}

QWidget* TabBarController::tabBar() {
  view();
  return impl_->bar;
}

void TabBarController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& tabs) {
  for (auto& old : tabs_) {
    if (old->parent_ == this) old->parent_ = nullptr;
    if (old->isViewLoaded()) old->view()->hide();
  }
  tabs_.clear();
  impl_->items.clear();
  for (auto& vc : tabs) {
    if (!vc) continue;
    vc->removeFromParent();
    vc->parent_ = this;
    tabs_.push_back(vc);
    impl_->items.emplace_back();
    if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) {
      // A push or pop inside a tab can change whether the tab bar may show, so each stack reports
      // its changes and the layout is done again.
      nav->setStackChangedHook([this] { layoutContent(); });
    }
  }
  // Set to none first. If index 0 was selected before, selecting it again would otherwise count as
  // no change and the new first tab would never be shown.
  selected_ = -1;
  setSelectedIndex(tabs_.empty() ? -1 : 0);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
  return selected_ >= 0 && selected_ < static_cast<int>(tabs_.size()) ? tabs_[selected_] : nullptr;
}

// Switches without animation: the old tab's view is hidden and the new one's placed in the content
// area, with the ending steps held back until the layout is done. While the container is not
// visible no steps are sent, and the selected tab gets them when the container appears.
void TabBarController::setSelectedIndex(int index) {
  if (index < -1 || index >= static_cast<int>(tabs_.size())) return;
  if (index == selected_) return;
  view();
  auto outgoing = selectedViewController();
  // Changed before the incoming screen is looked up, as that lookup, the button colours and the
  // layout all go by this value.
  selected_ = index;
  auto incoming = selectedViewController();
  const bool onScreen = isVisible();
  if (outgoing) {
    if (onScreen) outgoing->beginAppearanceTransition(false, false);
    if (outgoing->isViewLoaded()) outgoing->view()->hide();
  }
  if (incoming) {
    if (onScreen) incoming->beginAppearanceTransition(true, false);
    QWidget* v = incoming->view();
    v->setParent(impl_->content);
    v->show();
  }
  refreshTabs();
  layoutContent();
  if (onScreen) {
    if (outgoing) outgoing->endAppearanceTransition();
    if (incoming) incoming->endAppearanceTransition();
  }
}

bool TabBarController::isTabBarVisible() const {
  auto sel = selectedViewController();
  if (auto* nav = dynamic_cast<NavigationController*>(sel.get())) {
    const auto& stack = nav->viewControllers();
    // Starts at 1 because the flag concerns pushed screens and not the root. One flagged screen
    // anywhere above the root keeps the bar away, even with unflagged screens on top of it.
    for (size_t i = 1; i < stack.size(); ++i) {
      if (stack[i]->hidesBottomBarWhenPushed()) return false;
    }
  }
  return true;
}

void TabBarController::layoutContent() {
  if (!impl_->root) return;
  const int w = impl_->root->width();
  const int h = impl_->root->height();
  const bool barShown = isTabBarVisible();
  impl_->bar->setVisible(barShown);
  impl_->bar->setGeometry(0, h - kTabBarHeight, w, kTabBarHeight);
  // When the bar is hidden its strip goes to the content. A navigation controller inside is
  // resized with it and then lays out its own bar and top screen.
  impl_->content->setGeometry(0, 0, w, barShown ? h - kTabBarHeight : h);
  if (auto sel = selectedViewController(); sel && sel->isViewLoaded()) sel->view()->setGeometry(impl_->content->rect());
}

}  // namespace platform::ui
