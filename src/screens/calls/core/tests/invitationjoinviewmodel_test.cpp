/*
 * Checks how an invitation's join view model turns start-up values, errors and typed passwords
 * into calls on its screen. The fixture wires the screen's callbacks to append to one list, so a
 * test compares both which calls came and in what order. Tests push values into the streams of the
 * join by hand or call the view model directly, then read that list, the forwarded passwords or
 * the join's fields.
 */
#include "screens/calls/invitationjoinviewmodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct InvitationJoinTest : ::testing::Test {
  std::vector<std::string> seen;
  // Read through a lambda at the time of the call, so a test can switch the login kind after the
  // view model has been built.
  bool publicLogin = true;
  std::vector<std::string> passwords;
  std::shared_ptr<calls::InvitationJoinViewModel> vm;

  void SetUp() override {
    calls::InvitationJoinScreens s;
    s.showLoading = [this](const std::string& t) { seen.push_back("loading " + t); };
    s.disableLoadingCancel = [this] { seen.push_back("no cancel"); };
    s.stopBusy = [this] { seen.push_back("busy off"); };
    s.stopAnyLoading = [this] { seen.push_back("loading off"); };
    s.pushEnterRoomPasswordView = [this] { seen.push_back("password"); };
    s.incorrectPassword = [this] { seen.push_back("wrong password"); };
    s.messageBox = [this](const std::string& t) { seen.push_back("box " + t); };
    s.showTip = [this](const std::string& t) { seen.push_back("tip " + t); };
    s.showTransientText = [this](const std::string& t) { seen.push_back("hud " + t); };
    // The brackets mark text that went through the lookup: "box <x>" was translated, "hud gone"
    // was shown raw.
    s.text = [](const std::string& key) { return "<" + key + ">"; };
    auto join = shell::ViewModel::Create<home::JoinMeetingViewModel>(home::JoinSteps{}, home::JoinHooks{});
    vm = shell::ViewModel::Create<calls::InvitationJoinViewModel>(
        join, s, [this](const std::string& p) { passwords.push_back(p); }, [this] { return publicLogin; });
  }
};

TEST_F(InvitationJoinTest, StartUpValuesShowThePromptOrTheStateText) {
  auto& values = vm->viewModel().callJoinMeetingCommand().values();
  // Negative values ask for a password, others show loading with a text key built from the number.
  // Of the two loading values here, 3 also takes the cancel away and 5 leaves it.
  for (int64_t v : {int64_t(-1), int64_t(-2), int64_t(3), int64_t(5)}) values.OnNext(v);
  EXPECT_EQ(seen, (std::vector<std::string>{"password", "wrong password",
                                            "loading <startupMeetingRoomWnd_StartupState_3>", "no cancel",
                                            "loading <startupMeetingRoomWnd_StartupState_5>"}));
}

TEST_F(InvitationJoinTest, ErrorsAreShownByTheirMessageType) {
  struct Row {
    std::optional<int> type;
    std::string description;
    std::vector<std::string> shown;
  };
  // Type 0 and no type both end in a box and type 1 in a tip, with the description looked up as a
  // key; type 2 shows it untranslated. An empty description still ends the busy state but shows
  // nothing.
  for (const Row& row : std::vector<Row>{{0, "noInternetTip", {"busy off", "box <noInternetTip>"}},
                                         {std::nullopt, "x", {"busy off", "box <x>"}},
                                         {2, "gone", {"busy off", "hud gone"}},
                                         {1, "tipkey", {"busy off", "tip <tipkey>"}},
                                         {std::nullopt, "", {"busy off"}}}) {
    seen.clear();
    vm->viewModel().errors()->OnNext(platform::reactive::Error{"d", 0, row.description, row.type});
    EXPECT_EQ(seen, row.shown) << row.description;
  }
  seen.clear();
  vm->sendError("paasReconnectingTips", 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"busy off", "box <paasReconnectingTips>"}));
}

TEST_F(InvitationJoinTest, PasswordsAreCutAtTheServicesLimitInUtf16Units) {
  const std::string ascii65(65, 'a');
  struct Row {
    bool publicLogin;
    std::string typed;
    std::string kept;
  };
  const std::string han = "\xe4\xbd\xa0";          // one unit
  const std::string emoji = "\xf0\x9f\x98\x80";    // two units
  // The limit is 16 units for a public login and 64 otherwise. Fifteen letters plus the emoji make
  // 17 units; cutting at 16 would split the emoji's pair, so it goes whole and 15 letters stay.
  // Fourteen plus the emoji is exactly 16, so only the "b" is lost.
  for (const Row& row : std::vector<Row>{{true, std::string(17, 'a'), std::string(16, 'a')},
                                         {true, std::string(16, 'a'), std::string(16, 'a')},
                                         {false, ascii65, std::string(64, 'a')},
                                         {true, std::string(15, 'a') + emoji, std::string(15, 'a')},
                                         {true, std::string(14, 'a') + emoji + "b", std::string(14, 'a') + emoji},
                                         {true, han + han, han + han}}) {
    publicLogin = row.publicLogin;
    EXPECT_EQ(vm->limitPassword(row.typed), row.kept) << row.typed;
  }
  // An empty entry is not passed on, so only "pw" arrives.
  vm->onInputRoomPwd("");
  vm->onInputRoomPwd("pw");
  EXPECT_EQ(passwords, std::vector<std::string>{"pw"});
}

TEST_F(InvitationJoinTest, PrepareFillsTheJoinsFields) {
  vm->prepare("8123", "", "Alice");
  EXPECT_EQ(vm->viewModel().roomID.Get(), "8123");
  EXPECT_EQ(vm->viewModel().roomPwd.Get(), "");
  EXPECT_EQ(vm->viewModel().nickName.Get(), "Alice");
}

}  // namespace
