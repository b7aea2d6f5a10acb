// The alert helper: buttons in order with their indexes, the preferred
// destructive button, the end of the further titles, and empty sheets.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "shell/views/alerthelper.h"
#include "testing/qtwidgets.h"

namespace {

using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using shell::views::AlertHelper;

// Shows a phone-sized window whose navigation controller is handed to AlertHelper as its root, so
// that alerts are presented on signIn. Tests fetch the alert with Shown, click its real buttons
// and compare what Recorder wrote into clicks.
class ViewsAlertHelperTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // With animations at zero length, tests can look at the result straight after a click.
    platform::ui::SetAnimationDurationScale(0);
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    signIn = std::make_shared<platform::ui::NavigationController>(std::make_shared<platform::ui::ViewController>());
    window->setRootViewController(signIn);
    AlertHelper::SetLoginRootProvider([this] { return signIn.get(); });
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    // The provider holds this fixture by pointer, so it is taken away before the members it reads
    // are released.
    AlertHelper::SetLoginRootProvider(nullptr);
    window.reset();
    signIn.reset();
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // Null both when nothing is presented and when the presented controller is not an alert.
  std::shared_ptr<AlertController> Shown() {
    return std::dynamic_pointer_cast<AlertController>(signIn->presentedViewController());
  }
  AlertHelper::Click Recorder() {
    // Writes into the fixture, so the block must not be called after the test has ended.
    return [this](const platform::ui::AlertAction& a, int index) { clicks.emplace_back(a.title, index); };
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }

  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<platform::ui::NavigationController> signIn;
  std::vector<std::pair<std::string, int>> clicks;
};

// With no destructive and no further titles, the cancel title becomes an ordinary button: its
// style is Default, yet it still reports index 0.
TEST_F(ViewsAlertHelperTest, OnlyACancelTitleShowsOneButtonReportingZero) {
  AlertHelper::alertWithTitle("Signed out", "Your account signed in elsewhere", "OK", std::nullopt, Recorder(), {});
  auto alert = Shown();
  ASSERT_TRUE(alert);
  // The helper still names the root as its top controller while the alert is up.
  EXPECT_EQ(AlertHelper::topViewController(), signIn.get());
  ASSERT_EQ(alert->buttons().size(), 1u);
  EXPECT_EQ(alert->actions()[0].style, AlertActionStyle::Default);
  testing_support::SaveScreenshot(window.get(), "views_alerthelper_cancel_" + Tag());
  QTest::mouseClick(alert->buttons()[0], Qt::LeftButton);
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, int>>{{"OK", 0}}));
  // Without a click block nothing is called, and the alert still closes.
  AlertHelper::alertWithTitle("T", std::nullopt, "OK", std::nullopt, nullptr, {});
  QTest::mouseClick(Shown()->buttons()[0], Qt::LeftButton);
  EXPECT_EQ(Shown(), nullptr);
}

// Position and reported index differ: the destructive button stands second but reports -1, so the
// further titles count from 1 with or without it.
TEST_F(ViewsAlertHelperTest, ButtonsInOrderWithIndexesAndThePreferredDestructive) {
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    clicks.clear();
    // A click closes the alert, so each of the four buttons needs a new one. The clicks add up
    // over the loop and are compared together after it.
    for (int tap = 0; tap < 4; ++tap) {
      AlertHelper::alertWithTitle("Leave", "Leave the room?", "Cancel", "End for all", Recorder(),
                                  {std::string("Leave"), std::string("Stay muted")});
      auto alert = Shown();
      ASSERT_TRUE(alert);
      std::vector<std::string> titles;
      for (auto& a : alert->actions()) titles.push_back(a.title);
      EXPECT_EQ(titles, (std::vector<std::string>{"Cancel", "End for all", "Leave", "Stay muted"}));
      // This is the position in actions(), not the -1 that the click block receives.
      EXPECT_EQ(alert->preferredAction(), 1);
      EXPECT_EQ(alert->actions()[1].style, AlertActionStyle::Destructive);
      // The alert has the same content for each tap, so its look is checked once per window size.
      if (tap == 0) {
        const QImage image = testing_support::GrabImage(window.get());
        testing_support::SaveScreenshot(window.get(), "views_alerthelper_full_" + Tag());
        // The destructive button's text is red.
        QPushButton* red = alert->buttons()[1];
        const QRect r(red->mapTo(window.get(), QPoint(0, 0)), red->size());
        // One pixel near the red is enough, so the test does not depend on where the font puts its
        // strokes. Two rows are skipped at the top.
        bool redInk = false;
        for (int x = r.left(); x < r.right() && !redInk; ++x)
          for (int y = r.top() + 2; y < r.bottom() && !redInk; ++y)
            redInk = testing_support::ColorNear(testing_support::PixelAt(image, x, y), QColor("#ff3b30"), 40);
        EXPECT_TRUE(redInk);
        EXPECT_NEAR(alert->box()->geometry().center().y(), size.height() / 2, 1);
      }
      QTest::mouseClick(alert->buttons()[tap], Qt::LeftButton);
    }
    EXPECT_EQ(clicks, (std::vector<std::pair<std::string, int>>{
                          {"Cancel", 0}, {"End for all", -1}, {"Leave", 1}, {"Stay muted", 2}}));
  }
}

// The empty entry ends the list, so "Never" gets no button. "One" reports 1 although no cancel
// button stands before it.
TEST_F(ViewsAlertHelperTest, FurtherTitlesEndAtTheFirstNone) {
  AlertHelper::alertWithTitle(std::nullopt, "Message", std::nullopt, std::nullopt, Recorder(),
                              {std::string("One"), std::nullopt, std::string("Never")});
  auto alert = Shown();
  ASSERT_TRUE(alert);
  ASSERT_EQ(alert->actions().size(), 1u);
  QTest::mouseClick(alert->buttons()[0], Qt::LeftButton);
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, int>>{{"One", 1}}));
}

TEST_F(ViewsAlertHelperTest, ActionSheetIndexesAndEmptySheets) {
  // Without further titles there is no sheet, whether the cancel title is missing or, as in the
  // next call, empty.
  AlertHelper::actionSheetWithTitle("Share", std::nullopt, std::nullopt, {}, Recorder());
  EXPECT_EQ(Shown(), nullptr);
  AlertHelper::actionSheetWithTitle("Share", std::nullopt, std::string(), {}, Recorder());
  EXPECT_EQ(Shown(), nullptr);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    clicks.clear();
    for (int tap = 0; tap < 3; ++tap) {
      AlertHelper::actionSheetWithTitle("Share", "Choose", "Cancel", {"Copy link", "E-mail"}, Recorder());
      auto sheet = Shown();
      ASSERT_TRUE(sheet);
      EXPECT_EQ(sheet->style(), platform::ui::AlertStyle::ActionSheet);
      // In a sheet the cancel title gets the Cancel style, where a lone one in an alert gets
      // Default.
      EXPECT_EQ(sheet->actions()[0].style, AlertActionStyle::Cancel);
      if (tap == 0) {
        testing_support::SaveScreenshot(window.get(), "views_alerthelper_sheet_" + Tag());
        QPushButton* cancel = sheet->buttons()[0];
        const QPoint bottom = cancel->mapTo(window.get(), QPoint(0, cancel->height()));
        // Cancel is action 0 but lies lowest: its bottom edge is one sheet margin above the
        // window's.
        EXPECT_EQ(bottom.y(), size.height() - AlertController::kSheetMargin);
      }
      QTest::mouseClick(sheet->buttons()[tap], Qt::LeftButton);
    }
    EXPECT_EQ(clicks, (std::vector<std::pair<std::string, int>>{{"Cancel", 0}, {"Copy link", 1}, {"E-mail", 2}}));
  }
  // A cancel title that is empty still makes a sheet with further titles.
  clicks.clear();
  AlertHelper::actionSheetWithTitle(std::nullopt, std::nullopt, std::string(), {"Only"}, Recorder());
  ASSERT_TRUE(Shown());
  // The empty cancel title counts as an action of its own beside "Only".
  EXPECT_EQ(Shown()->actions().size(), 2u);
}

}  // namespace
