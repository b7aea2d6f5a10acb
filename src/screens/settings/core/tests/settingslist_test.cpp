// The settings list's rows, details, actions, events and header, and the
// account page's address.
#include "screens/settings/settingslist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/notificationcenter.h"
#include "shell/appglobals.h"

namespace settings {
namespace {

using I = SettingsItem;

// Keeps the rows' order, so comparing the result checks the sequence as well as the choice.
std::vector<I> Items(const std::vector<SettingsRow>& rows) {
  std::vector<I> items;
  for (const auto& r : rows) items.push_back(r.item);
  return items;
}

struct RowCase {
  const char* name;
  SettingsFacts facts;
  std::vector<I> items;
};

// The style is the place: 0 join, 1 sign-in, 2 home, 3 meeting. The server row belongs to 0 and 1,
// and call settings to 2 and 3 unless logged out. The pen row needs a meeting and someone who is
// not a listener; it does not need an account. Feedback depends on the public server alone. "join,
// signed in" shows that an account does not bring call settings to an early place.
TEST(SettingsRows, EachPlaceServerKindRoleAndLoginShowsItsRows) {
  // Sets the four facts that decide which rows show; the address and the reception mode keep their
  // defaults, as they change the details and not the choice.
  auto facts = [](int style, bool publicLogin, bool listener, bool loggedOut) {
    SettingsFacts f;
    f.style = style;
    f.publicLogin = publicLogin;
    f.listener = listener;
    f.loggedOut = loggedOut;
    return f;
  };
  const std::vector<RowCase> cases = {
      {"sign-in, public", facts(1, true, false, true), {I::PrivateServer, I::ReceiveVideo, I::About, I::Feedback}},
      {"sign-in, private", facts(1, false, false, true), {I::PrivateServer, I::ReceiveVideo, I::About}},
      {"join, public", facts(0, true, false, true), {I::PrivateServer, I::ReceiveVideo, I::About, I::Feedback}},
      {"join, signed in", facts(0, true, false, false), {I::PrivateServer, I::ReceiveVideo, I::About, I::Feedback}},
      {"home, public", facts(2, true, false, false), {I::ReceiveVideo, I::CallSetting, I::About, I::Feedback}},
      {"home, private", facts(2, false, false, false), {I::ReceiveVideo, I::CallSetting, I::About}},
      {"home, logged out", facts(2, true, false, true), {I::ReceiveVideo, I::About, I::Feedback}},
      {"meeting, listener, public",
       facts(3, true, true, false),
       {I::ReceiveVideo, I::CallSetting, I::About, I::Feedback}},
      {"meeting, attendee, private",
       facts(3, false, false, false),
       {I::ReceiveVideo, I::CallSetting, I::MyDevice, I::About}},
      {"meeting, attendee, public",
       facts(3, true, false, false),
       {I::ReceiveVideo, I::CallSetting, I::MyDevice, I::About, I::Feedback}},
      {"meeting without an account",
       facts(3, true, false, true),
       {I::ReceiveVideo, I::MyDevice, I::About, I::Feedback}},
  };
  for (const RowCase& c : cases) EXPECT_EQ(Items(VisibleSettingsRows(c.facts)), c.items) << c.name;
}

TEST(SettingsRows, TitlesAndDetailsFollowTheSettingsReadAtTheReload) {
  // The untouched defaults matter here: they act as a public server with no address set, a
  // signed-in user and no listener. Otherwise the Feedback, CallSetting and MyDevice rows checked
  // below would be missing.
  SettingsFacts f;
  f.style = 1;
  const auto before = VisibleSettingsRows(f);
  // Fatal on purpose, because the next lines index into the list.
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(before[0], (SettingsRow{I::PrivateServer, "loginPrivateServer", "privateServerStateNO"}));
  EXPECT_EQ(before[1], (SettingsRow{I::ReceiveVideo, "ReciveVideo", "onlyWifi"}));
  EXPECT_EQ(before[2], (SettingsRow{I::About, "About", ""}));
  EXPECT_EQ(before[3], (SettingsRow{I::Feedback, "feedback", ""}));
  f.setAddress = true;
  EXPECT_EQ(VisibleSettingsRows(f)[0].detailKey, "privateServerStateYES");
  f.style = 3;
  const auto meeting = VisibleSettingsRows(f);
  EXPECT_EQ(meeting[1], (SettingsRow{I::CallSetting, "CallSetting", ""}));
  EXPECT_EQ(meeting[2], (SettingsRow{I::MyDevice, "MyDevice", "FindWriteBoard"}));
}

// Modes 0, 1 and 2 have their own texts. Other stored numbers, negative ones included, read as
// Wi-Fi only. Row 0 is the reception row because the default style is a place without the server
// row.
TEST(SettingsRows, TheReceptionDetailNamesTheStoredMode) {
  const std::vector<std::pair<int64_t, const char*>> cases = {{0, "onlyWifi"}, {1, "Wifi&WWAN"}, {2, "NoRecive"},
                                                              {3, "onlyWifi"}, {-1, "onlyWifi"}, {99, "onlyWifi"}};
  for (const auto& [mode, key] : cases) {
    SettingsFacts f;
    f.receptionMode = mode;
    EXPECT_EQ(VisibleSettingsRows(f)[0].detailKey, key) << mode;
  }
}

// Records are the full set from which the visible rows are picked, so they also hold rows hidden
// at that place. That is why CallSetting is record 2 in a meeting but visible row 1: the server
// record stands before it and is not shown. Before sign-in or while logged out the record itself
// is missing, leaving 5 instead of 6.
TEST(SettingsRows, CallSettingsIsNoRecordBeforeSignInOrWhileLoggedOut) {
  EXPECT_EQ(SettingsRecords(2, false).size(), 6u);
  EXPECT_EQ(SettingsRecords(3, false)[2].item, I::CallSetting);
  for (auto [style, loggedOut] : std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, true}, {3, true}}) {
    const auto records = SettingsRecords(style, loggedOut);
    EXPECT_EQ(records.size(), 5u) << style;
    for (const auto& r : records) EXPECT_NE(r.item, I::CallSetting) << style;
  }
}

// An unknown style gives an empty prefix, not an error. Styles 0 and 1 are the places before
// sign-in.
TEST(SettingsRows, PlacesHaveTheirPrefixes) {
  EXPECT_EQ(PrefixOfStyle(0), "before_join");
  EXPECT_EQ(PrefixOfStyle(1), "before_login");
  EXPECT_EQ(PrefixOfStyle(2), "mid");
  EXPECT_EQ(PrefixOfStyle(3), "end");
  EXPECT_EQ(PrefixOfStyle(4), "");
  EXPECT_TRUE(IsLoginBefore(0));
  EXPECT_TRUE(IsLoginBefore(1));
  EXPECT_FALSE(IsLoginBefore(2));
  EXPECT_FALSE(IsLoginBefore(3));
}

// Collects posted events in order. The hook holds this object's address, so a Recorder must stay
// in place and outlive any model that uses its seam.
struct Recorder {
  std::vector<std::string> events;
  SettingsSeam seam() {
    SettingsSeam s;
    s.postEvent = [this](const std::string& e) { events.push_back(e); };
    return s;
  }
};

// The posted event is the model's prefix plus the action's suffix: "mid" and "_setting_about" give
// "mid_setting_about". An empty suffix posts nothing, not the bare prefix, as the server and call
// settings rows show.
TEST(SettingsListEvents, EachRowOpensItsScreenAndPostsItsEvent) {
  struct Case {
    I item;
    SettingsRowAction action;
    const char* event;
  };
  const std::vector<Case> cases = {
      {I::PrivateServer, {"PrivateServerViewController", false, ""}, nullptr},
      {I::ReceiveVideo, {"SetInternetViewController", true, "_setting_receive"}, "mid_setting_receive"},
      {I::CallSetting, {"CallSetViewController", false, ""}, nullptr},
      {I::MyDevice, {"SearchPeripheralViewController", false, "_setting_mydevice"}, "mid_setting_mydevice"},
      {I::About, {"SetAboutViewController", true, "_setting_about"}, "mid_setting_about"},
      {I::Feedback, {"FeedbackViewController", true, "_setting_feedback"}, "mid_setting_feedback"},
  };
  for (const Case& c : cases) {
    Recorder r;
    SettingsListModel model(2, "mid", r.seam());
    EXPECT_EQ(model.select(c.item), c.action) << static_cast<int>(c.item);
    // A null event becomes an empty list, so the comparison also fails on an unwanted or doubled
    // event.
    EXPECT_EQ(r.events, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{})
        << static_cast<int>(c.item);
  }
}

// Both events are posted in every place, for example "before_join_setting_load", even where there
// is no logout button. The button itself belongs to style 2 alone.
TEST(SettingsListEvents, AppearingAndTheLogoutConfirmationPostWithThePrefix) {
  for (int style = 0; style <= 3; ++style) {
    Recorder r;
    SettingsListModel model(style, PrefixOfStyle(style), r.seam());
    model.didAppear();
    model.logoutConfirmationShown();
    EXPECT_EQ(r.events, (std::vector<std::string>{PrefixOfStyle(style) + "_setting_load",
                                                  PrefixOfStyle(style) + "_setting_quit"}));
    EXPECT_EQ(model.hasLogout(), style == 2);
  }
}

// The hooks capture the local variables by reference, so changing them between two calls of rows()
// shows whether the model asks again or keeps old answers. Leaving the public server drops
// Feedback, becoming a listener drops MyDevice, and mode 2 changes the reception detail. The hooks
// not set here must still leave rows() working.
TEST(SettingsListModelTest, ReadsItsFactsAgainAtEveryReload) {
  bool publicLogin = true, listener = false;
  int64_t mode = 0;
  SettingsSeam seam;
  seam.publicLogin = [&] { return publicLogin; };
  seam.isListener = [&] { return listener; };
  seam.receptionMode = [&] { return mode; };
  SettingsListModel model(3, "end", seam);
  EXPECT_EQ(Items(model.rows()), (std::vector<I>{I::ReceiveVideo, I::CallSetting, I::MyDevice, I::About, I::Feedback}));
  publicLogin = false;
  listener = true;
  mode = 2;
  const auto rows = model.rows();
  EXPECT_EQ(Items(rows), (std::vector<I>{I::ReceiveVideo, I::CallSetting, I::About}));
  EXPECT_EQ(rows[0].detailKey, "NoRecive");
}

// All four conditions must hold: style 2 or 3, not anonymous, not in a room, and the switch on.
// Most cases start from a wanted header and turn one condition, so a failure points at the
// condition that was ignored.
TEST(SettingsHeader, ShowsOnlyAfterSignInOutsideARoomForAnAccount) {
  struct Case {
    int style;
    bool anonymous, inRoom, show, wanted;
  };
  const std::vector<Case> cases = {
      {2, false, false, true, true}, {0, false, false, true, false},  {1, false, false, true, false},
      {3, false, false, true, true}, {3, false, true, true, false},   {2, false, true, true, false},
      {2, true, false, true, false}, {2, false, false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WantsUserInfoHeader(c.style, c.anonymous, c.inRoom, c.show), c.wanted)
        << c.style << c.anonymous << c.inRoom << c.show;
}

// The token is percent-encoded byte by byte, so it stays a single query value. A raw & would end
// it, # would start a fragment, and + is often read as a space. A space becomes %20, % itself %25,
// and a three-byte UTF-8 character three escapes. An empty token still gives an address.
TEST(SettingsAccountPage, IsHttpsWithTheTokenEncodedOnAPlainHost) {
  EXPECT_EQ(TokenLoginUrl("account.korvana.example", "abc123"),
            "https://account.korvana.example/index/tokenLogin.json?accessToken=abc123");
  EXPECT_EQ(TokenLoginUrl("127.0.0.1:8443", "a b&c=d/e+f#g%"),
            "https://127.0.0.1:8443/index/tokenLogin.json?accessToken=a%20b%26c%3Dd%2Fe%2Bf%23g%25");
  EXPECT_EQ(TokenLoginUrl("h.example", ""), "https://h.example/index/tokenLogin.json?accessToken=");
  EXPECT_EQ(TokenLoginUrl("h.example", "\xE4\xB8\xAD"),
            "https://h.example/index/tokenLogin.json?accessToken=%E4%B8%AD");
  // The host must be a plain name with an optional port from 1 to 65535. A slash, ?, # or @ would
  // move the point where the host begins or ends, so such a string gives no address at all and is
  // not trimmed into shape.
  for (const char* bad : {"", "evil.example/x", "user@evil.example", "h.example:", "h.example:0", "h.example:99999",
                          "h.example:8a", "h .example", "-h.example", "h.example?x=1", "h.example#f"})
    EXPECT_EQ(TokenLoginUrl(bad, "t"), std::nullopt) << bad;
  // With no web host hook set, the model uses its default host. Once the hook is set, a new model
  // takes its host and port. The token is encoded either way: "t=1" becomes "t%3D1".
  SettingsSeam seam;
  seam.accountToken = [] { return std::string("t=1"); };
  SettingsListModel model(2, "mid", seam);
  EXPECT_EQ(model.accountPageUrl(), "https://account.korvana.example/index/tokenLogin.json?accessToken=t%3D1");
  seam.accountWebHost = [] { return std::string("web.test:9"); };
  EXPECT_EQ(SettingsListModel(2, "mid", seam).accountPageUrl(),
            "https://web.test:9/index/tokenLogin.json?accessToken=t%3D1");
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// Uses the process-wide notification center and globals instead of hooks made by the test. Each
// watch lasts as long as the object returned for it, so the inner blocks mark where watching ends.
TEST(SettingsProductSeamTest, WatchesTheServerKindsNotificationAndTheHeaderSwitchUntilDisposed) {
  SettingsSeam seam = SettingsProductSeam();
  int reloads = 0;
  {
    auto watch = seam.watchServerLoginStyle([&] { ++reloads; });
    platform::NotificationCenter::Default().Post(kServerLoginStyleChange);
    // A notification with another name must not cause a reload, so the count stays at 1.
    platform::NotificationCenter::Default().Post("SomethingElse");
    EXPECT_EQ(reloads, 1);
  }
  // Posted after the watch has gone out of scope: the count must not move.
  platform::NotificationCenter::Default().Post(kServerLoginStyleChange);
  EXPECT_EQ(reloads, 1);
  auto& globals = shell::AppGlobals::shareInstance();
  // The switch is shared by the whole process, so its value is kept and put back for tests that
  // run later.
  const bool before = globals.isShowSettingUserInfoView();
  std::vector<bool> seen;
  {
    // The watcher is called at once with the current value and then on the change, which gives the
    // two entries expected below.
    auto watch = seam.watchShowUserInfo([&](bool v) { seen.push_back(v); });
    globals.setShowSettingUserInfoView(!before);
  }
  // Restored after the block has ended the watch; done inside it, this would add a third entry to
  // the list.
  globals.setShowSettingUserInfoView(before);
  EXPECT_EQ(seen, (std::vector<bool>{before, !before}));
}

}  // namespace
}  // namespace settings
