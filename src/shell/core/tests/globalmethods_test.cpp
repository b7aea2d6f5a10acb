// The global methods: edition keys, language codes, update and privacy
// alerts through a recording presenter, sharing, tips, route data texts,
// random texts, /proc readers and the small views' layout numbers.
#include "shell/globalmethods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"

namespace {

using shell::AlertAction;
using shell::GlobalMethods;

// Holds what one test needs to build a GlobalMethods and to look at its effects afterwards. The
// recorders are shared pointers, so the test and the environment see the same objects. The
// defaults, the loop and the edition are reached through raw pointers and a captured this, so the
// fixture must stay in place and outlive the object that Make() returns.
struct GmFixture {
  testing_support::TempHome home;
  // Initialised from home.path(), so home has to stay declared above it: members are constructed
  // in declaration order.
  platform::UserDefaults defaults{home.path() + "defaults.json"};
  platform::MainLoop loop;
  std::shared_ptr<shell::AlertPresenterStandIn> alerts = std::make_shared<shell::AlertPresenterStandIn>();
  std::shared_ptr<shell::LinkOpenerStandIn> links = std::make_shared<shell::LinkOpenerStandIn>();
  std::shared_ptr<shell::ClipboardStandIn> clipboard = std::make_shared<shell::ClipboardStandIn>();
  // Read through the captured this at the time of a query, so a test may change it after Make().
  // With 1 isKorvanaStand() is true, with 2 it is false.
  int32_t edition = 1;

  // The localiser wraps a key in angle brackets instead of translating it. An expected text such
  // as "3.3<forceUpdate>" therefore shows which key was looked up and where its text was placed.
  GlobalMethods Make() {
    GlobalMethods::Environment env;
    env.localize = [](const std::string& key) { return "<" + key + ">"; };
    env.readEdition = [this] { return std::optional<shell::EditionInfo>(shell::EditionInfo{edition, "3.2.1"}); };
    env.alerts = alerts;
    env.links = links;
    env.clipboard = clipboard;
    env.defaults = &defaults;
    env.loop = &loop;
    // The privacy test compares this with the CFBundleVersion text in the defaults.
    env.bundle.bundleVersion = "100";
    return GlobalMethods(std::move(env));
  }
};

TEST(ShellGlobalMethods, EditionKeysAndCollectionAddresses) {
  GmFixture f;
  auto gm = f.Make();
  const shell::EditionAddresses a;
  EXPECT_TRUE(gm.isKorvanaStand());
  EXPECT_EQ(gm.productVersion(), "3.2.1");
  EXPECT_EQ(gm.getAppkey(), a.releaseAppKey);
  EXPECT_EQ(gm.AppKey(), a.releaseAppKey);
  EXPECT_EQ(gm.getZulqLink(), a.releaseCollectionUrl);
  // Changes the environment of the living object. The next getAppkey() answers with the
  // development key, so the answer is worked out per call and not kept from the earlier one.
  gm.environment().bundle.isDevelopment = true;
  EXPECT_EQ(gm.getAppkey(), a.developmentAppKey);
  EXPECT_EQ(gm.getZulqLink(), a.developmentCollectionUrl);
  // isDevelopment is still true here, yet the key below is the other edition's: the edition
  // outweighs the development flag.
  f.edition = 2;
  EXPECT_FALSE(gm.isKorvanaStand());
  EXPECT_EQ(gm.getAppkey(), a.otherEditionAppKey);
  // Every key is 32 lower-case hexadecimal digits.
  for (const auto& key : {a.releaseAppKey, a.developmentAppKey, a.otherEditionAppKey}) {
    // Needed beside the digit check, because an empty text has no wrong character and would pass
    // that one alone.
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }
  // Without a readable client description: the standard edition.
  GlobalMethods bare;
  EXPECT_TRUE(bare.isKorvanaStand());
  EXPECT_EQ(bare.productVersion(), "");
}

TEST(ShellGlobalMethods, CurrentLanguageCodes) {
  // The script part of the tag decides, with or without a region after it: "zh-Hans-CN" gives the
  // same code as "zh-Hans". A bare "zh" names no script and falls to "en", as do other languages
  // and the empty tag.
  const std::pair<const char*, const char*> cases[] = {
      {"zh-Hans", "zh_cn"}, {"zh-Hans-CN", "zh_cn"}, {"zh-Hant-TW", "zh_tw"}, {"zh-Hant", "zh_tw"},
      {"fr", "en"},         {"en-US", "en"},         {"zh", "en"},          {"", "en"},
  };
  for (auto [tag, code] : cases) {
    GlobalMethods::Environment env;
    // The init capture makes a std::string of its own from the structured binding, which a plain
    // capture may not name before C++20.
    env.defaultLanguage = [tag = std::string(tag)] { return tag; };
    GlobalMethods gm(env);
    EXPECT_EQ(gm.getCurrentLanguage(), code) << tag;
    EXPECT_EQ(gm.CurrentLanguage(), code);
    // The code is appended with no separator, for example "LauncherGuide0zh_cn".
    EXPECT_EQ(gm.imageNamedString("LauncherGuide0"), std::string("LauncherGuide0") + code);
  }
}

// The forced alert's target, message and the order of its actions' steps.
TEST(ShellGlobalMethods, ForcedUpdateAlert) {
  // An absent url and an empty one are separate inputs with the same result. newServer decides
  // whether the url is considered at all, and stand selects the edition, and with it the store
  // page used as the fallback.
  struct Case {
    std::optional<std::string> url;
    bool newServer;
    bool stand;
    std::string target;
  };
  const shell::EditionAddresses a;
  const Case cases[] = {
      {std::string("https://dl.example/k.deb"), true, true, "https://dl.example/k.deb"},
      {std::string("HTTP://dl.example/k"), true, true, "HTTP://dl.example/k"},
      {std::string(""), true, true, a.standardStorePage},
      {std::nullopt, true, true, a.standardStorePage},
      {std::string("https://dl.example/k.deb"), false, true, a.standardStorePage},
      {std::string("https://dl.example/k.deb"), false, false, a.otherStorePage},
      // Only web links: no files, no programs, no other schemes.
      {std::string("file:///etc/passwd"), true, true, a.standardStorePage},
      {std::string("javascript:alert(1)"), true, true, a.standardStorePage},
      {std::string("/usr/bin/xterm"), true, true, a.standardStorePage},
      {std::string("https://"), true, true, a.standardStorePage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    // A new fixture per case, so that index 0 of the shown alerts and the whole list of opened
    // links belong to this case.
    GmFixture f;
    f.edition = c.stand ? 1 : 2;
    auto gm = f.Make();
    std::vector<std::string> steps;
    gm.forceUpdate("3.3", c.url, c.newServer, "Faster joins", [&] { steps.push_back("click"); });
    ASSERT_EQ(f.alerts->shown.size(), 1u);
    const auto& alert = f.alerts->shown[0].alert;
    EXPECT_EQ(alert.title, "<versionUpdate>");
    // The version, the localised key, a line break and then the release notes, in that order.
    EXPECT_EQ(alert.message, "3.3<forceUpdate>\nFaster joins");
    EXPECT_EQ(alert.titlePixelSize, 20);
    EXPECT_EQ(alert.messagePixelSize, 17);
    EXPECT_TRUE(alert.messageLeftAligned);
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].title, "<v2_Exit>");
    EXPECT_TRUE(alert.actions[0].blackTitle);
    EXPECT_EQ(alert.actions[1].title, "<immediatelyUpdate>");
    // Plays the user's press on the button with this title. The lines after it check the three
    // effects: the click callback ran once, the window was raised once and one link was opened.
    ASSERT_TRUE(f.alerts->choose("<immediatelyUpdate>"));
    EXPECT_EQ(steps, (std::vector<std::string>{"click"}));
    EXPECT_EQ(f.alerts->windowRaised, 1);
    EXPECT_EQ(f.links->opened, (std::vector<std::string>{c.target}));
  }
}

TEST(ShellGlobalMethods, OptionalUpdateAlertFallsBackWhenTheLinkCannotBeOpened) {
  GmFixture f;
  auto gm = f.Make();
  // Makes the opener refuse links without "good" in them, which forces the fallback for the second
  // alert but not for the first.
  f.links->openable = [](const std::string& url) { return url.find("good") != std::string::npos; };
  int clicks = 0, laters = 0;
  gm.optinalUpdate("3.3", std::string("https://good.example/k"), true, "Notes", [&] { ++clicks; }, [&] { ++laters; });
  gm.optinalUpdate("3.3", std::string("https://bad.example/k"), true, "Notes", [&] { ++clicks; }, [&] { ++laters; });
  ASSERT_EQ(f.alerts->shown.size(), 2u);
  EXPECT_EQ(f.alerts->shown[0].alert.message, "<discoverNewVersion>3.3<suggestUpdate>\nNotes");
  EXPECT_EQ(f.alerts->shown[0].alert.actions[0].title, "<later>");
  EXPECT_EQ(f.alerts->shown[0].alert.actions[1].title, "<immediatelyUpdate>");
  ASSERT_TRUE(f.alerts->choose("<immediatelyUpdate>"));  // the newest alert: the bad link
  // The refused link leaves no entry in this list; the store page opened in its place is the
  // single one.
  EXPECT_EQ(f.links->opened, (std::vector<std::string>{shell::EditionAddresses{}.standardStorePage}));
  EXPECT_EQ(clicks, 1);
  // The second alert has been answered, so the same title now reaches the first one, whose link
  // can be opened.
  ASSERT_TRUE(f.alerts->choose("<immediatelyUpdate>"));
  EXPECT_EQ(f.links->opened.back(), "https://good.example/k");
  // A null click callback is accepted when the alert is built. This alert is answered with
  // "later", which runs the other callback and opens nothing, so the list below still holds two
  // links.
  gm.optinalUpdate("3.3", std::nullopt, true, "", nullptr, [&] { ++laters; });
  ASSERT_TRUE(f.alerts->choose("<later>"));
  EXPECT_EQ(laters, 1);
  EXPECT_EQ(f.links->opened.size(), 2u);
}

TEST(ShellGlobalMethods, UpdateInformationChoosesTheAlert) {
  using D = platform::Value::Dictionary;
  // firstAction tells the two kinds of alert apart: "<later>" belongs to the optional one and
  // "<v2_Exit>" to the forced one.
  struct Case {
    D info;
    int alerts;
    std::string firstAction;
  };
  // An alert needs flag to be the number 0 and hasNewVersion to be true. A flag of 1, a missing
  // flag and the text "0" all give none. A missing optionalUpdate counts as false, so the update
  // is forced.
  const Case cases[] = {
      {D{{"flag", 0}, {"hasNewVersion", true}, {"optionalUpdate", true}}, 1, "<later>"},
      {D{{"flag", 0}, {"hasNewVersion", true}, {"optionalUpdate", false}}, 1, "<v2_Exit>"},
      {D{{"flag", 0}, {"hasNewVersion", true}}, 1, "<v2_Exit>"},
      {D{{"flag", 1}, {"hasNewVersion", true}}, 0, ""},
      {D{{"flag", 0}, {"hasNewVersion", false}}, 0, ""},
      {D{{"hasNewVersion", true}}, 0, ""},
      {D{{"flag", "0"}, {"hasNewVersion", true}}, 0, ""},
  };
  for (const auto& c : cases) {
    GmFixture f;
    auto gm = f.Make();
    // The answer says whether an alert was shown. The null callbacks are not reached, as no action
    // is chosen here.
    EXPECT_EQ(gm.showUpdateAlert(c.info, nullptr, nullptr), c.alerts == 1);
    ASSERT_EQ(f.alerts->shown.size(), static_cast<size_t>(c.alerts));
    if (c.alerts) {
      EXPECT_EQ(f.alerts->shown[0].alert.actions[0].title, c.firstAction);
    }
  }
}

// Shown on each launch of the standard edition until "Agree", and again
// after the version changes until launch stores the new one; never in the
// other edition.
TEST(ShellGlobalMethods, PrivacyHintUntilAgreedForThisVersion) {
  // The hint stays away when two stored values agree with the present state: kPrivacyStatement is
  // true and CFBundleVersion equals the bundle's version. The steps below change one of them at a
  // time and follow the running count of alerts.
  GmFixture f;
  auto gm = f.Make();
  gm.pushPrivacyHint();
  ASSERT_EQ(f.alerts->shown.size(), 1u);
  // This reference is not used after the first choose(), which adds an alert to the list and may
  // move its elements.
  const auto& alert = f.alerts->shown[0].alert;
  EXPECT_EQ(alert.title, "<RegistrationAgreementPrivacyStatement>");
  EXPECT_EQ(alert.message, "<RegistrationAgreementPrivacyStatementDetail>");
  ASSERT_EQ(alert.actions.size(), 4u);
  EXPECT_EQ(alert.actions[0].title, "<RegistrationAgreement>");
  EXPECT_EQ(alert.actions[1].title, "<PrivacyStatement>");
  EXPECT_EQ(alert.actions[2].title, "<Agree>");
  EXPECT_EQ(alert.actions[3].title, "<Disagree>");
  EXPECT_EQ(alert.actions[3].style, AlertAction::Style::kCancel);

  // Reading a page shows the alert again.
  ASSERT_TRUE(f.alerts->choose("<PrivacyStatement>"));
  ASSERT_TRUE(f.alerts->choose("<RegistrationAgreement>"));
  EXPECT_EQ(f.links->opened, (std::vector<std::string>{"https://www.korvana.example/Privacy.html",
                                                        "https://www.korvana.example/agreement.html"}));
  // The first alert and one more after each of the two pages read: 1 + 2 = 3.
  EXPECT_EQ(f.alerts->shown.size(), 3u);
  ASSERT_TRUE(f.alerts->choose("<Disagree>"));
  // Refusing stores no agreement, so the next call shows the hint a fourth time.
  EXPECT_FALSE(f.defaults.GetBool("kPrivacyStatement"));
  gm.pushPrivacyHint();
  EXPECT_EQ(f.alerts->shown.size(), 4u);
  ASSERT_TRUE(f.alerts->choose("<Agree>"));
  EXPECT_TRUE(f.defaults.GetBool("kPrivacyStatement"));
  // Agreed, but launch has not stored this version yet.
  gm.pushPrivacyHint();
  EXPECT_EQ(f.alerts->shown.size(), 5u);
  // Does by hand what launch does. Stored "100" now equals the bundle's "100" and the agreement is
  // set, so the count stays at 5.
  f.defaults.SetString("CFBundleVersion", "100");
  gm.pushPrivacyHint();
  EXPECT_EQ(f.alerts->shown.size(), 5u);
  // A new version asks again.
  gm.environment().bundle.bundleVersion = "101";
  gm.pushPrivacyHint();
  EXPECT_EQ(f.alerts->shown.size(), 6u);

  // A fixture of its own, in which nothing was agreed: the silence comes from the edition and not
  // from a stored answer.
  GmFixture other;
  other.edition = 2;
  auto gm2 = other.Make();
  gm2.pushPrivacyHint();
  EXPECT_TRUE(other.alerts->shown.empty());
}

TEST(ShellGlobalMethods, SharingCopiesTheInvitationAndOpensAnEncodedMailDraft) {
  GmFixture f;
  auto gm = f.Make();
  gm.shareMeetingRoom("https://m.example/join?room=88&x=a b");
  // The clipboard gets the text as it is; percent-encoding is applied to the mail link alone.
  EXPECT_EQ(f.clipboard->text, "<joinTheMeeting>\nhttps://m.example/join?room=88&x=a b");
  ASSERT_EQ(f.links->opened.size(), 1u);
  // Subject and body are encoded separately. The "&" inside the shared link becomes %26, as a bare
  // one would end the body and start another mail field. The line break becomes %0A and the space
  // %20, not "+", which mail links do not read as a space.
  EXPECT_EQ(f.links->opened[0],
            "mailto:?subject=%3CjoinTheMeeting%3E&body=%3CjoinTheMeeting%3E%0Ahttps%3A%2F%2Fm.example%2Fjoin%3Froom%"
            "3D88%26x%3Da%20b");
}

TEST(ShellGlobalMethods, ATipClosesAfterItsTimeThenCallsTheCompletion) {
  GmFixture f;
  auto gm = f.Make();
  bool done = false;
  gm.showTip("Saved", [&] { done = true; });
  ASSERT_EQ(f.alerts->shown.size(), 1u);
  EXPECT_EQ(f.alerts->shown[0].alert.title, "Saved");
  EXPECT_TRUE(f.alerts->shown[0].alert.actions.empty());
  // showTip() returns with the tip still open; closing it is left to the loop, which has not run
  // yet.
  EXPECT_FALSE(f.alerts->shown[0].dismissed);
  // The 20000 is a ceiling that keeps a lost completion from hanging the test.
  ASSERT_TRUE(f.loop.RunUntil([&] { return done; }, 20000));
  EXPECT_TRUE(f.alerts->shown[0].dismissed);
}

TEST(ShellGlobalMethods, RouteDataTexts) {
  using D = platform::Value::Dictionary;
  auto two = GlobalMethods::dictionaryWithTransferredData("(roomId:12,companyId:3)");
  ASSERT_TRUE(two);
  // The values are typed, not kept as text: 12 is a number here, and below "true" becomes a
  // boolean and "1.5" a fraction.
  EXPECT_EQ(*two, (D{{"roomId", 12}, {"companyId", 3}}));
  auto flags = GlobalMethods::dictionaryWithTransferredData("(a:true,b:1.5)");
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (D{{"a", true}, {"b", 1.5}}));
  // One flaw each: nothing at all, a lone bracket, a name without a value, a value that is neither
  // number nor boolean, missing brackets, a trailing comma, nested brackets. One bad pair spoils
  // the whole text, so "(a:1,)" does not yield a.
  for (const char* bad : {"", "(", ")", "(a)", "(a:b)", "roomId:12", "(a:1,)", "((a:1))"})
    EXPECT_FALSE(GlobalMethods::dictionaryWithTransferredData(bad)) << bad;
}

TEST(ShellGlobalMethods, JsonStringsAndSplicing) {
  auto d = GlobalMethods::dictionaryWithJsonString(R"({"a":[1,2],"b":{"c":"d"}})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 2u);
  EXPECT_FALSE(GlobalMethods::dictionaryWithJsonString("not json"));
  EXPECT_FALSE(GlobalMethods::dictionaryWithJsonString(""));
  // The parts are joined without a separator, so an empty one leaves no trace.
  EXPECT_EQ(GlobalMethods::splicingStrWithArray({"a", "", "bc"}), "abc");
  EXPECT_EQ(GlobalMethods::splicingStrWithArray({}), "");
}

TEST(ShellGlobalMethods, RandomTexts) {
  // Zero and negative lengths both give the empty text.
  EXPECT_EQ(GlobalMethods::randomNumberStringWithLength(0), "");
  EXPECT_EQ(GlobalMethods::randomStringWithLength(-3), "");
  const auto digits = GlobalMethods::randomNumberStringWithLength(8);
  EXPECT_EQ(digits.size(), 8u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  // Long enough for the checks on the three kinds to be stable. With 62 equally likely characters,
  // 4000 draws without a digit have a chance of (52/62)^4000, below 1 in 10^305.
  const auto text = GlobalMethods::randomStringWithLength(4000);
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
  // Drawn from the whole alphabet: all three kinds appear in 4000 draws.
  EXPECT_NE(text.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_NE(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_NE(text.find_first_of("0123456789"), std::string::npos);
}

TEST(ShellGlobalMethods, TimeQueries) {
  const double now = GlobalMethods::currentTimeInterval();
  // 1.7e9 seconds after the start of 1970 falls in November 2023. A count from 2001, about 9.8e8
  // smaller, would not reach it.
  EXPECT_GT(now, 1.7e9);
  setenv("TZ", "Asia/Shanghai", 1);
  // Makes the C library take up the changed TZ.
  tzset();
  const auto local = GlobalMethods::localCurrentTime();
  const auto utc = std::chrono::system_clock::now();
  const auto shift = std::chrono::duration_cast<std::chrono::minutes>(local - utc).count();
  // The returned time point is itself moved by the zone's offset, 8 hours or 480 minutes. utc is
  // read a moment later and the cast cuts off fractions, so 479 is a normal result and the
  // tolerance of 1 admits it.
  EXPECT_NEAR(static_cast<double>(shift), 480.0, 1.0);
  // The zone belongs to the whole process, so it is cleared again for the tests that follow.
  unsetenv("TZ");
  tzset();
}

TEST(ShellGlobalMethods, NotchedPhonesOnly) {
  struct Case {
    shell::DeviceProfile device;
    bool notched;
  };
  // Two conditions: the device is a phone and its bottom inset is above 20. The pair 20 and 21
  // pins the limit, and {false, 34} shows that the inset alone is not enough.
  const Case cases[] = {{{true, 0}, false}, {{true, 34}, true}, {{true, 21}, true}, {{false, 34}, false}, {{true, 20}, false}};
  for (const auto& c : cases) {
    GlobalMethods::Environment env;
    env.device = [d = c.device] { return d; };
    EXPECT_EQ(GlobalMethods(env).isiPhoneX(), c.notched) << c.device.bottomSafeAreaInset;
  }
  // Without a device function in the environment, the profile comes from this variable.
  setenv("KORVANA_DEVICE", "notched-phone", 1);
  EXPECT_TRUE(GlobalMethods().isiPhoneX());
  setenv("KORVANA_DEVICE", "tablet", 1);
  EXPECT_FALSE(GlobalMethods().isiPhoneX());
  setenv("KORVANA_DEVICE", "pad", 1);
  EXPECT_FALSE(shell::DeviceProfile::FromEnvironment().isPhone);
  unsetenv("KORVANA_DEVICE");
  EXPECT_FALSE(GlobalMethods().isiPhoneX());
}

TEST(ShellGlobalMethods, ProcReaders) {
  // The command name holds a space and brackets of its own, so fields can be counted only from the
  // last ")". After it, S is field 3, the CPU ticks are fields 14 and 15 (250 + 50 = 300) and the
  // start time is field 22 (1000).
  const std::string stat =
      "4242 (korvana (main) x) S 1 4242 4242 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 9 0 1000 123456 789 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0";
  EXPECT_EQ(GlobalMethods::ParseStatCpuTicks(stat), 300u);
  EXPECT_EQ(GlobalMethods::ParseStatStartTicks(stat), 1000u);
  // The second number of statm is the resident page count; the first is the total size.
  EXPECT_EQ(GlobalMethods::ParseStatmResidentPages("5000 2560 300 10 0 900 0\n"), 2560u);
  // Empty, without brackets, or too short. The last text ends at field 14, so field 15 is missing
  // from the sum.
  for (const char* bad : {"", "4242 korvana S 1", "4242 (k) S 1 2 3", "4242 (k) S 1 2 3 4 5 6 7 8 9 x 50"})
    EXPECT_FALSE(GlobalMethods::ParseStatCpuTicks(bad)) << bad;
  EXPECT_FALSE(GlobalMethods::ParseStatmResidentPages("12"));
  EXPECT_FALSE(GlobalMethods::ParseStatmResidentPages("12 -4"));

  std::map<std::string, std::string> files = {
      {"/proc/self/stat", stat}, {"/proc/uptime", "40.00 80.00\n"}, {"/proc/self/statm", "5000 2560 0 0 0 0 0"}};
  GlobalMethods::Environment env;
  // Captures the map by reference, so clearing it later makes the same object's reads fail.
  env.readProcFile = [&](const std::string& path) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  GlobalMethods gm(env);
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  // CPU time divided by the age of the process, in percent. At 100 ticks a second that is 300 /
  // 100 = 3 s over 40 - 1000 / 100 = 30 s, which gives 10. The tick rate is asked of the system,
  // as it may differ.
  EXPECT_NEAR(gm.getCPUUsage(), (300 / hz) / (40 - 1000 / hz) * 100, 1e-9);
  // Whole mebibytes, rounded down: with 4096-byte pages, 2560 pages make exactly 10.
  EXPECT_EQ(gm.getMemoryUsage(), std::floor(2560.0 * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0));
  files.clear();
  // An unreadable file gives 0 for the CPU but -1 for the memory.
  EXPECT_EQ(gm.getCPUUsage(), 0);
  EXPECT_EQ(gm.getMemoryUsage(), -1);

  // The real files of this process.
  GlobalMethods real;
  EXPECT_GE(real.getCPUUsage(), 0);
  EXPECT_GT(real.getMemoryUsage(), 0);
}

TEST(ShellGlobalMethods, NoticeViewAndLoginPanelLayouts) {
  // The 100 wide label is centred: (375 - 100) / 2 = 137.5. The lines keep 30 from the edges and 5
  // from the label, so the left one is 137.5 - 5 - 30 = 102.5 wide and the right one starts at
  // 237.5 + 5 = 242.5.
  const auto n = shell::LayoutNoticeView(375, 100);
  EXPECT_EQ(n.label, (shell::LayoutRect{137.5, 0, 100, 18}));
  EXPECT_EQ(n.leftLine, (shell::LayoutRect{30, 8.5, 102.5, 0.5}));
  EXPECT_EQ(n.rightLine, (shell::LayoutRect{242.5, 8.5, 102.5, 0.5}));
  // A text wider than 250 does not widen the label further.
  EXPECT_EQ(shell::LayoutNoticeView(375, 400).label.width, 250);

  // Two rows of 44 set the height to 88, whatever height was given. The wider title decides both
  // labels: 80 + 6 = 86. The fields start 20 after them, at 10 + 86 + 20 = 116, and fill the
  // remaining 345 - 116 = 229. The separator ends exactly at the row border, 43.5 + 0.5 = 44.
  const auto p = shell::LayoutLoginPanel({15, 100, 345, 300}, 60, 80);
  EXPECT_EQ(p.panel, (shell::LayoutRect{15, 100, 345, 88}));
  EXPECT_EQ(p.titleLabel, (shell::LayoutRect{10, 0, 86, 44}));
  EXPECT_EQ(p.subTitleLabel, (shell::LayoutRect{10, 44, 86, 44}));
  EXPECT_EQ(p.userField, (shell::LayoutRect{116, 0, 229, 44}));
  EXPECT_EQ(p.passwordField, (shell::LayoutRect{116, 44, 229, 44}));
  EXPECT_EQ(p.separator, (shell::LayoutRect{0, 43.5, 345, 0.5}));
  // The title width counts up to 200, plus the same 6, so a long title leaves room for the fields.
  EXPECT_EQ(shell::LayoutLoginPanel({0, 0, 345, 0}, 500, 10).titleLabel.width, 206);
}

}  // namespace
