/*
 * Shows and hides the window's overlays and finds the window, root or screen that other code
 * should act on. Three function-local slots hold the shared state: the current busy or tip
 * overlay, the enter-loading view, and the screen that was on top when entering began. The busy
 * calls that show or stop an overlay move to the main thread themselves, while the tip and enter
 * calls touch widgets directly and belong on it. Busy and tip overlays share one slot, so a new
 * one replaces the other. showEnterInfomation is paired with stopEnterInfo, which releases the
 * remembered screen.
 */
#include "shell/views/windowhelpers.h"

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <future>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/uikit.h"
#include "platform/ui/viewcontroller.h"
#include "shell/views/basescreens.h"

namespace shell::views {

using platform::ui::AppWindow;
using platform::ui::ProgressOverlay;
using platform::ui::ViewController;

namespace {

QPointer<ProgressOverlay>& HudSlot() {
  // A QPointer turns null by itself when the overlay is destroyed, for instance along with its
  // parent widget, so readers of the slot test it first.
  static QPointer<ProgressOverlay> hud;
  return hud;
}

std::shared_ptr<EnterLoadingView>& EnterViewSlot() {
  static std::shared_ptr<EnterLoadingView> view = std::make_shared<EnterLoadingViewStandIn>();
  return view;
}

std::shared_ptr<BaseViewController>& EnterScreenSlot() {
  // A strong reference: the remembered screen stays alive until stopEnterInfo resets the slot or
  // the next entry overwrites it.
  static std::shared_ptr<BaseViewController> screen;
  return screen;
}

bool OnMainThread() { return QCoreApplication::instance() && QThread::currentThread() == qApp->thread(); }

// Runs fn on the main thread: directly there, else through the main loop,
// waiting for it at most 5 s (a main thread that waits for this thread
// must not hang both).
void OnMainAndWait(std::function<void()> fn) {
  if (OnMainThread()) {
    fn();
    return;
  }
  // Shared by the waiting thread and the posted task. After a timeout this function returns while
  // fn may still run later, and set_value then needs a promise that still exists. For the same
  // reason fn must own what it captures and not refer to the caller's stack.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  platform::MainLoop::Main().Post([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  finished.wait_for(std::chrono::seconds(5));
}

// Removes the existing overlay at once and forgets it.
void DropHud() {
  if (auto hud = HudSlot()) {
    // Cleared first, so that the hide below finds no handler to call.
    hud->setHiddenHandler(nullptr);
    hud->hide();
    // Deletion waits for the event loop, so code of the overlay that is still on the call stack
    // can finish.
    hud->deleteLater();
  }
  HudSlot() = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

struct EnterLoadingViewStandIn::State {
  QPointer<ProgressOverlay> overlay;
  bool cancelDisabled = false;
  platform::reactive::Subject<platform::reactive::Unit> cancel;
};

EnterLoadingViewStandIn::EnterLoadingViewStandIn() : state_(std::make_shared<State>()) {}

EnterLoadingViewStandIn::~EnterLoadingViewStandIn() {
  // When the parent widget has already destroyed the overlay the pointer is null, so it is not
  // deleted twice.
  if (state_->overlay) delete state_->overlay.data();
}

void EnterLoadingViewStandIn::startLoading(const std::string& content, QWidget* inView) {
  // A new text on a shown view keeps Cancel as it was, as the room's view does.
  const bool keepCancel = loading() && state_->cancelDisabled;
  // Resets cancelDisabled, which is why keepCancel is read before this call and written back after
  // it: a shown view with Cancel disabled goes true, false, true. With a null inView the call ends
  // here, having only stopped the earlier loading.
  stopLoading();
  state_->cancelDisabled = keepCancel;
  if (!inView) return;
  auto* overlay = new ProgressOverlay(inView);
  overlay->setObjectName("enterLoadingStandIn");
  overlay->setLabelText(content);
  overlay->setRemoveFromSuperviewOnHide(true);
  overlay->showAnimated(false);
  state_->overlay = overlay;
}

void EnterLoadingViewStandIn::stopLoading() {
  if (state_->overlay) state_->overlay->hideAnimated(false);
  // Forgetting the overlay makes loading() false at once, without waiting for the widget to be
  // destroyed.
  state_->overlay = nullptr;
  state_->cancelDisabled = false;
}

bool EnterLoadingViewStandIn::loading() const { return !state_->overlay.isNull(); }

void EnterLoadingViewStandIn::disableCancel() { state_->cancelDisabled = true; }

bool EnterLoadingViewStandIn::cancelDisabled() const { return state_->cancelDisabled; }

platform::reactive::Subject<platform::reactive::Unit>& EnterLoadingViewStandIn::onCancel() { return state_->cancel; }

// ---------------------------------------------------------------------------

AppWindow* AppAdditions::mainWindow() {
  // An active window of another kind, such as a plain dialog, fails the cast, and the search goes
  // on to the main window and then to the first AppWindow among the top-level widgets.
  if (auto* active = dynamic_cast<AppWindow*>(QApplication::activeWindow())) return active;
  if (AppWindow* main = AppWindow::Main()) return main;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* app = dynamic_cast<AppWindow*>(w)) return app;
  }
  return nullptr;
}

std::shared_ptr<ViewController> AppAdditions::windowRoot() {
  // Asks for the main window alone, without the fallbacks of mainWindow(), so the result can be
  // null while another AppWindow is open; alertWindowVC covers that case itself.
  AppWindow* window = AppWindow::Main();
  return window ? window->rootViewController() : nullptr;
}

ViewController* AppAdditions::alertWindowVC() {
  auto root = windowRoot();
  if (!root) {
    AppWindow* w = mainWindow();
    return w ? w->rootViewController().get() : nullptr;
  }
  // Looks one level above the root. The raw pointer returned carries no ownership, so callers use
  // it at once and do not store it.
  if (auto presented = root->presentedViewController()) return presented.get();
  return root.get();
}

ProgressOverlay* AppAdditions::hud() { return HudSlot().data(); }

void AppAdditions::showBusyHUD(QWidget* view, const std::string& title) {
  QPointer<QWidget> target(view);
  // Tells a null argument, which means the main window, from a view that was destroyed before the
  // task ran. In the second case target is null and nothing is shown, instead of the whole window
  // being covered for a view that is gone.
  const bool given = view != nullptr;
  OnMainAndWait([target, given, title] {
    DropHud();
    QWidget* on = given ? target.data() : mainWindow();
    if (!on) return;
    auto* hud = new ProgressOverlay(on);
    hud->setRemoveFromSuperviewOnHide(true);
    hud->raise();
    if (!title.empty()) hud->setLabelText(title);
    hud->showAnimated(false);
    HudSlot() = hud;
  });
}

void AppAdditions::showBusyHUD(QWidget* view, const std::string& title, std::function<void()> onCancel) {
  showBusyHUD(view, title);
  if (!onCancel) return;
  // The slot is looked up again because the first call may have shown nothing; then there is no
  // overlay to give a Cancel button.
  OnMainAndWait([onCancel] {
    if (auto hud = HudSlot()) hud->setCancelAction(LocalizedText("Cancel"), onCancel);
  });
}

bool AppAdditions::cancelBusyHUD() {
  auto hud = HudSlot();
  // True needs all three: a tracked overlay, still showing, whose own cancel() reports success.
  return hud && hud->isShowing() && hud->cancel();
}

void AppAdditions::stopBusyHUD(bool animated) {
  OnMainAndWait([animated] { hideHUD(animated); });
}

void AppAdditions::hideHUD(bool animated) {
  auto hud = HudSlot();
  if (!hud) return;
  // The slot is left set, so hud() can still return the overlay while it fades; it empties when
  // the widget is destroyed or DropHud runs.
  hud->setHiddenHandler(nullptr);
  hud->hideAnimated(animated);
}

void AppAdditions::showHUDAddTo(QWidget* view, const std::string& tip) {
  // A tip takes the place of a busy overlay. As both use the same slot, a stopBusyHUD that follows
  // hides the tip.
  DropHud();
  QWidget* on = view ? view : mainWindow();
  if (!on) return;
  auto* hud = new ProgressOverlay(on);
  hud->setMode(ProgressOverlay::Mode::Text);
  hud->setContentColor(QColor(255, 255, 255));
  hud->setLabelText(tip);
  hud->setMargin(10);
  // An alpha of 178 out of 255 leaves the black bezel about 70% opaque.
  hud->setBezelColor(QColor(0, 0, 0, 178));
  hud->setTakesInput(false);
  hud->setRemoveFromSuperviewOnHide(true);
  hud->showAnimated(true);
  hud->raise();
  hud->hideAnimated(true, kTipSeconds);
  HudSlot() = hud;
}

void AppAdditions::showEnterInfomation(QWidget* view, const std::string& content) {
  EnterScreenSlot() = BaseViewController::topVC();
  stopBusyHUD();
  QWidget* on = view;
  if (!on) {
    ViewController* vc = alertWindowVC();
    on = vc ? vc->view() : nullptr;
  }
  enterLoadingView().startLoading(content, on);
}

void AppAdditions::stopEnterInfo() {
  enterLoadingView().stopLoading();
  // Acts on the screen remembered at the start, which need not be the one on top by now.
  if (auto screen = EnterScreenSlot()) screen->shouldStatusbarHidden = false;
  EnterScreenSlot().reset();
}

void AppAdditions::SetEnterLoadingView(std::shared_ptr<EnterLoadingView> view) {
  // Replacing the view ends references handed out by enterLoadingView() unless someone else owns
  // the old view, so callers fetch it anew each time.
  EnterViewSlot() = view ? std::move(view) : std::make_shared<EnterLoadingViewStandIn>();
}

EnterLoadingView& AppAdditions::enterLoadingView() { return *EnterViewSlot(); }

std::shared_ptr<BaseViewController> AppAdditions::enterScreen() { return EnterScreenSlot(); }

std::shared_ptr<ViewController> AppAdditions::currentController() {
  // Alerts and sheets are layers of the one window, so the normal-level
  // window is always the app's.
  AppWindow* window = mainWindow();
  return window ? platform::ui::CurrentController(window->rootViewController()) : nullptr;
}

std::shared_ptr<ViewController> AppAdditions::currentViewController() {
  std::shared_ptr<ViewController> vc = windowRoot();
  while (vc) {
    // A presented controller is followed before any container is opened, since it lies over the
    // container's content. For example, tabs whose selected tab is a navigation stack of two
    // screens lead from the tabs to the stack to its second screen, where the loop ends.
    if (const std::shared_ptr<ViewController>& presented = vc->presentedViewController()) {
      // Under an alert, the screen that presents it.
      if (dynamic_cast<platform::ui::AlertController*>(presented.get()) != nullptr) return vc;
      vc = presented;
    } else if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(vc.get())) {
      if (nav->viewControllers().empty()) break;
      vc = nav->viewControllers().back();
    } else if (auto* tabs = dynamic_cast<platform::ui::TabBarController*>(vc.get())) {
      std::shared_ptr<ViewController> selected = tabs->selectedViewController();
      if (!selected) break;
      vc = std::move(selected);
    } else {
      break;
    }
  }
  // The last child stands for the screen that contains it; an empty navigation stack or tabs
  // without a selection also arrive here as the result.
  if (vc && !vc->children().empty()) return vc->children().back();
  return vc;
}

QLabel* AppAdditions::createLabel(double fontSize, const QColor& textColor) {
  // Made without a parent, so the caller owns the label until it is put into a widget or layout.
  auto* label = new QLabel;
  label->setFont(platform::ui::SystemFontPx(fontSize));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, textColor);
  label->setPalette(p);
  return label;
}

}  // namespace shell::views
