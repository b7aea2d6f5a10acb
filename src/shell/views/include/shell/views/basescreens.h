#pragma once
// The base screens every screen derives from: BaseViewController (the look
// of the bars, the message box and tip, the class-wide lookups of the
// current navigation controller and of screens on the stacks),
// BoundViewController (a screen bound to a view model, showing its errors
// and busy state), ChildViewController (a bound screen embedded in
// another), and StyledNavigationController (the app's navigation
// controller). View models report errors built by DefaultError.
#include <functional>
#include <memory>
#include <string>

#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/ui/viewcontroller.h"

namespace shell::views {

using platform::reactive::Error;

// The view-model errors' domain and the key of their message type.
inline constexpr char kDefaultErrorDomain[] = "QvDefaultErrorDomain";
inline constexpr char kMessageTypeKey[] = "QvViewControllerMessageTypeKey";

// An error with a text to show and how to show it (0 message box, 2
// transient text overlay, any other value a tip).
Error DefaultError(const std::string& description, unsigned messageType);
// An error that is not shown (only the busy overlay is hidden).
Error DefaultErrorWithoutDescription();

// How a screen shows an error.
enum class ErrorPresentation { NotShown, MessageBox, Tip, TextOverlay };
ErrorPresentation PresentationFor(const Error& error);

// What a bound screen needs of its view model: the errors to show, the
// busy state, and the appearance signals it sends.
class ScreenModel {
 public:
  virtual ~ScreenModel() = default;
  virtual platform::reactive::Observable<Error> errors() = 0;
  virtual platform::reactive::Observable<bool> executing() = 0;
  virtual void sendWillAppear() = 0;
  virtual void sendWillDisappear() = 0;
  virtual void sendDidAppear() = 0;
};

// The localised text of a key (the key itself when it has none); the app's
// strings by default, replaceable (tests, and the strings table once the
// window program sets it).
using TextLookup = std::function<std::string(const std::string& key)>;
void SetTextLookup(TextLookup lookup);
std::string LocalizedText(const std::string& key);

class BaseViewController : public platform::ui::ViewController {
 public:
  BaseViewController();
  ~BaseViewController() override;

  bool shouldStatusbarHidden = false;
  bool popGestureEnabled = true;
  bool shouldNavigationBarHidden = false;
  bool shouldBarLineHidden = true;

  // The controller alerts are presented from (AppAdditions::alertWindowVC).
  platform::ui::ViewController* alertWindowVC() const;

  void messageBox(const std::string& text);
  void messageBox(const std::string& text, std::function<void()> handler);
  void showTip(const std::string& text);
  void showTip(const std::string& text, double afterDelaySeconds);

  using platform::ui::ViewController::presentViewController;
  // A screen that already presents one dismisses it (animated) first and
  // presents the new one when that finished.
  void presentViewController(const std::shared_ptr<platform::ui::ViewController>& vc,
                             const platform::ui::PresentOptions& options, bool animated,
                             std::function<void()> completion = {}) override;

  // The back gesture's delegate while this screen is on top: never lets the
  // gesture follow the finger; pops this screen at once when it is the top
  // of a stack of more than one whose visible screen is not the root.
  bool gestureShouldBegin();

  // Hides the busy overlay and the enter-meeting loading view.
  void stopAnyLoading();
  // Adds the room watermark (the watermark view's own configurator).
  void configWaterMark();
  using WaterMarkConfigurator = std::function<void(BaseViewController&)>;
  static void SetWaterMarkConfigurator(WaterMarkConfigurator configurator);

  // The last base screen whose viewWillAppear ran (kept, even when popped).
  static std::shared_ptr<BaseViewController> topVC();
  // Forgets topVC (the program does it before the application goes).
  static void ClearTopVC();
  // The app delegate's window's root when it is a navigation controller;
  // the selected controller when the root is a tab container; else none.
  static platform::ui::NavigationController* getCurrentNavigationController();
  // The first controller of the stacks that passes the test (the root's
  // stack, or each tab's stack bottom to top, tabs in order).
  static std::shared_ptr<platform::ui::ViewController> viewControllerInstanceWhere(
      const std::function<bool(const platform::ui::ViewController&)>& test);
  template <typename T>
  static std::shared_ptr<T> viewControllerInstanceForClass() {
    return std::dynamic_pointer_cast<T>(viewControllerInstanceWhere(
        [](const platform::ui::ViewController& vc) { return dynamic_cast<const T*>(&vc) != nullptr; }));
  }

  // An app link opened the app: the open message boxes close (the app
  // delegate's URL entry points call it).
  static void ApplicationOpenedURL();

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  struct MessageBoxes;
  std::shared_ptr<MessageBoxes> boxes_;
};

// What a screen bound to a view model adds to its base controller: the
// model, the subscriptions that end with the screen, the binding step after
// the view has loaded and the appearance steps told to the model.
template <class Base>
class ModelBoundScreen : public Base {
 public:
  ModelBoundScreen() = default;
  explicit ModelBoundScreen(std::shared_ptr<ScreenModel> viewModel) : viewModel_(std::move(viewModel)) {}
  const std::shared_ptr<ScreenModel>& viewModel() const { return viewModel_; }
  void setViewModel(std::shared_ptr<ScreenModel> viewModel) { viewModel_ = std::move(viewModel); }

  // Where subclasses bind their views; they call the base first.
  virtual void bindViewModel() = 0;

 protected:
  void viewDidLoadFinished() override { bindViewModel(); }
  void viewWillAppear(bool animated) override {
    Base::viewWillAppear(animated);
    if (viewModel_) viewModel_->sendWillAppear();
  }
  void viewWillDisappear(bool animated) override {
    Base::viewWillDisappear(animated);
    if (viewModel_) viewModel_->sendWillDisappear();
  }
  void viewDidAppear(bool animated) override {
    Base::viewDidAppear(animated);
    if (viewModel_) viewModel_->sendDidAppear();
  }
  // Subscriptions that end with the screen.
  platform::reactive::CompositeDisposable& bindings() { return bindings_; }

 private:
  std::shared_ptr<ScreenModel> viewModel_;
  platform::reactive::CompositeDisposable bindings_;
};

class BoundViewController : public ModelBoundScreen<BaseViewController> {
 public:
  using ModelBoundScreen::ModelBoundScreen;
  // Shows the model's errors by their message type and its busy state.
  void bindViewModel() override;
};

class ChildViewController : public ModelBoundScreen<platform::ui::ViewController> {
 public:
  using ModelBoundScreen::ModelBoundScreen;
  // The view model's errors, for the embedding screen to show.
  platform::reactive::Observable<Error> errors() const;
  // Shows the model's busy state.
  void bindViewModel() override;
};

// The app's navigation controller: white bar, "28282d" tint and title in
// 18 px, a 0.25 px "DDDEE1" bottom line; a screen already on the stack is
// not pushed again, and screens pushed over the root hide the tab bar.
class StyledNavigationController : public platform::ui::NavigationController {
 public:
  StyledNavigationController() = default;
  explicit StyledNavigationController(const std::shared_ptr<platform::ui::ViewController>& root)
      : NavigationController(root) {}
  void pushViewController(const std::shared_ptr<platform::ui::ViewController>& vc, bool animated) override;

 protected:
  void viewDidLoad() override;
};

}  // namespace shell::views
