// The new-version guide on a private X server: two pages side by side with
// their pictures, titles and the button on the second only, the page
// control's colours and its switch at the midpoint of a drag, paging by
// drag, wheel and keys, the button running the block at the press, the
// layout following the window's shape, and the models without pages.
// Screenshots at 375x667 and 667x375.
#include "screens/settings/views/guideviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace {

using settings::NewFeaturesModel;
using settings::views::NewFeaturesViewController;

std::string GuideEn(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The model the launch builds.
NewFeaturesModel LaunchModel(std::function<void()> block) {
  NewFeaturesModel m;
  m.arr_newFeatureDics = {{{"image", "LauncherGuide0"}, {"title", GuideEn("newFeature_title0")}, {"detail", ""}},
                          {{"image", "LauncherGuide1"}, {"title", GuideEn("newFeature_title1")}, {"detail", ""}}};
  m.nFeaturesModelCount = 2;
  m.str_newFeatureBtnTitle = GuideEn("start");
  m.btn_Block = std::move(block);
  return m;
}

class GuideScreenTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
  }
  void TearDown() override {
    window.reset();
    guide.reset();
    shell::views::BaseViewController::ClearTopVC();
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  void Show(NewFeaturesModel model) {
    guide = std::make_shared<NewFeaturesViewController>();
    guide->setModel(std::move(model));
    window->setRootViewController(guide);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
  }
  void Resize(QSize size) {
    window->resize(size);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return guide->view()->size() == size; }));
    testing_support::PumpEvents();
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
  // A drag across the scroll view from x0 to x1 at the window's middle
  // height, released at x1 unless told otherwise.
  void Drag(int x0, int x1, bool release = true) {
    QWidget* sv = guide->scrollView();
    const int y = sv->height() / 2;
    QTest::mousePress(sv, Qt::LeftButton, {}, QPoint(x0, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(x1, y), sv->mapToGlobal(QPointF(x1, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sv, &move);
    if (release) QTest::mouseRelease(sv, Qt::LeftButton, {}, QPoint(x1, y));
  }
  QColor DotColour(int i) {
    auto* pc = guide->pageControl();
    const QImage shot = testing_support::GrabImage(window.get());
    const QPoint c = pc->mapTo(window.get(), pc->dotCentre(i));
    return testing_support::PixelAt(shot, c.x(), c.y());
  }

  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<NewFeaturesViewController> guide;
};

TEST_F(GuideScreenTest, TwoPagesWithTheButtonOnTheSecondAtTheirPlaces) {
  int pressed = 0;
  ASSERT_NO_FATAL_FAILURE(Show(LaunchModel([&] { ++pressed; })));
  EXPECT_TRUE(guide->shouldStatusbarHidden);
  EXPECT_TRUE(guide->shouldNavigationBarHidden);
  auto* pc = guide->pageControl();
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->numberOfPages(), 2);
  EXPECT_EQ(pc->currentPage(), 0);
  EXPECT_EQ(InWindow(pc), QRect(138, 622, 100, 30));
  // Both pages, side by side, the second beyond the window's right edge.
  ASSERT_NE(guide->titleLabel(0), nullptr);
  ASSERT_NE(guide->titleLabel(1), nullptr);
  EXPECT_EQ(guide->titleLabel(0)->text().toStdString(), "Meet from your desktop");
  EXPECT_EQ(guide->titleLabel(1)->text().toStdString(), "Join a room with one link");
  EXPECT_EQ(guide->titleLabel(0)->geometry(), QRect(0, 80, 375, 30));
  EXPECT_EQ(guide->titleLabel(1)->geometry(), QRect(375, 80, 375, 30));
  EXPECT_EQ(guide->titleLabel(0)->palette().color(QPalette::WindowText), QColor(93, 97, 108));
  EXPECT_EQ(guide->titleLabel(0)->font().pixelSize(), 27);
  EXPECT_EQ(guide->detailLabel(0), nullptr) << "an empty detail adds no line";
  EXPECT_EQ(guide->detailLabel(1), nullptr);
  // The 280 x 220 pictures, centred on their pages.
  EXPECT_EQ(guide->pictureView(0)->geometry(), QRect(48, 224, 280, 220));
  EXPECT_EQ(guide->pictureView(1)->geometry(), QRect(375 + 48, 224, 280, 220));
  EXPECT_FALSE(guide->pictureView(1)->pixmap().isNull());
  // The button: on the second page only, 375 / 230 x 186 wide, 40 high.
  QPushButton* button = guide->experienceButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->parentWidget(), guide->titleLabel(1)->parentWidget());
  EXPECT_EQ(button->geometry(), QRect(375 + 36, 554, 303, 40));
  EXPECT_EQ(button->text().toStdString(), "Start");
  EXPECT_EQ(guide->scrollView()->contentWidth(), 750);
  // The first page shows: white, the current dot blue, the other grey.
  const QImage first = testing_support::GrabImage(window.get());
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(first, 4, 4), Qt::white));
  EXPECT_TRUE(testing_support::ColorNear(DotColour(0), QColor(0x32, 0x90, 0xf6)))
      << testing_support::ColorText(DotColour(0));
  EXPECT_TRUE(testing_support::ColorNear(DotColour(1), QColor(0xd7, 0xdc, 0xeb)))
      << testing_support::ColorText(DotColour(1));
  // The title's colour appears in the title's band.
  bool titleInk = false;
  for (int x = 0; x < 375 && !titleInk; ++x)
    for (int y = 80; y < 110 && !titleInk; ++y) titleInk = testing_support::ColorNear(testing_support::PixelAt(first, x, y), QColor(93, 97, 108), 20);
  EXPECT_TRUE(titleInk);
  EXPECT_FALSE(button->isVisibleTo(window.get()) && InWindow(button).intersects(window->rect()))
      << "the button is off screen on the first page";
  testing_support::SaveScreenshot(window.get(), "guide_page0_" + Tag());
  EXPECT_EQ(pressed, 0);
}

TEST_F(GuideScreenTest, DraggingSwitchesThePageControlAtTheMidpointAndRestsOnAPage) {
  ASSERT_NO_FATAL_FAILURE(Show(LaunchModel({})));
  auto* pc = guide->pageControl();
  struct Step {
    int from, to;
    bool release;
    double offset;
    int page;
  };
  // Within a drag the offset follows the pointer; at release it rests on
  // the nearest page.
  const std::vector<Step> steps = {
      {300, 114, false, 186, 0},   // just short of halfway
      {300, 112, false, 188, 1},   // just past it
      {300, 114, true, 0, 0},      // released short: back to the first page
      {300, 100, true, 375, 1},    // released past: the second page
      {10, 300, false, 85, 0},     // back most of the way
      {10, 100, true, 375, 1},     // released short of halfway: stays
  };
  for (const Step& s : steps) {
    Drag(s.from, s.to, s.release);
    EXPECT_DOUBLE_EQ(guide->scrollView()->contentOffsetX(), s.offset) << s.from << " -> " << s.to;
    EXPECT_EQ(pc->currentPage(), s.page) << s.from << " -> " << s.to;
    if (!s.release) QTest::mouseRelease(guide->scrollView(), Qt::LeftButton, {}, QPoint(s.from, 300));
  }
  // No bouncing past the ends.
  Drag(300, 10, false);
  EXPECT_DOUBLE_EQ(guide->scrollView()->contentOffsetX(), 375);
  QTest::mouseRelease(guide->scrollView(), Qt::LeftButton, {}, QPoint(10, 300));
}

TEST_F(GuideScreenTest, WheelAndKeysTurnOnePageAtATime) {
  ASSERT_NO_FATAL_FAILURE(Show(LaunchModel({})));
  auto* sv = guide->scrollView();
  auto wheel = [&](int dy) {
    QWheelEvent e(QPointF(100, 100), sv->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(sv, &e);
  };
  wheel(-60);
  EXPECT_EQ(sv->contentOffsetX(), 0) << "half a notch turns nothing";
  wheel(-60);
  EXPECT_EQ(sv->contentOffsetX(), 375);
  wheel(-120);
  EXPECT_EQ(sv->contentOffsetX(), 375) << "the last page stays";
  wheel(120);
  EXPECT_EQ(sv->contentOffsetX(), 0);
  EXPECT_EQ(guide->pageControl()->currentPage(), 0);
  struct Key {
    Qt::Key key;
    int page;
  };
  for (const Key& k : std::vector<Key>{{Qt::Key_Right, 1}, {Qt::Key_Right, 1}, {Qt::Key_Left, 0},
                                       {Qt::Key_End, 1}, {Qt::Key_Home, 0}, {Qt::Key_PageDown, 1}}) {
    QTest::keyClick(sv, k.key);
    EXPECT_EQ(guide->pageControl()->currentPage(), k.page) << k.key;
    EXPECT_EQ(sv->contentOffsetX(), 375.0 * k.page) << k.key;
  }
}

TEST_F(GuideScreenTest, TheButtonRunsTheBlockAtThePressAndDoesNothingWithoutOne) {
  int pressed = 0;
  ASSERT_NO_FATAL_FAILURE(Show(LaunchModel([&] { ++pressed; })));
  QTest::keyClick(guide->scrollView(), Qt::Key_Right);
  testing_support::PumpEvents();
  QPushButton* button = guide->experienceButton();
  EXPECT_EQ(InWindow(button), QRect(36, 554, 303, 40));
  EXPECT_EQ(guide->pageControl()->currentPage(), 1);
  const QImage shot = testing_support::GrabImage(window.get());
  testing_support::SaveScreenshot(window.get(), "guide_page1_" + Tag());
  // The gradient runs from "10A8FF" on the left to "2885FF" on the right.
  const QColor left = testing_support::PixelAt(shot, 36 + 30, 554 + 20);
  const QColor right = testing_support::PixelAt(shot, 36 + 303 - 30, 554 + 20);
  EXPECT_TRUE(testing_support::ColorNear(left, QColor(0x10, 0xa8, 0xff), 24)) << testing_support::ColorText(left);
  EXPECT_TRUE(testing_support::ColorNear(right, QColor(0x28, 0x85, 0xff), 24)) << testing_support::ColorText(right);
  EXPECT_TRUE(testing_support::ColorNear(DotColour(1), QColor(0x32, 0x90, 0xf6)));
  EXPECT_TRUE(testing_support::ColorNear(DotColour(0), QColor(0xd7, 0xdc, 0xeb)));
  // White title text in the button's middle.
  bool white = false;
  for (int x = 36 + 120; x < 36 + 183 && !white; ++x)
    for (int y = 560; y < 590 && !white; ++y) white = testing_support::ColorNear(testing_support::PixelAt(shot, x, y), Qt::white, 30);
  EXPECT_TRUE(white) << "the button's white title";
  // At the press, before any release.
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(pressed, 1);
  QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(pressed, 1) << "the release runs nothing more";

  // Without a block nothing happens.
  ASSERT_NO_FATAL_FAILURE(Show(LaunchModel({})));
  QTest::keyClick(guide->scrollView(), Qt::Key_Right);
  guide->ExperienceClick();
  QTest::mouseClick(guide->experienceButton(), Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
}

TEST_F(GuideScreenTest, LandscapeKeepsThePageAndLaysOutForTheWiderWindow) {
  ASSERT_NO_FATAL_FAILURE(Show(LaunchModel({})));
  QTest::keyClick(guide->scrollView(), Qt::Key_Right);
  ASSERT_NO_FATAL_FAILURE(Resize(QSize(667, 375)));
  EXPECT_EQ(guide->pageControl()->currentPage(), 1) << "the same page after the turn";
  EXPECT_EQ(guide->scrollView()->contentOffsetX(), 667);
  EXPECT_EQ(guide->scrollView()->contentWidth(), 1334);
  EXPECT_EQ(InWindow(guide->pageControl()), QRect(284, 330, 100, 30));
  EXPECT_EQ(guide->titleLabel(1)->geometry(), QRect(667, 45, 667, 30));
  EXPECT_EQ(guide->pictureView(1)->geometry(), QRect(667 + 194, 78, 280, 220));
  // 667 / 230 x 186 = 539.4 wide; 83 % of 375 would cover the page
  // control, so it ends 8 above it.
  EXPECT_EQ(InWindow(guide->experienceButton()), QRect(64, 282, 539, 40));
  EXPECT_FALSE(InWindow(guide->experienceButton()).intersects(InWindow(guide->pageControl())));
  testing_support::SaveScreenshot(window.get(), "guide_page1_" + Tag());
  QTest::keyClick(guide->scrollView(), Qt::Key_Left);
  EXPECT_EQ(guide->pageControl()->currentPage(), 0);
  testing_support::SaveScreenshot(window.get(), "guide_page0_" + Tag());
}

TEST_F(GuideScreenTest, ModelsWithoutEnoughPagesShowNoPagesButTheCount) {
  struct Case {
    const char* name;
    int count;
    size_t dictionaries;
  };
  for (const Case& c : std::vector<Case>{{"no pages", 0, 0}, {"fewer dictionaries than pages", 3, 2}}) {
    NewFeaturesModel m = LaunchModel({});
    m.nFeaturesModelCount = c.count;
    m.arr_newFeatureDics.resize(c.dictionaries);
    ASSERT_NO_FATAL_FAILURE(Show(std::move(m)));
    EXPECT_EQ(guide->pageControl()->numberOfPages(), c.count) << c.name;
    EXPECT_EQ(guide->titleLabel(0), nullptr) << c.name;
    EXPECT_EQ(guide->experienceButton(), nullptr) << c.name;
    EXPECT_EQ(guide->scrollView()->contentWidth(), 0) << c.name;
    QTest::keyClick(guide->scrollView(), Qt::Key_Right);
    EXPECT_EQ(guide->scrollView()->contentOffsetX(), 0) << c.name;
  }
}

TEST_F(GuideScreenTest, ADetailLineAndAWidePictureTakeTheirPlaces) {
  NewFeaturesModel m = LaunchModel({});
  m.arr_newFeatureDics[0]["detail"] = "Cameras, screens and whiteboards";
  // A picture wider than the window: 50 from the top, as wide as the window.
  m.arr_newFeatureDics[1]["image"] = "login_banner";  // 602 x 240
  ASSERT_NO_FATAL_FAILURE(Show(std::move(m)));
  QLabel* detail = guide->detailLabel(0);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->geometry(), QRect(0, 125, 375, 15));
  EXPECT_EQ(detail->palette().color(QPalette::WindowText), QColor(154, 154, 154));
  EXPECT_LE(detail->font().pixelSize(), 13);
  ASSERT_FALSE(guide->pictureView(1)->pixmap().isNull());
  // 602 x 240 at 375 wide: 149.5 high.
  EXPECT_EQ(guide->pictureView(1)->geometry(), QRect(375, 50, 375, 150));
  testing_support::SaveScreenshot(window.get(), "guide_detail_" + Tag());
}

TEST_F(GuideScreenTest, ALongTitleShrinksToFitTheWindow) {
  NewFeaturesModel m = LaunchModel({});
  m.arr_newFeatureDics[0]["title"] = "A title far too long for one line of a narrow window";
  ASSERT_NO_FATAL_FAILURE(Show(std::move(m)));
  QLabel* title = guide->titleLabel(0);
  EXPECT_LT(title->font().pixelSize(), 27);
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), 375);
}

}  // namespace
