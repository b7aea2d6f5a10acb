/*
 * Maps path strings such as "/push/SignInViewModel" to navigation actions. A path is split at
 * slashes and compared with the route patterns in the order they were added; ":name" parts become
 * parameters for the handler. The handlers turn a view model name into a controller through a
 * fixed name table and the registered factories, then pass it to the navigator. registerRoutes has
 * to run before open can find the built-in routes, and a handler returns false when the navigator,
 * a factory or a target is lacking.
 */
#include "shell/router.h"

#include <utility>

#include "shell/viewmodel.h"

namespace shell {

namespace {

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Empty pieces are dropped, so "/push//A/" and "push/A" both give push, A.
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hexadecimal digits
// stays as it is.
std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool MatchParts(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                Router::Parameters& out) {
  if (pattern.size() != path.size()) return false;
  // Collected apart from out, so a pattern that fails halfway leaves the caller's parameters
  // untouched.
  Router::Parameters params;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A lone ":" is an ordinary literal. Captured parts are decoded here, after the split, so
    // "%2F" yields a slash inside one parameter; literal parts are compared undecoded.
    if (pattern[i].size() > 1 && pattern[i][0] == ':')
      params[pattern[i].substr(1)] = PercentDecode(path[i]);
    else if (pattern[i] != path[i])
      return false;
  }
  out = std::move(params);
  return true;
}

}  // namespace

namespace routes {
std::string PushEditRoomInfo(const std::string& roomId) {
  // Fits the storyboard route below with roomId as its data. The id is inserted as is, so it must
  // not contain a raw '/', '?' or '#'. An empty id leaves a trailing slash, which splitting drops,
  // and the route then runs without data.
  return "/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/" + roomId;
}
}  // namespace routes

void ControllerFactories::registerController(const std::string& controllerClassName, Make make) {
  // Registering the same name again replaces the earlier maker.
  controllers_[controllerClassName] = std::move(make);
}

void ControllerFactories::registerScene(const std::string& storyboard, const std::string& identifier, Make make) {
  scenes_[{storyboard, identifier}] = std::move(make);
}

ControllerFactories::Make ControllerFactories::maker(const std::string& controllerClassName) const {
  auto it = controllers_.find(controllerClassName);
  return it == controllers_.end() ? Make() : it->second;
}

ControllerPtr ControllerFactories::make(const std::string& controllerClassName,
                                        std::shared_ptr<ViewModel> viewModel) const {
  auto it = controllers_.find(controllerClassName);
  // An unknown name and an empty maker are treated alike, so an empty function is never called.
  if (it == controllers_.end() || !it->second) return nullptr;
  return it->second(std::move(viewModel));
}

ControllerPtr ControllerFactories::makeScene(const std::string& storyboard, const std::string& identifier,
                                             std::shared_ptr<ViewModel> viewModel) const {
  auto it = scenes_.find({storyboard, identifier});
  if (it == scenes_.end() || !it->second) return nullptr;
  return it->second(std::move(viewModel));
}

Router& Router::instance() {
  static Router router;
  return router;
}

std::map<std::string, std::string> Router::viewModelViewMappings() {
  // The right-hand names must equal those given to registerController, and /popTo passes them to
  // the navigator's search as well. A view model absent from this table cannot be shown by name
  // alone.
  return {
      {"LoginRootViewModel", "LoginRootViewController"},
      {"SignInViewModel", "SignInViewController"},
      {"JoinMeetingViewModel", "JoinMeetingViewController"},
      {"SettingsViewModel", "SettingsViewController"},
      {"LoginSuccessViewModel", "LoginSuccessViewController"},
      {"EditRoomInfoViewModel", "EditRoomInfoViewController"},
      {"RoomListViewModel", "RoomListViewController"},
      {"MeetingMainViewModel", "MeetingMainViewController"},
      {"DocumentViewModel", "DocumentViewController"},
      {"ChatViewModel", "ChatViewController"},
      {"ParticipantViewModel", "ParticipantViewController"},
      {"MoreTableViewModel", "MoreTableViewController"},
  };
}

bool Router::Match(const std::string& pattern, const std::string& path, Parameters& out) {
  // The query and fragment are cut off before matching and do not reach the handler.
  std::string bare = path.substr(0, path.find_first_of("?#"));
  const auto pathParts = SplitPath(bare);
  // An optional tail "(…)" matches with and without it.
  const size_t open = pattern.find('(');
  if (open != std::string::npos) {
    const size_t close = pattern.find(')', open);
    const std::string head = pattern.substr(0, open);
    const std::string tail = close == std::string::npos ? pattern.substr(open + 1) : pattern.substr(open + 1, close - open - 1);
    // The short form is tried first. For "/push/:storybard/:identifier/:viewModel(/:data)" a path
    // of four parts matches here; one of five fails on the count and matches below with data
    // filled in.
    if (MatchParts(SplitPath(head), pathParts, out)) return true;
    auto full = SplitPath(head);
    for (auto& p : SplitPath(tail)) full.push_back(p);
    return MatchParts(full, pathParts, out);
  }
  return MatchParts(SplitPath(pattern), pathParts, out);
}

void Router::addRoute(const std::string& pattern, Handler handler) {
  // Order of registration is order of matching. Empty handlers are dropped here because open calls
  // each handler without testing it.
  if (handler) routes_.push_back({pattern, std::move(handler)});
}

void Router::removeAllRoutes() {
  routes_.clear();
  // Without this reset a later registerRoutes would return at once and leave the table empty.
  registered_ = false;
}

bool Router::open(const std::string& path) {
  // A copy: a handler may add routes.
  const auto routes = routes_;
  for (const auto& route : routes) {
    Parameters params;
    if (!Match(route.pattern, path, params)) continue;
    // A handler that returns false has declined the path, and the search goes on with later
    // routes.
    if (route.handler(params)) return true;
  }
  return false;
}

ControllerPtr Router::viewControllerForViewModel(const std::shared_ptr<ViewModel>& viewModel) const {
  if (!viewModel || !factories_) return nullptr;
  const auto mappings = viewModelViewMappings();
  // Looked up by the class name the object reports, so that name must be a key of the mapping
  // table.
  auto it = mappings.find(viewModel->className());
  if (it == mappings.end()) return nullptr;
  return factories_->make(it->second, viewModel);
}

ControllerPtr Router::buildController(const std::string& name) const {
  if (!factories_) return nullptr;
  // A registered view model is created and handed to its controller. If that fails, nullptr is
  // final; the path below is only for names not registered, whose controller is made without a
  // view model.
  if (ViewModel::IsRegistered(name)) return viewControllerForViewModel(ViewModel::Make(name));
  const auto mappings = viewModelViewMappings();
  auto it = mappings.find(name);
  if (it == mappings.end()) return nullptr;
  return factories_->make(it->second, nullptr);
}

void Router::registerRoutes() {
  if (registered_) return;
  // Guards against adding each route twice on a repeated call.
  registered_ = true;
  // Gives an empty string for an absent parameter, such as data when the optional tail was not
  // used. Handlers capture it by copy because this local is gone when they run.
  auto param = [](const Parameters& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
  };

  addRoute("/push/:viewModel", [this, param](const Parameters& p) {
    if (!navigator_) return false;
    auto controller = buildController(param(p, "viewModel"));
    if (!controller) return false;
    navigator_->push(std::move(controller), true);
    return true;
  });

  // The spelling "storybard" has to be the same here and in the lookup below, since it is the
  // parameter's key.
  addRoute("/push/:storybard/:identifier/:viewModel(/:data)", [this, param](const Parameters& p) {
    if (!navigator_ || !factories_) return false;
    auto viewModel = ViewModel::Make(param(p, "viewModel"));
    const std::string data = param(p, "data");
    // Data is set before the controller receives the view model, so the controller does not see it
    // without its data.
    if (viewModel && !data.empty()) viewModel->setData(data);
    auto controller = factories_->makeScene(param(p, "storybard"), param(p, "identifier"));
    if (!controller) return false;
    // Done before the push, so the controller already has its view model when navigation starts.
    // An unknown view model name does not stop the push.
    controller->setViewModel(std::move(viewModel));
    navigator_->push(std::move(controller), true);
    return true;
  });

  addRoute("/popTo/:viewModel", [this, param](const Parameters& p) {
    if (!navigator_) return false;
    const auto mappings = viewModelViewMappings();
    auto it = mappings.find(param(p, "viewModel"));
    if (it == mappings.end()) return false;
    // The view model name is translated to a controller class name, since the navigator searches
    // by controller. If none is found, nothing is popped.
    auto found = navigator_->findController(it->second);
    if (!found) return false;
    navigator_->popTo(found, true);
    return true;
  });

  addRoute("/pop", [this](const Parameters&) {
    if (!navigator_) return false;
    navigator_->pop(true);
    return true;
  });

  addRoute("/popToRoot", [this](const Parameters&) {
    if (!navigator_) return false;
    navigator_->popToRoot(true);
    return true;
  });

  addRoute("/present/:viewModel", [this, param](const Parameters& p) {
    if (!navigator_) return false;
    auto controller = buildController(param(p, "viewModel"));
    if (!controller) return false;
    navigator_->presentInPlainNavigation(std::move(controller), true);
    return true;
  });

  addRoute("/dismiss", [this](const Parameters&) {
    if (!navigator_) return false;
    navigator_->dismissFromRootNavigation(true);
    navigator_->dismissFromCurrentNavigation(true);
    return true;
  });
}

}  // namespace shell
