/*
 * Holds the shared behaviour of the app's screens: how errors, message boxes, tips and busy
 * displays appear, and how the navigation bar is set up. A bound screen listens to its view model,
 * and PresentationFor picks the form in which each error is shown. Process-wide slots keep the
 * text lookup, the screen that appeared last, the watermark hook and the open message boxes. Only
 * the text lookup has a lock.
 */
#include "shell/views/basescreens.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <mutex>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/uikit.h"
#include "services/shellstandins.h"
#include "shell/views/windowhelpers.h"

namespace shell::views {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::NavigationController;
using platform::ui::TabBarController;
using platform::ui::ViewController;

// ---------------------------------------------------------------------------
// Errors

Error DefaultError(const std::string& description, unsigned messageType) {
  // The type is set even when it is 0, so such an error is shown as a message box even with an
  // empty description.
  Error e;
  e.domain = kDefaultErrorDomain;
  e.code = 0;
  e.description = description;
  e.messageType = static_cast<int>(messageType);
  return e;
}

Error DefaultErrorWithoutDescription() {
  // With neither text nor type set, PresentationFor answers NotShown, so this error ends the busy
  // display without showing anything.
  Error e;
  e.domain = kDefaultErrorDomain;
  e.code = 0;
  return e;
}

ErrorPresentation PresentationFor(const Error& error) {
  // An error carries its user information as a text and/or a type; one with
  // neither is not shown.
  if (error.description.empty() && !error.messageType) return ErrorPresentation::NotShown;
  // A missing type counts as 0. Type 0 gives a box and 2 an overlay; any other value, such as 1 or
  // 5, gives a tip.
  const int type = error.messageType.value_or(0);
  if (type == 0) return ErrorPresentation::MessageBox;
  if (type == 2) return ErrorPresentation::TextOverlay;
  return ErrorPresentation::Tip;
}

// ---------------------------------------------------------------------------
// Texts

namespace {
std::mutex g_lookupMu;
TextLookup& Lookup() {
  static TextLookup lookup;
  return lookup;
}
}  // namespace

void SetTextLookup(TextLookup lookup) {
  std::lock_guard<std::mutex> g(g_lookupMu);
  Lookup() = std::move(lookup);
}

std::string LocalizedText(const std::string& key) {
  TextLookup lookup;
  {
    std::lock_guard<std::mutex> g(g_lookupMu);
    // The copy lets the lookup run outside the lock, so it may itself call LocalizedText or
    // SetTextLookup without a deadlock.
    lookup = Lookup();
  }
  if (lookup) return lookup(key);
  return services::Shell().strings->CommonString(key);
}

// ---------------------------------------------------------------------------
// BaseViewController

namespace {
// This is an owning pointer: the screen that appeared last stays alive until another one appears
// or ClearTopVC is called.
std::shared_ptr<BaseViewController>& TopSlot() {
  static std::shared_ptr<BaseViewController> top;
  return top;
}
BaseViewController::WaterMarkConfigurator& WaterMarkSlot() {
  static BaseViewController::WaterMarkConfigurator configurator;
  return configurator;
}
// The message boxes open now, closed when an app link opens the app.
std::vector<std::weak_ptr<AlertController>>& OpenBoxes() {
  // The entries are weak so that the list does not keep a closed box alive; expired ones are
  // dropped when a screen with boxes is destroyed or a link arrives.
  static std::vector<std::weak_ptr<AlertController>> boxes;
  return boxes;
}
}  // namespace

// The message boxes of one screen: their URL observation ends with it.
struct BaseViewController::MessageBoxes {
  // Repeats this screen's share of the global list, so that the destructor knows which entries to
  // take out.
  std::vector<std::weak_ptr<AlertController>> boxes;
};

BaseViewController::BaseViewController() : boxes_(std::make_shared<MessageBoxes>()) {}

BaseViewController::~BaseViewController() {
  // Boxes of this screen are no longer closed by an arriving link.
  auto& open = OpenBoxes();
  for (auto& mine : boxes_->boxes) {
    auto m = mine.lock();
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&](const std::weak_ptr<AlertController>& w) {
                                auto o = w.lock();
                                // Removes this screen's box and, on the same pass, every entry
                                // whose box is already gone.
                                return !o || o == m;
                              }),
               open.end());
  }
}

ViewController* BaseViewController::alertWindowVC() const { return AppAdditions::alertWindowVC(); }

void BaseViewController::viewDidLoad() {
  // What the next screen's back button shows.
  setBackButtonTitle("");
}

void BaseViewController::viewWillAppear(bool animated) {
  // A screen outside a navigation controller skips the bar and gesture set-up but is still
  // recorded as the top screen.
  if (auto* nav = navigationController()) {
    auto& gesture = nav->interactivePopGesture();
    gesture.enabled = popGestureEnabled;
    // The gesture belongs to the navigation controller, which may outlive this screen. A weak
    // pointer neither keeps the screen alive nor dangles; once it is gone the gesture is refused.
    std::weak_ptr<ViewController> weak = shared_from_this();
    gesture.shouldBegin = [weak] {
      auto self = std::dynamic_pointer_cast<BaseViewController>(weak.lock());
      return self ? self->gestureShouldBegin() : false;
    };
    // The bar is shared by all screens of the stack, so each one sets its own wishes again
    // whenever it appears.
    nav->setNavigationBarHidden(shouldNavigationBarHidden, false);
    if (!shouldNavigationBarHidden) nav->navigationBar()->setLineHidden(shouldBarLineHidden);
  }
  TopSlot() = std::static_pointer_cast<BaseViewController>(shared_from_this());
}

// Answers false in every case: the pop is started here, and the gesture itself is not to begin.
// The pop needs a second screen on the stack, a visible screen other than the first, and this
// screen on top.
bool BaseViewController::gestureShouldBegin() {
  auto* nav = navigationController();
  if (!nav) return false;
  const auto& stack = nav->viewControllers();
  auto visible = nav->visibleViewController();
  if (stack.size() > 1 && visible != stack.front() && nav->topViewController().get() == this) {
    nav->popViewController(true);
  }
  return false;
}

void BaseViewController::messageBox(const std::string& text) { messageBox(text, nullptr); }

// The text is passed through LocalizedText like the title, so callers may give a key. The handler
// may be empty.
void BaseViewController::messageBox(const std::string& text, std::function<void()> handler) {
  auto alert = AlertController::Create(LocalizedText("AlertViewTitleInfo"), LocalizedText(text));
  alert->addAction({LocalizedText("iknow"), AlertActionStyle::Cancel, [handler](const AlertAction&) {
                      if (handler) handler();
                    }});
  std::weak_ptr<AlertController> weak = alert;
  // Entered in both lists: the global one lets an arriving link close the box, the screen's own
  // one lets the destructor withdraw it.
  boxes_->boxes.push_back(weak);
  OpenBoxes().push_back(weak);
  AlertController::Show(alertWindowVC(), alert, true);
}

void BaseViewController::ApplicationOpenedURL() {
  // The list is taken over and cleared before any box closes, so a box opened during a dismissal
  // goes into the fresh list and does not disturb this loop.
  auto open = OpenBoxes();
  OpenBoxes().clear();
  for (auto& w : open) {
    auto box = w.lock();
    // A box the user has already closed has no presenter and is left alone.
    if (box && box->presentingViewController()) box->dismissViewController(true);
  }
}

void BaseViewController::showTip(const std::string& text) { showTip(text, 1.4); }

void BaseViewController::showTip(const std::string& text, double afterDelaySeconds) {
  // The text stands as the title and no button is added, so the delayed post below is what takes
  // the tip away.
  auto alert = AlertController::Create(LocalizedText(text), "");
  AlertController::Show(alertWindowVC(), alert, true);
  std::weak_ptr<AlertController> weak = alert;
  // Seconds become whole milliseconds, so the default 1.4 waits 1400. The delay must not be
  // negative, as the loop takes an unsigned number.
  platform::MainLoop::Main().PostDelayed(static_cast<uint32_t>(afterDelaySeconds * 1000), [weak] {
    if (auto a = weak.lock(); a && a->presentingViewController()) a->dismissViewController(true);
  });
}

void BaseViewController::presentViewController(const std::shared_ptr<ViewController>& vc,
                                               const platform::ui::PresentOptions& options, bool animated,
                                               std::function<void()> completion) {
  // If something is already presented, it is dismissed first and the new controller follows from
  // the completion of that dismissal.
  if (presentedViewController()) {
    std::weak_ptr<ViewController> weak = shared_from_this();
    dismissViewController(true, [weak, vc, options, animated, completion = std::move(completion)]() mutable {
      // Names the base version so that the check above is not run again. If this screen is gone by
      // then, nothing is presented and the completion is not called.
      if (auto self = weak.lock()) self->ViewController::presentViewController(vc, options, animated, std::move(completion));
    });
    return;
  }
  ViewController::presentViewController(vc, options, animated, std::move(completion));
}

void BaseViewController::stopAnyLoading() {
  AppAdditions::stopBusyHUD();
  AppAdditions::enterLoadingView().stopLoading();
}

void BaseViewController::configWaterMark() {
  // Without a configurator this does nothing.
  if (auto& configure = WaterMarkSlot()) configure(*this);
}

void BaseViewController::SetWaterMarkConfigurator(WaterMarkConfigurator configurator) {
  WaterMarkSlot() = std::move(configurator);
}

std::shared_ptr<BaseViewController> BaseViewController::topVC() { return TopSlot(); }

void BaseViewController::ClearTopVC() { TopSlot().reset(); }

NavigationController* BaseViewController::getCurrentNavigationController() {
  auto root = AppAdditions::windowRoot();
  if (auto* nav = dynamic_cast<NavigationController*>(root.get())) return nav;
  if (auto* tabs = dynamic_cast<TabBarController*>(root.get())) {
    // A selected tab that is not a navigation controller gives null, so callers have to check the
    // result. The pointer does not own what it points to.
    return dynamic_cast<NavigationController*>(tabs->selectedViewController().get());
  }
  return nullptr;
}

// Walks each stack from its first screen up, and the tabs in their order, and returns the first
// match. Only screens on navigation stacks are tested, not the root or the tabs themselves.
std::shared_ptr<ViewController> BaseViewController::viewControllerInstanceWhere(
    const std::function<bool(const ViewController&)>& test) {
  auto root = AppAdditions::windowRoot();
  auto search = [&](const std::vector<std::shared_ptr<ViewController>>& stack) -> std::shared_ptr<ViewController> {
    for (auto& vc : stack) {
      if (vc && test(*vc)) return vc;
    }
    return nullptr;
  };
  if (auto* nav = dynamic_cast<NavigationController*>(root.get())) return search(nav->viewControllers());
  if (auto* tabs = dynamic_cast<TabBarController*>(root.get())) {
    for (auto& child : tabs->viewControllers()) {
      if (auto* nav = dynamic_cast<NavigationController*>(child.get())) {
        if (auto found = search(nav->viewControllers())) return found;
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// BoundViewController

void BoundViewController::bindViewModel() {
  if (!viewModel()) return;
  // The screen holds these bindings, so capturing a strong pointer to it would make a cycle that
  // keeps the screen alive.
  std::weak_ptr<ViewController> weak = shared_from_this();
  bindings() += viewModel()->errors().DeliverOnMainThread().Subscribe([weak](const Error& error) {
    auto self = std::dynamic_pointer_cast<BoundViewController>(weak.lock());
    if (!self) return;
    // The busy display ends before the error is looked at, so even an error that is not shown
    // stops it.
    AppAdditions::stopBusyHUD();
    switch (PresentationFor(error)) {
      case ErrorPresentation::NotShown:
        break;
      case ErrorPresentation::MessageBox:
        self->messageBox(error.description);
        break;
      case ErrorPresentation::TextOverlay:
        // The description goes out as it stands here, while messageBox and showTip look it up as a
        // key first.
        AppAdditions::showHUDAddTo(nullptr, error.description);
        break;
      case ErrorPresentation::Tip:
        self->showTip(error.description);
        break;
    }
  });
  // The busy display belongs to the app and not to one screen, so this subscription captures
  // nothing.
  bindings() += viewModel()->executing().DeliverOnMainThread().Subscribe([](const bool& busy) {
    if (busy)
      AppAdditions::showBusyHUD();
    else
      AppAdditions::stopBusyHUD();
  });
}

// ---------------------------------------------------------------------------
// ChildViewController

platform::reactive::Observable<Error> ChildViewController::errors() const {
  // Without a view model the result is a stream that never sends, so a parent can subscribe
  // without a null check.
  return viewModel() ? viewModel()->errors() : platform::reactive::Observable<Error>::Never();
}

void ChildViewController::bindViewModel() {
  if (!viewModel()) return;
  // Only the busy state is bound here; a child's errors are left to whoever subscribes to
  // errors().
  bindings() += viewModel()->executing().DeliverOnMainThread().Subscribe([](const bool& busy) {
    if (busy)
      AppAdditions::showBusyHUD();
    else
      AppAdditions::stopBusyHUD();
  });
}

// ---------------------------------------------------------------------------
// StyledNavigationController

void StyledNavigationController::viewDidLoad() {
  NavigationController::viewDidLoad();
  auto* bar = navigationBar();
  bar->setBarColor(QColor("#ffffff"));
  bar->setTintColor(QColor("#28282d"));
  bar->setTitleStyle(QColor("#28282d"), platform::ui::FontPx("Helvetica", 18));
  bar->setShadow(QColor("#dddee1"), 0.25);
}

void StyledNavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  // A null screen, or one already on the stack, is ignored, so a repeated push cannot put the same
  // screen there twice.
  if (!vc) return;
  const auto& stack = viewControllers();
  if (std::find(stack.begin(), stack.end(), vc) != stack.end()) return;
  // Checked before the push, so the first screen keeps the bottom bar and each later one hides it.
  if (!stack.empty()) vc->setHidesBottomBarWhenPushed(true);
  NavigationController::pushViewController(vc, animated);
}

}  // namespace shell::views
