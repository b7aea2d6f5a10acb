// The reception, call settings and about screens on a private X server:
// the ticked mode, what leaving stores and signals, the do-not-disturb
// switch, the about screen's content and margins by shape. Screenshots at
// 375x667 and 667x375.
#include "screens/settings/views/settingsscreens.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "screens/settings/views/settingscells.h"
#include "settingstest_support.h"

namespace {

using settings::views::CallSetViewController;
using settings::views::SetAboutViewController;
using settings::views::SetInternetViewController;
using settings_view_test::En;

// Stands in for what the reception screen talks to: Ports() binds its read, write, sync and event
// calls to the members below. A test sets `stored`, pushes a screen, acts on it, and then reads
// the outcome from `writes`, `syncs` and `events`. The window and the navigation stack come from
// the base fixture.
class SettingsScreensTest : public settings_view_test::SettingsScreenTest {
 protected:
  // The closures capture this fixture, so screens built from separate Ports() calls still share
  // one store and one event log.
  settings::ReceptionPorts Ports() {
    settings::ReceptionPorts p;
    // An empty `stored` reads as 0, so the screen can't tell a choice that was never saved from a
    // saved 0.
    p.read = [this] { return stored.value_or(0); };
    p.write = [this](int64_t v) {
      stored = v;
      writes.push_back(v);
    };
    p.signalSyncData = [this] { ++syncs; };
    p.postEvent = [this](const std::string& e) { events.push_back(e); };
    return p;
  }
  // Returns one flag per row in row order, so comparing the whole vector checks the ticked row and
  // that the others are clear.
  std::vector<bool> Ticks(const SetInternetViewController& s) const {
    std::vector<bool> out;
    for (auto* c : s.cells()) out.push_back(c->checkMarked());
    return out;
  }

  std::optional<int64_t> stored;
  std::vector<int64_t> writes;
  int syncs = 0;
  std::vector<std::string> events;
};

TEST_F(SettingsScreensTest, ReceptionTicksTheStoredModeAndStoresTheChoiceOnLeaving) {
  struct Case {
    const char* prefix;
    std::optional<int64_t> stored;
    int choose;
    int64_t written;
    int syncs;
  };
  // A `choose` of -1 leaves without a tap. A write is expected in all five cases, but a sync just
  // once: under "end" with 1 changed to 2. A change under "mid" (0 to 2) and an unchanged "end" (2
  // to 2) both expect 0 syncs.
  const std::vector<Case> cases = {
      {"mid", std::nullopt, -1, 0, 0},
      {"end", 1, -1, 1, 0},
      {"end", 1, 2, 2, 1},
      {"mid", 0, 2, 2, 0},
      {"end", 2, 2, 2, 0},
  };
  for (const Case& c : cases) {
    stored = c.stored;
    // One fixture serves all the cases, so the logs are emptied first; otherwise events.front()
    // would still be the first case's load event.
    writes.clear();
    syncs = 0;
    events.clear();
    auto screen = std::make_shared<SetInternetViewController>(Ports());
    // The prefix has to be set before the push, because the load event that carries it is posted
    // before any tap.
    screen->setPrefix(c.prefix);
    Push(screen);
    EXPECT_EQ(screen->title(), En("ReciveVideo"));
    std::vector<bool> ticks(3, false);
    // The stored mode is also the row index: nullopt becomes 0 and gives {true, false, false},
    // while 1 ticks the middle row.
    ticks[c.stored.value_or(0)] = true;
    EXPECT_EQ(Ticks(*screen), ticks) << c.prefix;
    if (c.choose >= 0) {
      QTest::mouseClick(screen->cells()[c.choose], Qt::LeftButton);
      ticks.assign(3, false);
      ticks[c.choose] = true;
      EXPECT_EQ(Ticks(*screen), ticks);
    }
    // A tap moves the tick and nothing more; the value is written when Pop() takes the screen off
    // the stack.
    EXPECT_TRUE(writes.empty());
    Pop();
    // Comparing the whole vector also proves a single write. The first case, with nothing stored
    // and no tap, still writes 0.
    EXPECT_EQ(writes, std::vector<int64_t>{c.written}) << c.prefix;
    EXPECT_EQ(syncs, c.syncs) << c.prefix;
    // The first event alone is compared, since a tap adds its own event behind it.
    EXPECT_EQ(events.front(), std::string(c.prefix) + "_setting_receive_load");
  }
}

TEST_F(SettingsScreensTest, ReceptionRowsLookAndChooseAgain) {
  stored = 1;
  auto screen = std::make_shared<SetInternetViewController>(Ports());
  screen->setPrefix("end");
  Push(screen);
  // This must stop the test on a mismatch, because the loop below indexes three cells.
  ASSERT_EQ(screen->cells().size(), 3u);
  const std::vector<std::string> titles = {En("onlyWifi"), En("Wifi&WWAN"), En("NoRecive")};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(screen->cells()[i]->text().toStdString(), titles[i]);
    // The tops come out at 20, 68 and 116.
    EXPECT_EQ(screen->cells()[i]->geometry(), QRect(0, 20 + 48 * static_cast<int>(i), window->width(), 48));
  }
  // Row 1 is already ticked from `stored`, and both taps still post their event: repeated choices
  // are not filtered out.
  QTest::mouseClick(screen->cells()[1], Qt::LeftButton);
  QTest::mouseClick(screen->cells()[1], Qt::LeftButton);
  EXPECT_EQ(events, (std::vector<std::string>{"end_setting_receive_load", "end_setting_receive_wifimob",
                                              "end_setting_receive_wifimob"}));
  // The page's grey, white rows, the check mark on the ticked row.
  const QImage shot = testing_support::GrabImage(screen->view());
  // y = 5 falls in the 20-point gap above the rows, and y = 30 inside the first row, which covers
  // 20 to 67.
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, 5, 5), QColor(0xF0, 0xF2, 0xF6)));
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, 5, 30), Qt::white));
  QImage row = testing_support::GrabImage(screen->cells()[1]);
  bool blue = false;
  // Searches the strip where the mark sits, x 345 to 359 and y 15 to 32 in a 375-wide row. One
  // bluish pixel is enough, so the check doesn't hang on the mark's exact outline.
  for (int x = row.width() - 30; x < row.width() - 15; ++x)
    for (int y = 15; y < 33; ++y)
      blue = blue || testing_support::ColorNear(testing_support::PixelAt(row, x, y), QColor(0x32, 0x90, 0xF6), 30);
  EXPECT_TRUE(blue);
  ShootBothShapes("settings_reception");
}

TEST_F(SettingsScreensTest, DoNotDisturbShowsAndKeepsTheInMemoryFlag) {
  bool flag = true;
  settings::CallSettingPorts ports;
  // Both closures refer to the local `flag`, so a flip of the switch can be checked at once,
  // before the screen is left.
  ports.doNotDisturb = [&] { return flag; };
  ports.setDoNotDisturb = [&](bool on) { flag = on; };
  auto screen = std::make_shared<CallSetViewController>(ports);
  Push(screen);
  EXPECT_EQ(screen->title(), En("CallSetting"));
  auto* cell = screen->switchCell();
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->titleLabel()->text().toStdString(), En("doNotDisturbDuringTheMeeting"));
  EXPECT_EQ(cell->geometry(), QRect(0, 20, window->width(), 48));
  EXPECT_TRUE(cell->cellRightSwitch()->isChecked());
  ShootBothShapes("settings_callset_on");
  QTest::mouseClick(cell->cellRightSwitch(), Qt::LeftButton);
  EXPECT_FALSE(flag);
  ShootBothShapes("settings_callset_off");
  Pop();
  // A second screen is built from the same ports, so its switch can learn the off state from the
  // getter alone and not from the earlier cell.
  auto again = std::make_shared<CallSetViewController>(ports);
  Push(again);
  EXPECT_FALSE(again->switchCell()->cellRightSwitch()->isChecked());
  QTest::mouseClick(again->switchCell()->cellRightSwitch(), Qt::LeftButton);
  EXPECT_TRUE(flag);
}

TEST_F(SettingsScreensTest, AboutShowsOneOfEachWithTheMarginsOfTheShape) {
  auto screen = std::make_shared<SetAboutViewController>([] {
    return settings::views::AboutTexts{"Korvana", "2.4.1"};
  });
  Push(screen);
  EXPECT_EQ(screen->title(), En("About"));
  struct Case {
    QSize size;
    int logoTop, margin;
  };
  // Portrait comes twice, so the third pass shows that the margins return after landscape.
  for (const Case& c : std::vector<Case>{{{375, 667}, 37, 30}, {{667, 375}, 30, 30}, {{375, 667}, 37, 30}}) {
    Resize(c.size);
    QWidget* page = screen->view();
    // The counts are taken after each resize, so a layout pass that added labels again would fail
    // here.
    EXPECT_EQ(page->findChildren<QLabel*>("AboutLogo").size(), 1u);
    EXPECT_EQ(page->findChildren<QLabel*>("AboutVersion").size(), 1u);
    EXPECT_EQ(page->findChildren<QLabel*>("AboutCopyright").size(), 1u);
    EXPECT_EQ(page->findChildren<QLabel*>("AboutCompany").size(), 1u);
    const QRect logo = screen->logoView()->geometry();
    EXPECT_EQ(logo.top(), c.logoTop);
    // Both widths are odd, so the expected centre is the plain integer half: 187 for 375 and 333
    // for 667.
    EXPECT_EQ(logo.center().x(),
              c.size.width() / 2 - (c.size.width() % 2 == 0 ? 1 : 0) + (logo.width() % 2 == 0 ? 0 : 0))
        << logo.x();
    EXPECT_EQ(screen->versionLabel()->text(), "Korvana V2.4.1");
    // QRect::bottom() is top + height - 1, so bottom() + 1 is the edge just below the logo, and
    // the label starts there without a gap.
    EXPECT_EQ(screen->versionLabel()->geometry().top(), logo.bottom() + 1);
    EXPECT_EQ(screen->companyLabel()->geometry().bottom() + 1, page->height() - c.margin);
    // Measured from the page's bottom edge, like the company label: its top lies 32 above that
    // label's lower edge.
    EXPECT_EQ(screen->copyrightLabel()->geometry().top(), page->height() - 32 - c.margin);
    EXPECT_EQ(screen->companyLabel()->text().toStdString(), En("companyInfo") + " " + En("copyright"));
    const QImage shot = testing_support::GrabImage(page);
    const QColor grey = screen->versionLabel()->palette().color(QPalette::WindowText);
    EXPECT_EQ(grey, QColor(0xAD, 0xB0, 0xB5));
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, 2, page->height() / 2), Qt::white));
  }
  ShootBothShapes("settings_about");
}

TEST_F(SettingsScreensTest, AboutOnAFourInchPhoneInLandscapeKeepsTheSmallMargins) {
  auto screen = std::make_shared<SetAboutViewController>([] {
    return settings::views::AboutTexts{"Korvana", "2.4.1"};
  });
  Push(screen);
  // This shape is landscape as well, yet expects 20 and 18 where 667 x 375 expects 30 and 30, so
  // the margins depend on the size and not just on the orientation.
  Resize({568, 320});
  EXPECT_EQ(screen->logoView()->geometry().top(), 20);
  EXPECT_EQ(screen->companyLabel()->geometry().bottom() + 1, screen->view()->height() - 18);
  EXPECT_EQ(screen->iconBkView()->geometry().bottom() + 1, screen->versionLabel()->geometry().bottom() + 1 + 18);
}

}  // namespace
