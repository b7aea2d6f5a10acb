#pragma once
// Routes between screens. Screens and view models never make each other's
// controllers: they ask the router to open a path such as
// "/push/MeetingMainViewModel"; the route handlers registered at launch turn
// the path into a view model, find its controller class in one mapping
// table, make the controller through the controller registry and push,
// present or pop on the navigation controller that is current at that
// moment. The window's side (navigation stacks, controllers) is reached
// through Navigator and ControllerFactories, which the widget layer
// implements. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shell {

class ViewModel;

// A screen's controller as routes see it: its class name and, for a bound
// screen, its view model.
class RoutableController {
 public:
  virtual ~RoutableController() = default;
  virtual std::string controllerClassName() const = 0;
  // Gives a controller made from a scene its view model.
  virtual void setViewModel(std::shared_ptr<ViewModel> viewModel) = 0;
};

using ControllerPtr = std::shared_ptr<RoutableController>;

// The navigation the routes act on.
class Navigator {
 public:
  virtual ~Navigator() = default;
  // The current navigation controller's stack, bottom first: the window's
  // root when that is a navigation controller, else the selected tab's
  // (empty when there is none).
  virtual std::vector<ControllerPtr> controllers() = 0;
  // Pushes onto the current navigation controller (whose own rules apply:
  // a controller already on its stack is not pushed again).
  virtual void push(ControllerPtr controller, bool animated) = 0;
  virtual void pop(bool animated) = 0;
  // Pops the current navigation controller back to that controller.
  virtual void popTo(const ControllerPtr& controller, bool animated) = 0;
  virtual void popToRoot(bool animated) = 0;
  // Wraps the controller as root of a new plain navigation controller and
  // has the current navigation controller's visible controller present it.
  virtual void presentInPlainNavigation(ControllerPtr controller, bool animated) = 0;
  // The visible controller of the window's root navigation controller
  // dismisses what it presents; false (nothing done) when the root is no
  // navigation controller.
  virtual bool dismissFromRootNavigation(bool animated) = 0;
  // The visible controller of the current navigation controller dismisses
  // what it presents.
  virtual void dismissFromCurrentNavigation(bool animated) = 0;
  // The first controller of that class in the root's navigation stack or in
  // the tabs' stacks in tab order; none when there is none.
  virtual ControllerPtr findController(const std::string& controllerClassName) = 0;
};

// Makes controllers by class name, with or without a view model, and from
// scenes (a storyboard name and an identifier; an empty identifier names
// the storyboard's initial scene). Filled by the widget layer at start-up.
class ControllerFactories {
 public:
  using Make = std::function<ControllerPtr(std::shared_ptr<ViewModel>)>;

  // Replaces an earlier registration of the same name.
  void registerController(const std::string& controllerClassName, Make make);
  void registerScene(const std::string& storyboard, const std::string& identifier, Make make);
  // None for a name that is not registered or a factory that made none.
  ControllerPtr make(const std::string& controllerClassName, std::shared_ptr<ViewModel> viewModel) const;
  // A scene made with a view model hands it to the scene's factory (a
  // screen bound to it from the start).
  ControllerPtr makeScene(const std::string& storyboard, const std::string& identifier,
                          std::shared_ptr<ViewModel> viewModel = nullptr) const;
  // The factory registered under the name (an empty one when none is), so
  // that a later registration can wrap it.
  Make maker(const std::string& controllerClassName) const;

 private:
  std::map<std::string, Make> controllers_;
  std::map<std::pair<std::string, std::string>, Make> scenes_;
};

// Route paths the screens open.
namespace routes {
inline constexpr char kPushSignIn[] = "/push/SignInViewModel";
inline constexpr char kPushJoinMeeting[] = "/push/JoinMeetingViewModel";
inline constexpr char kPushSettings[] = "/push/SettingsViewModel";
inline constexpr char kPushMeetingMain[] = "/push/MeetingMainViewModel";
inline constexpr char kPopToMeetingMain[] = "/popTo/MeetingMainViewModel";
inline constexpr char kPopToJoinMeeting[] = "/popTo/JoinMeetingViewModel";
inline constexpr char kPopToRoot[] = "/popToRoot";
inline constexpr char kPop[] = "/pop";
inline constexpr char kDismiss[] = "/dismiss";
// The edit-room form with a room id as the view model's data.
std::string PushEditRoomInfo(const std::string& roomId);
}  // namespace routes

class Router {
 public:
  using Parameters = std::map<std::string, std::string>;
  using Handler = std::function<bool(const Parameters&)>;

  // The shared router.
  static Router& instance();

  // Where the route handlers act; both must outlive the routes' use.
  // Without a navigator every route answers false.
  void setNavigator(Navigator* navigator) { navigator_ = navigator; }
  void setControllerFactories(ControllerFactories* factories) { factories_ = factories; }

  // Adds the seven routes to the route table, in order; once per process
  // (a second call adds nothing).
  void registerRoutes();

  // Opens a path: tries the routes whose pattern matches, in the order
  // added, until a handler answers true; answers whether one did. A path
  // may carry a query ("?…") or fragment ("#…"), which is not matched;
  // parameter values are percent-decoded.
  bool open(const std::string& path);
  // Adds a route: a pattern of "/"-separated parts, ":name" parts taking
  // one part of the path, an optional tail "(/:name…)".
  void addRoute(const std::string& pattern, Handler handler);
  // Drops every route (tests).
  void removeAllRoutes();

  // The controller for a view model: the class mapped to the view model's
  // class name, made with the view model; none without a mapping or a
  // factory.
  ControllerPtr viewControllerForViewModel(const std::shared_ptr<ViewModel>& viewModel) const;
  // View-model name to controller class name; a new copy each call.
  static std::map<std::string, std::string> viewModelViewMappings();

  // Splits a path against a pattern; answers whether it matches, with the
  // named parameters (exposed for tests).
  static bool Match(const std::string& pattern, const std::string& path, Parameters& out);

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };
  ControllerPtr buildController(const std::string& name) const;

  std::vector<Route> routes_;
  bool registered_ = false;
  Navigator* navigator_ = nullptr;
  ControllerFactories* factories_ = nullptr;
};

}  // namespace shell
