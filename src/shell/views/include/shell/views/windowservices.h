#pragma once
// The window's side of the shell core's interfaces: the routes' navigator
// over the window's navigation controllers, the global methods' alert
// presenter, link opener and clipboard, and the view model as a bound
// screen sees it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/globalmethods.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"

namespace platform::ui {
class AlertController;
}

namespace shell::views {

// A view model's subjects as a bound screen uses them.
std::shared_ptr<ScreenModel> ScreenModelOf(std::shared_ptr<shell::ViewModel> viewModel);
// The view model behind a ScreenModelOf (none for other models).
std::shared_ptr<shell::ViewModel> ViewModelOf(const std::shared_ptr<ScreenModel>& model);

// A bound screen that routes can make: it names its class and takes its
// view model from the route.
class RoutableScreen : public BoundViewController, public shell::RoutableController {
 public:
  explicit RoutableScreen(std::string className, std::shared_ptr<shell::ViewModel> viewModel = nullptr);
  std::string controllerClassName() const override { return className_; }
  void setViewModel(std::shared_ptr<shell::ViewModel> viewModel) override;
  std::shared_ptr<shell::ViewModel> shellViewModel() const { return ViewModelOf(viewModel()); }

 private:
  std::string className_;
};

// Routes act on the window's current navigation controller. Controllers
// the routes hand over must be view controllers (RoutableScreen or any
// view controller that is also a RoutableController).
class WindowNavigator : public shell::Navigator {
 public:
  std::vector<shell::ControllerPtr> controllers() override;
  void push(shell::ControllerPtr controller, bool animated) override;
  void pop(bool animated) override;
  void popTo(const shell::ControllerPtr& controller, bool animated) override;
  void popToRoot(bool animated) override;
  void presentInPlainNavigation(shell::ControllerPtr controller, bool animated) override;
  bool dismissFromRootNavigation(bool animated) override;
  void dismissFromCurrentNavigation(bool animated) override;
  shell::ControllerPtr findController(const std::string& controllerClassName) override;
};

// Alerts of the global methods, presented from the window's alert
// controller.
class WindowAlertPresenter : public shell::AlertPresenter {
 public:
  uint64_t presentAlert(shell::AlertContent alert) override;
  void dismissAlert(uint64_t id) override;
  void makeWindowKeyAndVisible() override;
  // The alert shown under an id (none once it closed).
  std::shared_ptr<platform::ui::AlertController> shownAlert(uint64_t id) const;

 private:
  uint64_t lastId_ = 0;
  std::map<uint64_t, std::weak_ptr<platform::ui::AlertController>> shown_;
};

// Links go to the desktop's handlers (QDesktopServices; no shell).
class DesktopLinkOpener : public shell::LinkOpener {
 public:
  // A valid absolute URL.
  bool canOpen(const std::string& url) override;
  void open(const std::string& url) override;
};

class DesktopClipboard : public shell::Clipboard {
 public:
  void setText(const std::string& text) override;
};

}  // namespace shell::views
