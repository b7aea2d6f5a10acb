// The tab bar's per-tab look (title, picture, selected picture, title
// colours) and the report of clicks, including one on the selected tab.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPainter>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "testing/qtwidgets.h"

namespace {

using platform::ui::TabBarController;
using platform::ui::TabBarItem;
using platform::ui::ViewController;

// A 25 by 25 square of one solid colour, so a search of the grabbed window for that colour tells
// which picture a tab is showing.
QPixmap TabItemsSquare(const QColor& c) {
  QPixmap p(25, 25);
  p.fill(c);
  return p;
}

// Whether some pixel of the rectangle is near the colour.
bool TabItemsHas(const QImage& image, const QRect& r, const QColor& c, int tol) {
  // QRect's right() and bottom() are the last column and row inside the rectangle, so the loops
  // include them. An empty rectangle runs no iteration and gives false.
  for (int x = r.left(); x <= r.right(); ++x)
    for (int y = r.top(); y <= r.bottom(); ++y)
      if (testing_support::ColorNear(testing_support::PixelAt(image, x, y), c, tol)) return true;
  return false;
}

class UiTabItemsTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    tabs = std::make_shared<TabBarController>();
    for (int i = 0; i < 3; ++i) {
      pages.push_back(std::make_shared<ViewController>());
      pages.back()->setTitle("page" + std::to_string(i));
    }
    // The controllers go in before the items, because a new set of controllers drops the items set
    // earlier, as the last test shows.
    tabs->setViewControllers({pages[0], pages[1], pages[2]});
    tabs->setTabBarItem(0, {"One", TabItemsSquare(Qt::green), TabItemsSquare(Qt::red)});
    // The empty title makes the tab fall back to its controller's title, "page1".
    tabs->setTabBarItem(1, {"", TabItemsSquare(Qt::green), TabItemsSquare(Qt::red)});
    // The null selected picture covers the other fallback: this tab stays green even while
    // selected.
    tabs->setTabBarItem(2, {"Three", TabItemsSquare(Qt::green), QPixmap()});
    tabs->setTabTitleColors(QColor(0xad, 0xb0, 0xb5), QColor(0x32, 0x90, 0xf6));
    // Records each click as the tab's index and whether that tab was already selected, in the
    // order the clicks came.
    tabs->setTabClickedHook([this](int i, bool was) { clicks.emplace_back(i, was); });
    window->setRootViewController(tabs);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
  }
  void TearDown() override {
    window.reset();
    // The scale is set by a free function and outlives the fixture, so it goes back to 1 for the
    // tests that follow.
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // The button's rectangle in window coordinates, to match an image grabbed from the whole window.
  // The index must be that of an existing tab, since tabButton gives null past the last one and
  // the result is used unchecked.
  QRect ButtonRect(int i) {
    QAbstractButton* b = tabs->tabButton(i);
    return QRect(b->mapTo(window.get(), QPoint(0, 0)), b->size());
  }

  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<TabBarController> tabs;
  std::vector<std::shared_ptr<ViewController>> pages;
  std::vector<std::pair<int, bool>> clicks;
};

TEST_F(UiTabItemsTest, SelectedTabShowsItsSelectedPictureAndColour) {
  EXPECT_EQ(tabs->tabButton(0)->text(), "One");
  EXPECT_EQ(tabs->tabButton(1)->text(), "page1");  // no title of its own: the screen's
  EXPECT_EQ(tabs->tabButton(3), nullptr);
  // Tab 0 has both pictures and tab 2 lacks the selected one, so these two selections cover the
  // normal case and the fallback.
  for (int selected : {0, 2}) {
    tabs->setSelectedIndex(selected);
    testing_support::PumpEvents();
    const QImage image = testing_support::GrabImage(window.get());
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(selected) + "/" + std::to_string(i));
      const QRect r = ButtonRect(i);
      // Tab 2 has no selected picture: its plain one shows when selected.
      const bool red = i == selected && i != 2;
      // With tab 0 selected, tab 0 must be red with no green and the others green; with tab 2
      // selected, all three are green.
      EXPECT_EQ(TabItemsHas(image, r, Qt::red, 10), red);
      EXPECT_EQ(TabItemsHas(image, r, Qt::green, 10), !red);
      // The title's colour: blue on the selected tab, grey on the others.
      EXPECT_EQ(TabItemsHas(image, r, QColor(0x32, 0x90, 0xf6), 40), i == selected);
      EXPECT_EQ(TabItemsHas(image, r, QColor(0xad, 0xb0, 0xb5), 20), i != selected);
    }
  }
}

TEST_F(UiTabItemsTest, ClicksAreReportedAlsoOnTheSelectedTab) {
  QTest::mouseClick(tabs->tabButton(1), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(tabs->selectedIndex(), 1);
  QTest::mouseClick(tabs->tabButton(1), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(tabs->selectedIndex(), 1);
  tabs->setSelectedIndex(0);  // a change from code is no click
  QTest::mouseClick(tabs->tabButton(0), Qt::LeftButton);
  // No events are pumped after the last click, so the hook has to run within the click itself. The
  // last pair says true because the code had already selected tab 0.
  EXPECT_EQ(clicks, (std::vector<std::pair<int, bool>>{{1, false}, {1, true}, {0, true}}));
}

TEST_F(UiTabItemsTest, ItemsGoWithANewSetOfTabs) {
  // Index 0 had the item "One" with a picture. Page 2 now sits there and must inherit neither, so
  // its own title shows and the icon is null.
  tabs->setViewControllers({pages[2], pages[0]});
  EXPECT_EQ(tabs->tabBarItem(0).title, "");
  EXPECT_EQ(tabs->tabButton(0)->text(), "page2");
  EXPECT_TRUE(tabs->tabButton(0)->icon().isNull());
  tabs->setTabBarItem(5, {"x", {}, {}});  // out of range: ignored
  EXPECT_EQ(tabs->tabBarItem(5).title, "");
}

}  // namespace
