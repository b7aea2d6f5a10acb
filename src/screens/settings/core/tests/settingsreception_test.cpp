// The reception screen's stored mode, events and sync signal; the about
// screen's geometry.
#include "screens/settings/settingsreception.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screens/settings/settingsabout.h"
#include "services/storessyncdata.h"
#include "shell/appdelegate.h"

namespace settings {
namespace {

// The ports capture this, so the store must stay in place and outlive the model that was given
// them. An empty stored value reads as 0, which is how a first run looks to the model, and writes
// keeps every store call in order so that a repeated write would show.
struct FakeStore {
  std::optional<int64_t> stored;
  std::vector<int64_t> writes;
  int syncs = 0;
  std::vector<std::string> events;
  ReceptionPorts ports() {
    ReceptionPorts p;
    p.read = [this] { return stored.value_or(0); };
    p.write = [this](int64_t v) {
      stored = v;
      writes.push_back(v);
    };
    p.signalSyncData = [this] { ++syncs; };
    p.postEvent = [this](const std::string& e) { events.push_back(e); };
    return p;
  }
};

// Opens the screen, chooses the rows and leaves it.
void Visit(ReceptionSettingModel& m, const std::vector<int>& rows) {
  // The order matters: load fixes the origin index that leaving compares against, and willAppear
  // reads the store again for the tick. Rows are chosen only after both.
  m.load();
  m.willAppear();
  m.didAppear();
  for (int r : rows) m.select(r);
  m.willDisappear();
}

// Leaving writes the shown index even when no row was chosen, so one visit turns an absent value
// into a stored 0.
TEST(ReceptionSetting, NoStoredValueTicksWifiOnlyAndLeavingStoresIt) {
  FakeStore s;
  ReceptionSettingModel m(s.ports(), "mid");
  m.load();
  m.willAppear();
  EXPECT_EQ(m.selectIndex(), 0);
  m.willDisappear();
  EXPECT_EQ(s.writes, std::vector<int64_t>{0});
  EXPECT_EQ(s.syncs, 0);
}

TEST(ReceptionSetting, LeavingStoresEveryTimeAndSignalsAChangeInTheMeetingOnly) {
  struct Case {
    const char* prefix;
    int64_t stored;
    std::vector<int> rows;
    int64_t written;
    int syncs;
  };
  // A signal needs the prefix "end" and a final row that differs from the origin. With 2 stored,
  // choosing 0 and then 2 ends where it began: 2 is written and nothing is signalled. A stored 7
  // matches no row and counts as 0, so leaving untouched writes 0 without a signal, while choosing
  // 1 gives one.
  const std::vector<Case> cases = {
      {"end", 1, {}, 1, 0},          {"end", 1, {2}, 2, 1}, {"end", 0, {2, 1}, 1, 1},
      {"end", 2, {0, 2}, 2, 0},      {"mid", 1, {2}, 2, 0}, {"before_login", 0, {1}, 1, 0},
      {"before_join", 2, {0}, 0, 0}, {"end", 7, {}, 0, 0},  {"end", 7, {1}, 1, 1},
  };
  for (const Case& c : cases) {
    FakeStore s;
    s.stored = c.stored;
    ReceptionSettingModel m(s.ports(), c.prefix);
    Visit(m, c.rows);
    EXPECT_EQ(s.writes, std::vector<int64_t>{c.written}) << c.prefix << " " << c.stored;
    EXPECT_EQ(s.syncs, c.syncs) << c.prefix << " " << c.stored;
  }
}

// Row 5 is outside the three rows, so it posts nothing and the tick stays on 2. Row 1 posts twice
// although it was already ticked on arrival.
TEST(ReceptionSetting, EachChoicePostsItsEventAgainWhenTickedAgain) {
  FakeStore s;
  s.stored = 1;
  ReceptionSettingModel m(s.ports(), "end");
  Visit(m, {1, 1, 0, 2, 5});
  EXPECT_EQ(s.events, (std::vector<std::string>{"end_setting_receive_load", "end_setting_receive_wifimob",
                                                "end_setting_receive_wifimob", "end_setting_receive_wifi",
                                                "end_setting_receive_no"}));
  EXPECT_EQ(m.selectIndex(), 2);
  EXPECT_EQ(ReceptionTitleKeys(), (std::vector<std::string>{"onlyWifi", "Wifi&WWAN", "NoRecive"}));
}

// The store changes from 0 to 2 between load and willAppear. The tick becomes 2 while the origin
// stays 0, so leaving signals although no row was touched.
TEST(ReceptionSetting, TheTickFollowsTheStoreAtEachAppearanceTheOriginOnlyAtLoad) {
  FakeStore s;
  s.stored = 0;
  ReceptionSettingModel m(s.ports(), "end");
  m.load();
  s.stored = 2;
  m.willAppear();
  EXPECT_EQ(m.originIndex(), 0);
  EXPECT_EQ(m.selectIndex(), 2);
  m.willDisappear();
  EXPECT_EQ(s.syncs, 1);
}

struct AboutCase {
  const char* name;
  AboutInput in;
  double logoTop, iconBottomGap, margin;
};

TEST(AboutGeometry, LogoAndBottomLinesKeepTheirMarginsByShapeAndSize) {
  auto in = [](double w, double h, bool landscape, bool phone = true) {
    AboutInput i;
    i.screenWidth = w;
    i.screenHeight = h;
    i.viewHeight = h - 64;
    i.landscape = landscape;
    i.phone = phone;
    i.logoWidth = 100;
    i.logoHeight = 60;
    return i;
  };
  // The tighter margins need a phone as well as the small landscape size: the tablet row has the
  // same 568 by 320 and still gets 30.
  const std::vector<AboutCase> cases = {
      {"4-inch portrait", in(320, 568, false), 37, 37, 30},
      {"4-inch landscape", in(568, 320, true), 20, 18, 18},
      {"larger portrait", in(375, 667, false), 37, 37, 30},
      {"larger landscape", in(667, 375, true), 30, 30, 30},
      {"tablet 568 landscape", in(568, 320, true, false), 30, 30, 30},
  };
  for (const AboutCase& c : cases) {
    const AboutLayout l = LayoutAbout(c.in);
    EXPECT_EQ(l.logo, (AboutRect{(c.in.screenWidth - 100) / 2, c.logoTop, 100, 60})) << c.name;
    EXPECT_EQ(l.version, (AboutRect{0, c.logoTop + 60, c.in.screenWidth, 20})) << c.name;
    // The background ends below the 60 high logo, the 20 high version line and the gap: 37 + 80 +
    // 37 = 154 in portrait.
    EXPECT_EQ(l.iconBackground, (AboutRect{0, 0, c.in.screenWidth, c.logoTop + 80 + c.iconBottomGap})) << c.name;
    // For 320 by 568 the view is 504 high, so the lines start at 442 and 461, and the second ends
    // at 474, 30 above the bottom.
    EXPECT_EQ(l.firstLine, (AboutRect{0, c.in.viewHeight - 32 - c.margin, c.in.screenWidth, 13})) << c.name;
    EXPECT_EQ(l.secondLine, (AboutRect{0, c.in.viewHeight - 13 - c.margin, c.in.screenWidth, 13})) << c.name;
  }
  EXPECT_EQ(AboutVersionText("Korvana", "1.2.3"), "Korvana V1.2.3");
  EXPECT_EQ(AboutNoticeText("Korvana Ltd.", "All rights reserved."), "Korvana Ltd. All rights reserved.");
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// The delegate is shared by the whole process, so the flag is set first instead of relying on a
// starting value. Reading it through both the port and the delegate shows that the port keeps no
// copy of its own.
TEST(SettingsProductPorts, DoNotDisturbIsTheAppDelegatesFlagAndTheSyncSignalFiresOnce) {
  shell::AppDelegate::Shared().doNotDisturbInMeeting = true;
  CallSettingPorts call = CallSettingProductPorts();
  EXPECT_TRUE(call.doNotDisturb());
  call.setDoNotDisturb(false);
  EXPECT_FALSE(shell::AppDelegate::Shared().isDoNotDisturbInMeeting());
  EXPECT_FALSE(call.doNotDisturb());
  call.setDoNotDisturb(true);
  EXPECT_TRUE(shell::AppDelegate::Shared().isDoNotDisturbInMeeting());
  int syncs = 0;
  auto watch = services::SyncDataManager::sharedInstance().signalSyncData.Subscribe(
      [&](const platform::reactive::Unit&) { ++syncs; });
  ReceptionProductPorts().signalSyncData();
  EXPECT_EQ(syncs, 1);
}

}  // namespace
}  // namespace settings
