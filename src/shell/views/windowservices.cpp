/*
 * Connects the shell's abstract services to the real window: view models become screen models,
 * routes become changes to a navigation controller, and requests for alerts, links and the
 * clipboard reach the platform. The stack methods look up the current navigation controller on
 * every call and do nothing without one. Controllers pass between the shell's type and the
 * toolkit's by dynamic casts, so one that is not both is skipped or ignored. Alerts are known to
 * callers by an id, with 0 for one that was not shown, and the presenter checks whether each is
 * still presented before using it.
 */
#include "shell/views/windowservices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/uikit.h"
#include "shell/viewmodel.h"
#include "shell/views/windowhelpers.h"

namespace shell::views {

using platform::ui::AlertController;
using platform::ui::NavigationController;
using platform::ui::ViewController;

// ---------------------------------------------------------------------------

namespace {

// Wraps a view model as the model a bound screen expects. Appearance calls go to the view model's
// signals, and its subjects are offered as observables; the wrapper shares ownership, so the view
// model lives at least as long as the adapter.
class ViewModelAdapter : public ScreenModel {
 public:
  explicit ViewModelAdapter(std::shared_ptr<shell::ViewModel> vm) : vm_(std::move(vm)) {}

  platform::reactive::Observable<Error> errors() override { return Of(vm_->errors()); }
  platform::reactive::Observable<bool> executing() override { return Of(vm_->executing()); }
  void sendWillAppear() override { vm_->willAppearSignal()->OnNext(platform::reactive::Unit{}); }
  void sendWillDisappear() override { vm_->willDisappearSignal()->OnNext(platform::reactive::Unit{}); }
  void sendDidAppear() override { vm_->didAppearSignal()->OnNext(platform::reactive::Unit{}); }
  const std::shared_ptr<shell::ViewModel>& viewModel() const { return vm_; }

 private:
  // A subject's values as a signal that ends with its subscription.
  template <typename T>
  static platform::reactive::Observable<T> Of(std::shared_ptr<platform::reactive::Subject<T>> subject) {
    // The subject is subscribed to only when someone subscribes to the observable, and the cleanup
    // ties that inner subscription to the outer one. Capturing the subject by shared pointer keeps
    // it alive for the observable even after the adapter is gone.
    return platform::reactive::Observable<T>::Create([subject](const platform::reactive::SubscriberPtr<T>& s) {
      s->AddCleanup(subject->Subscribe([s](const T& v) { s->SendNext(v); }));
    });
  }
  std::shared_ptr<shell::ViewModel> vm_;
};

std::shared_ptr<ViewController> AsViewController(const shell::ControllerPtr& c) {
  // A cast across two bases of one object: the result shares ownership with the argument, and is
  // null for a null argument or for a controller that is no ViewController.
  return std::dynamic_pointer_cast<ViewController>(c);
}

shell::ControllerPtr AsRoutable(const std::shared_ptr<ViewController>& vc) {
  return std::dynamic_pointer_cast<shell::RoutableController>(vc);
}

}  // namespace

std::shared_ptr<ScreenModel> ScreenModelOf(std::shared_ptr<shell::ViewModel> viewModel) {
  // Null stays null instead of becoming an adapter around nothing, whose every method would
  // dereference a null view model.
  if (!viewModel) return nullptr;
  return std::make_shared<ViewModelAdapter>(std::move(viewModel));
}

std::shared_ptr<shell::ViewModel> ViewModelOf(const std::shared_ptr<ScreenModel>& model) {
  // Undoes ScreenModelOf. The adapter type is private to these functions, so a model made any
  // other way gives null, as does a null model.
  auto* adapter = dynamic_cast<ViewModelAdapter*>(model.get());
  return adapter ? adapter->viewModel() : nullptr;
}

RoutableScreen::RoutableScreen(std::string className, std::shared_ptr<shell::ViewModel> viewModel)
    : BoundViewController(ScreenModelOf(std::move(viewModel))), className_(std::move(className)) {}

void RoutableScreen::setViewModel(std::shared_ptr<shell::ViewModel> viewModel) {
  // Wraps the view model in a new adapter on each call, so compare view models through ViewModelOf
  // and not by the address of the screen model.
  BoundViewController::setViewModel(ScreenModelOf(std::move(viewModel)));
}

// ---------------------------------------------------------------------------

std::vector<shell::ControllerPtr> WindowNavigator::controllers() {
  std::vector<shell::ControllerPtr> out;
  if (auto* nav = BaseViewController::getCurrentNavigationController()) {
    for (auto& vc : nav->viewControllers()) {
      // Controllers that are not routable are left out, so positions and the size here can differ
      // from the real stack: of three controllers with a plain one in the middle, two are
      // returned.
      if (auto r = AsRoutable(vc)) out.push_back(r);
    }
  }
  return out;
}

void WindowNavigator::push(shell::ControllerPtr controller, bool animated) {
  auto vc = AsViewController(controller);
  // The condition needs both a navigation controller and a successful cast; otherwise the push is
  // dropped without a report to the caller.
  if (auto* nav = BaseViewController::getCurrentNavigationController(); nav && vc) nav->pushViewController(vc, animated);
}

void WindowNavigator::pop(bool animated) {
  if (auto* nav = BaseViewController::getCurrentNavigationController()) nav->popViewController(animated);
}

void WindowNavigator::popTo(const shell::ControllerPtr& controller, bool animated) {
  auto vc = AsViewController(controller);
  if (auto* nav = BaseViewController::getCurrentNavigationController(); nav && vc)
    nav->popToViewController(vc.get(), animated);
}

void WindowNavigator::popToRoot(bool animated) {
  if (auto* nav = BaseViewController::getCurrentNavigationController()) nav->popToRootViewController(animated);
}

void WindowNavigator::presentInPlainNavigation(shell::ControllerPtr controller, bool animated) {
  auto vc = AsViewController(controller);
  auto* nav = BaseViewController::getCurrentNavigationController();
  if (!nav || !vc) return;
  // The controller becomes the root of a navigation stack of its own, so that it is presented over
  // the current stack and not pushed onto it.
  auto wrapper = std::make_shared<NavigationController>(vc);
  if (auto visible = nav->visibleViewController()) visible->presentViewController(wrapper, animated);
}

bool WindowNavigator::dismissFromRootNavigation(bool animated) {
  // Starts from the window's root and not from the current navigation controller, which may be one
  // presented above it.
  auto* nav = dynamic_cast<NavigationController*>(AppAdditions::windowRoot().get());
  if (!nav) return false;
  if (auto visible = nav->visibleViewController()) {
    // The visible controller dismisses what it presents (or itself).
    ViewController* presenter = visible->presentingViewController() ? visible->presentingViewController() : visible.get();
    presenter->dismissViewController(animated);
  }
  // True says that the root is a navigation controller, not that something was dismissed.
  return true;
}

void WindowNavigator::dismissFromCurrentNavigation(bool animated) {
  auto* nav = BaseViewController::getCurrentNavigationController();
  if (!nav) return;
  if (auto visible = nav->visibleViewController()) {
    ViewController* presenter = visible->presentingViewController() ? visible->presentingViewController() : visible.get();
    presenter->dismissViewController(animated);
  }
}

shell::ControllerPtr WindowNavigator::findController(const std::string& controllerClassName) {
  return AsRoutable(BaseViewController::viewControllerInstanceWhere([&](const ViewController& vc) {
    // A controller must be routable and carry exactly this class name to match. With no match the
    // null result passes through AsRoutable unchanged.
    auto* r = dynamic_cast<const shell::RoutableController*>(&vc);
    return r && r->controllerClassName() == controllerClassName;
  }));
}

// ---------------------------------------------------------------------------

uint64_t WindowAlertPresenter::presentAlert(shell::AlertContent content) {
  // Without a controller to present from there is no alert, and 0 tells the caller so.
  ViewController* from = AppAdditions::alertWindowVC();
  if (!from) return 0;
  auto alert = AlertController::Create(content.title, content.message);
  alert->setTitlePixelSize(content.titlePixelSize);
  alert->setMessagePixelSize(content.messagePixelSize);
  alert->setMessageLeftAligned(content.messageLeftAligned);
  for (auto& a : content.actions) {
    platform::ui::AlertAction action;
    action.title = a.title;
    // Any style other than cancel and destructive becomes the default one.
    action.style = a.style == shell::AlertAction::Style::kCancel        ? platform::ui::AlertActionStyle::Cancel
                   : a.style == shell::AlertAction::Style::kDestructive ? platform::ui::AlertActionStyle::Destructive
                                                                        : platform::ui::AlertActionStyle::Default;
    action.blackTitle = a.blackTitle;
    // Copied into the closure, because content is gone once this method returns while the button
    // may be pressed much later. The test inside allows actions without a handler, which then do
    // nothing more.
    auto handler = a.handler;
    action.handler = [handler](const platform::ui::AlertAction&) {
      if (handler) handler();
    };
    alert->addAction(std::move(action));
    // The action was just added, so its index is the size less one: for the third action the size
    // is 3 and the index 2.
    if (a.escapes) alert->setEscapeAction(static_cast<int>(alert->actions().size()) - 1);
  }
  AlertController::Show(from, alert, true);
  // Show returns no result that is used here; a missing presenter afterwards means the alert did
  // not come up, and it gets neither an id nor an entry.
  if (!alert->presentingViewController()) return 0;
  const uint64_t id = ++lastId_;
  // The entry is a weak reference, so the map does not keep a closed alert alive; each use has to
  // lock it.
  shown_[id] = alert;
  // Ids of alerts that closed are forgotten as new ones come.
  for (auto it = shown_.begin(); it != shown_.end();) {
    auto a = it->second.lock();
    // Erasing yields the next iterator, so the loop does not step again after it. If alert 1 has
    // closed, 2 is open and 3 is new, the entry of 1 goes and those of 2 and 3 stay.
    it = (!a || !a->presentingViewController()) && it->first != id ? shown_.erase(it) : std::next(it);
  }
  return id;
}

void WindowAlertPresenter::dismissAlert(uint64_t id) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  // An alert the user has closed already is not dismissed again, but its entry still goes, so a
  // second call with the same id finds nothing and returns.
  if (auto a = it->second.lock(); a && a->presentingViewController()) a->dismissViewController(true);
  shown_.erase(it);
}

void WindowAlertPresenter::makeWindowKeyAndVisible() {
  if (auto* w = AppAdditions::mainWindow()) {
    // Shown first, since a hidden window can be neither raised to view nor made active.
    w->show();
    w->raise();
    w->activateWindow();
  }
}

std::shared_ptr<AlertController> WindowAlertPresenter::shownAlert(uint64_t id) const {
  auto it = shown_.find(id);
  if (it == shown_.end()) return nullptr;
  auto a = it->second.lock();
  // A closed alert gives null even while its entry is still in the map; this lookup is const and
  // leaves the removal to presentAlert and dismissAlert.
  return a && a->presentingViewController() ? a : nullptr;
}

// ---------------------------------------------------------------------------

bool DesktopLinkOpener::canOpen(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  // Judges the form alone: strict parsing must succeed and a scheme must be present. "tel:12"
  // passes, while "room/12" has no scheme, counts as relative and fails, as does an empty string.
  return u.isValid() && !u.isRelative();
}

void DesktopLinkOpener::open(const std::string& url) { platform::ui::OpenLink(url); }

void DesktopClipboard::setText(const std::string& text) {
  // The text is read as UTF-8. The clipboard object belongs to the application, so it is not
  // deleted here.
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

}  // namespace shell::views
