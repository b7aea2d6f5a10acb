// Routes through a recording navigator: what each route builds, where it
// pushes, presents or pops, and what it answers.
#include "shell/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/viewmodel.h"

namespace {

using shell::ControllerFactories;
using shell::ControllerPtr;
using shell::Router;
using shell::ViewModel;

// Plays any view controller the router can build: it reports the class name it was given and keeps
// its view model. viewModelsGiven counts calls of setViewModel() alone; a view model passed to the
// constructor does not raise it.
class RouterTestController : public shell::RoutableController {
 public:
  // In vm(std::move(vm)) the outer name is the member and the inner one the parameter.
  RouterTestController(std::string cls, std::shared_ptr<ViewModel> vm) : cls_(std::move(cls)), vm(std::move(vm)) {}
  std::string controllerClassName() const override { return cls_; }
  void setViewModel(std::shared_ptr<ViewModel> v) override {
    vm = std::move(v);
    ++viewModelsGiven;
  }
  std::string cls_;
  std::shared_ptr<ViewModel> vm;
  int viewModelsGiven = 0;
};

// Stacks of a window whose root is one navigation controller or tabs of
// them; records each call.
class RouterRecordingNavigator : public shell::Navigator {
 public:
  // One inner list per tab, root first. It starts with a single empty stack, because SetUp() puts
  // the root controller into index 0.
  std::vector<std::vector<ControllerPtr>> stacks{{}};
  size_t selected = 0;
  // Set to false, it makes dismissFromRootNavigation() answer false and record nothing.
  bool rootIsNavigation = true;
  std::vector<std::string> calls;
  std::vector<ControllerPtr> presented;

  std::vector<ControllerPtr> controllers() override { return stacks[selected]; }
  void push(ControllerPtr c, bool animated) override {
    // Recorded before the duplicate check and before the pointer is moved away: calls tells what
    // was asked for, stacks what came of it.
    calls.push_back(std::string("push ") + c->controllerClassName() + (animated ? " animated" : ""));
    auto& s = stacks[selected];
    // The app's navigation controller never pushes a controller twice.
    if (std::find(s.begin(), s.end(), c) == s.end()) s.push_back(std::move(c));
  }
  void pop(bool) override {
    calls.push_back("pop");
    // The root stays, as in a real navigation stack, though the call is recorded either way.
    if (stacks[selected].size() > 1) stacks[selected].pop_back();
  }
  void popTo(const ControllerPtr& c, bool) override {
    calls.push_back("popTo " + c->controllerClassName());
    auto& s = stacks[selected];
    auto it = std::find(s.begin(), s.end(), c);
    // Erases what lies above the found controller and keeps the controller itself.
    if (it != s.end()) s.erase(it + 1, s.end());
  }
  void popToRoot(bool) override {
    calls.push_back("popToRoot");
    // The size check also keeps an empty stack empty, since resize(1) would add a null pointer to
    // it.
    if (stacks[selected].size() > 1) stacks[selected].resize(1);
  }
  void presentInPlainNavigation(ControllerPtr c, bool animated) override {
    calls.push_back(std::string("present ") + c->controllerClassName() + (animated ? " animated" : ""));
    // Kept apart from the stacks, because presenting does not change them.
    presented.push_back(std::move(c));
  }
  bool dismissFromRootNavigation(bool) override {
    if (!rootIsNavigation) return false;
    calls.push_back("dismiss root");
    return true;
  }
  void dismissFromCurrentNavigation(bool) override { calls.push_back("dismiss current"); }
  ControllerPtr findController(const std::string& cls) override {
    // Searches the tabs in order, whichever is selected, and each stack from the root upwards. Of
    // two controllers with the same class name it returns the first one met, which within a stack
    // is the lower one.
    for (auto& s : stacks)
      for (auto& c : s)
        if (c->controllerClassName() == cls) return c;
    return nullptr;
  }
};

class RouterTestMainViewModel : public ViewModel {
 public:
  // Leaves a mark, so that a test can tell whether the router called initialize() after making the
  // view model.
  void initialize() override { initialized = true; }
  bool initialized = false;
};
class RouterTestSignInViewModel : public ViewModel {};
class RouterTestEditRoomViewModel : public ViewModel {};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test classes under the names used by the routes. Three names get a class; other names of the
    // mapping table have none here, which gives the case of a controller without a view model.
    ViewModel::Register<RouterTestMainViewModel>("MeetingMainViewModel");
    ViewModel::Register<RouterTestSignInViewModel>("SignInViewModel");
    ViewModel::Register<RouterTestEditRoomViewModel>("EditRoomInfoViewModel");
    for (auto& [vm, cls] : Router::viewModelViewMappings()) {
      // A copy for the factory, which outlives both this loop and the temporary table that cls
      // refers to.
      const std::string name = cls;
      factories.registerController(name, [name](std::shared_ptr<ViewModel> v) {
        return std::make_shared<RouterTestController>(name, std::move(v));
      });
    }
    // A scene is found by two names, and the controller's class name differs from the second:
    // "EditRoomInfoVC" makes an "EditRoomInfoViewController".
    factories.registerScene("RoomList", "EditRoomInfoVC", [](std::shared_ptr<ViewModel> v) {
      return std::make_shared<RouterTestController>("EditRoomInfoViewController", std::move(v));
    });
    router.setNavigator(&nav);
    router.setControllerFactories(&factories);
    router.registerRoutes();
    // The root of the first stack. The stack sizes in the tests count it, so one push gives 2.
    nav.stacks[0].push_back(std::make_shared<RouterTestController>("LoginRootViewController", nullptr));
  }
  // The cast holds because the tests put no other controller type into the stacks. The root that
  // SetUp() adds keeps back() from meeting an empty stack.
  RouterTestController* Top() { return static_cast<RouterTestController*>(nav.stacks[nav.selected].back().get()); }

  // The router gets plain pointers to the navigator and the factories, so both stand above it and
  // are destroyed after it.
  RouterRecordingNavigator nav;
  ControllerFactories factories;
  Router router;
};

TEST_F(RouterTest, TheMappingTableHasTwelvePairsAndIsANewCopyEachCall) {
  auto m = Router::viewModelViewMappings();
  EXPECT_EQ(m.size(), 12u);
  // operator[] would insert an empty text for a missing name, so the size is checked before this
  // line.
  EXPECT_EQ(m["MeetingMainViewModel"], "MeetingMainViewController");
  m.clear();
  EXPECT_EQ(Router::viewModelViewMappings().size(), 12u);
}

// A view-model class is made, initialised and handed to its controller; a
// table name without a class gives a controller without a view model.
TEST_F(RouterTest, PushBuildsTheControllerWithOrWithoutAViewModel) {
  ASSERT_TRUE(router.open(shell::routes::kPushMeetingMain));
  ASSERT_EQ(Top()->controllerClassName(), "MeetingMainViewController");
  // The checked cast gives null if the router made another view model class or none, so it proves
  // that the registered one was used.
  auto vm = std::dynamic_pointer_cast<RouterTestMainViewModel>(Top()->vm);
  ASSERT_NE(vm, nullptr);
  EXPECT_TRUE(vm->initialized);
  EXPECT_EQ(nav.calls.back(), "push MeetingMainViewController animated");

  ASSERT_TRUE(router.open(shell::routes::kPushSettings));
  EXPECT_EQ(Top()->controllerClassName(), "SettingsViewController");
  EXPECT_EQ(Top()->vm, nullptr);
  // The root and the two pushed controllers.
  EXPECT_EQ(nav.stacks[0].size(), 3u);
}

TEST_F(RouterTest, PushOfANameNeitherClassNorInTheTableAnswersNoAndDoesNothing) {
  EXPECT_FALSE(router.open("/push/NoSuchViewModel"));
  EXPECT_FALSE(router.open("/present/NoSuchViewModel"));
  // Both refusals come before the navigator is asked for anything.
  EXPECT_TRUE(nav.calls.empty());
}

// A second room controller is a new object and is pushed normally.
TEST_F(RouterTest, EachPushOfTheRoomMakesANewController) {
  ASSERT_TRUE(router.open(shell::routes::kPushMeetingMain));
  auto first = nav.stacks[0].back();
  ASSERT_TRUE(router.open(shell::routes::kPushMeetingMain));
  // The navigator ignores a controller already in its stack, so a reused one would leave the size
  // at 2; 3 confirms the new object.
  EXPECT_NE(nav.stacks[0].back(), first);
  EXPECT_EQ(nav.stacks[0].size(), 3u);
}

TEST_F(RouterTest, SceneRouteSetsDataOnlyWhenNotEmpty) {
  struct Case {
    std::string path;
    std::string data;
  };
  // A missing tail and a bare trailing slash both leave the data empty. A bracketed text passes
  // through unparsed as one segment, and "a%20b" arrives decoded as "a b".
  const Case cases[] = {
      {shell::routes::PushEditRoomInfo("8800123"), "8800123"},
      {"/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel", ""},
      {"/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/", ""},
      {"/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/(roomId:12,companyId:3)", "(roomId:12,companyId:3)"},
      {"/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/a%20b", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(router.open(c.path));
    EXPECT_EQ(Top()->controllerClassName(), "EditRoomInfoViewController");
    // Each path makes a new controller, so the count is 1 in every round, with or without data.
    EXPECT_EQ(Top()->viewModelsGiven, 1);
    ASSERT_NE(Top()->vm, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<RouterTestEditRoomViewModel>(Top()->vm), nullptr);
    EXPECT_EQ(Top()->vm->data(), c.data);
  }
  // An unknown scene makes no controller.
  EXPECT_FALSE(router.open("/push/Nowhere/NoScene/EditRoomInfoViewModel/1"));
}

TEST_F(RouterTest, PopToFindsTheMappedControllerOrAnswersNoAndChangesNothing) {
  ASSERT_TRUE(router.open(shell::routes::kPushJoinMeeting));
  // Copies the shared pointers, so the comparison below is by object and would notice a controller
  // replaced by an equal one.
  const auto before = nav.stacks;
  const size_t calls = nav.calls.size();
  EXPECT_FALSE(router.open(shell::routes::kPopToMeetingMain));
  EXPECT_EQ(nav.stacks, before);
  EXPECT_EQ(nav.calls.size(), calls);

  ASSERT_TRUE(router.open(shell::routes::kPushMeetingMain));
  ASSERT_TRUE(router.open("/push/ChatViewModel"));
  // The stack is root, join, room, chat; going back to the room removes the chat alone. Going back
  // to join further down then removes the room.
  ASSERT_TRUE(router.open(shell::routes::kPopToMeetingMain));
  EXPECT_EQ(nav.calls.back(), "popTo MeetingMainViewController");
  EXPECT_EQ(Top()->controllerClassName(), "MeetingMainViewController");
  ASSERT_TRUE(router.open(shell::routes::kPopToJoinMeeting));
  EXPECT_EQ(Top()->controllerClassName(), "JoinMeetingViewController");
  EXPECT_FALSE(router.open("/popTo/NotInTheTable"));
}

TEST_F(RouterTest, PopAndPopToRoot) {
  ASSERT_TRUE(router.open(shell::routes::kPushSignIn));
  ASSERT_TRUE(router.open(shell::routes::kPushJoinMeeting));
  ASSERT_TRUE(router.open(shell::routes::kPop));
  EXPECT_EQ(Top()->controllerClassName(), "SignInViewController");
  ASSERT_TRUE(router.open(shell::routes::kPushJoinMeeting));
  // Three controllers are stacked here: root, sign-in and join. One call leaves the root.
  ASSERT_TRUE(router.open(shell::routes::kPopToRoot));
  EXPECT_EQ(nav.stacks[0].size(), 1u);
  EXPECT_EQ(nav.calls.back(), "popToRoot");
}

TEST_F(RouterTest, PresentWrapsTheControllerAndDismissAsksRootThenCurrent) {
  ASSERT_TRUE(router.open("/present/SignInViewModel"));
  ASSERT_EQ(nav.presented.size(), 1u);
  EXPECT_EQ(nav.calls.back(), "present SignInViewController animated");
  EXPECT_NE(static_cast<RouterTestController*>(nav.presented[0].get())->vm, nullptr);
  ASSERT_TRUE(router.open(shell::routes::kDismiss));
  // Both are asked, even though the root has already accepted. Three calls are recorded by now,
  // the present and these two, so end() - 2 stays inside the list.
  EXPECT_EQ(std::vector<std::string>(nav.calls.end() - 2, nav.calls.end()),
            (std::vector<std::string>{"dismiss root", "dismiss current"}));
  // A root that is no navigation controller: only the current one.
  nav.rootIsNavigation = false;
  nav.calls.clear();
  ASSERT_TRUE(router.open(shell::routes::kDismiss));
  EXPECT_EQ(nav.calls, (std::vector<std::string>{"dismiss current"}));
}

TEST_F(RouterTest, WithTabsRoutesActOnTheSelectedTabsStack) {
  // A second tab with its own root. It is added before selected is changed, because the navigator
  // and Top() index the stacks with that number.
  nav.stacks.push_back({std::make_shared<RouterTestController>("RoomListViewController", nullptr)});
  nav.selected = 1;
  ASSERT_TRUE(router.open(shell::routes::kPushSettings));
  EXPECT_EQ(nav.stacks[1].size(), 2u);
  // The first tab keeps its root alone, so the push did not reach it.
  EXPECT_EQ(nav.stacks[0].size(), 1u);
  ASSERT_TRUE(router.open(shell::routes::kPopToRoot));
  EXPECT_EQ(nav.stacks[1].size(), 1u);
}

TEST_F(RouterTest, RoutesAreRegisteredOnceAndNothingRoutesWithoutANavigator) {
  // SetUp() has registered the routes already. A second set of handlers would show up below as two
  // recorded pushes.
  router.registerRoutes();
  ASSERT_TRUE(router.open(shell::routes::kPushSignIn));
  EXPECT_EQ(std::count(nav.calls.begin(), nav.calls.end(), "push SignInViewController animated"), 1);
  Router bare;
  bare.registerRoutes();
  EXPECT_FALSE(bare.open(shell::routes::kPushSignIn));
  // Going back needs no controller factory, so this refusal comes from the missing navigator.
  EXPECT_FALSE(bare.open(shell::routes::kPop));
}

TEST(RouterMatch, PatternsParametersAndTheOptionalTail) {
  // params is compared for matching paths alone; the empty maps beside the failing ones make no
  // claim about what Match() leaves behind.
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    Router::Parameters params;
  };
  // A ":name" takes exactly one segment, and a pattern must cover the whole path, so "/pop" does
  // not accept "/popToRoot". The query and the fragment are cut off first. The bracketed tail may
  // be absent, and then its name is missing from the map rather than empty. In "%41%zz%" the valid
  // escape becomes "A", while the broken ones stay as written.
  const Case cases[] = {
      {"/push/:viewModel", "/push/SignInViewModel", true, {{"viewModel", "SignInViewModel"}}},
      {"/push/:viewModel", "/push/SignInViewModel?x=1#top", true, {{"viewModel", "SignInViewModel"}}},
      {"/push/:viewModel", "/push", false, {}},
      {"/push/:viewModel", "/push/A/B", false, {}},
      {"/pop", "/pop", true, {}},
      {"/pop", "/popToRoot", false, {}},
      {"/push/:s/:i/:v(/:data)", "/push/S/I/V", true, {{"s", "S"}, {"i", "I"}, {"v", "V"}}},
      {"/push/:s/:i/:v(/:data)", "/push/S/I/V/D", true, {{"s", "S"}, {"i", "I"}, {"v", "V"}, {"data", "D"}}},
      {"/push/:s/:i/:v(/:data)", "/push/S/I/V/D/E", false, {}},
      {"/push/:viewModel", "/push/%41%zz%", true, {{"viewModel", "A%zz%"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
    // New for each case, so no parameter of an earlier match can slip into the comparison.
    Router::Parameters params;
    EXPECT_EQ(Router::Match(c.pattern, c.path, params), c.matches);
    if (c.matches) {
      EXPECT_EQ(params, c.params);
    }
  }
}

}  // namespace
