// The marking screen in a window under Xvfb: the block moved into its
// frame, the eight colour buttons drawn in the pen colours, the pen and
// eraser by click with what the page canvases read in the service, the
// layouts of both orientations keeping the choice, and its closes;
// screenshots at 375x667 and 667x375.
#include "screens/data/views/wbmarkviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/data/datablocktypes.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/wbuiview.h"
#include "services/dataareaservice.h"
#include "services/layoutmodel.h"
#include "shell/localizedstrings.h"
#include "testing/qtwidgets.h"

namespace {

using dataarea::views::DataBlockView;
using dataarea::views::WhiteBoardMarkViewController;

// Clicks whatever lies topmost at the centre of w, as a user would, instead of sending the event
// straight to w. A button covered by another widget therefore does not get the click, and the
// checks after it fail.
void MarkClick(QWidget* window, QWidget* w) {
  const QPoint p = w->mapTo(window, w->rect().center());
  QWidget* target = window->childAt(p);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, p));
  testing_support::PumpEvents();
}

// Expects components from 0 to 1; the buffer has room for six digits and the closing null.
// Rounding matters, as a component stored slightly under 30 / 255 would come out as 1D instead of
// 1E if it were cut off.
std::string PenHex(const bridge::Color& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", int(std::lround(c.red * 255)), int(std::lround(c.green * 255)),
                int(std::lround(c.blue * 255)));
  return buf;
}

// Each test drives the screen through the links made in Open: the layout, the service, and
// subjects through which a test announces rights and turns. Results are read back from the service
// and from the controller's widgets.
class WBMarkScreenTest : public testing_support::QtWidgetsTest {
 public:
  void SetUp() override {
    // The button and title texts are compared in English, so the language is fixed here.
    shell::LocalizedStrings::Instance().OnLanguage("en");
    // A setting shared by the whole process, which is why TearDown puts it back to 1.
    platform::ui::SetAnimationDurationScale(0);
    service_ = services::DataAreaService::instance();
    // Names whiteboard 7 as the active block, matching the id given to the board below.
    layout_.dataActiveBlockObj.set(bridge::DataBlockObj{0, dataarea::kBlockWhiteboard, 7, 0});
    auto* board = new dataarea::views::WBUIView;
    board->setWbid(7);
    board->setWbName("Bob's sketch");
    // Made without a parent. The marking screen takes it into its frame, and the QPointer notices
    // if the block is destroyed along with a parent.
    block_ = new DataBlockView(board, dataarea::kBlockWhiteboard);
    window_ = std::make_unique<platform::ui::AppWindow>();
    root_ = std::make_shared<platform::ui::ViewController>();
  }
  // The controllers go before the window that shows them, and the block after all of these. If the
  // window has already destroyed the block, block_ is null and the delete does nothing.
  void TearDown() override {
    vc_.reset();
    root_.reset();
    window_.reset();
    delete block_.data();
    // The service is reached through a global accessor, so it is destroyed here to keep the pen
    // and tool from carrying over into the next test.
    if (auto s = services::DataAreaService::current()) s->destroy();
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // A failed ASSERT leaves only this function and not the calling test, so vc_ may still be null
  // afterwards.
  void Open(const QSize& size) {
    window_->resize(size);
    window_->setRootViewController(root_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    dataarea::views::WBMarkScreenLinks links;
    links.core.layout = &layout_;
    links.core.service = service_.get();
    // The local user is 5; the test of lost rights relies on this number.
    links.core.localUserID = [] { return std::optional<uint64_t>(5); };
    links.core.userDataState = &dataState_;
    links.core.userWBMarkState = &markState_;
    landscape_ = size.width() > size.height();
    // Reports the present orientation at once and later turns through the subject. Without the
    // first call the controller would hear nothing until a turn.
    links.core.observeLandscape = [this](std::function<void(bool)> fn) {
      fn(landscape_);
      return landscapeSubject_.Subscribe([fn](const bool& v) { fn(v); });
    };
    links.isNotch = [] { return false; };
    vc_ = WhiteBoardMarkViewController::initWithDataBlockView(block_, links);
    root_->presentViewController(vc_, false);
    testing_support::PumpEvents();
  }
  // The window has its new size before the turn is announced, so a layout made in answer to the
  // announcement measures the new geometry.
  void Rotate(const QSize& size) {
    window_->resize(size);
    landscape_ = size.width() > size.height();
    testing_support::PumpEvents();
    landscapeSubject_.OnNext(landscape_);
    testing_support::PumpEvents();
  }
  // Closing means three things together: the controller is no longer presented, the service has
  // left marking, and no tool is active. It needs vc_, so call it before resetting that pointer.
  bool Closed() { return !vc_->presentingViewController() && !service_->isInMaringVc && service_->markTool == 0; }
  std::string Shown(const char* name) {
    return std::string(name) + (landscape_ ? "_667x375" : "_375x667");
  }

  std::shared_ptr<services::DataAreaService> service_;
  services::LocalLayoutModel layout_;
  platform::reactive::Subject<bridge::insideOnUserDataState> dataState_;
  platform::reactive::Subject<bridge::insideOnUserWBMarkState> markState_;
  platform::reactive::Subject<bool> landscapeSubject_;
  QPointer<DataBlockView> block_;
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<platform::ui::ViewController> root_;
  std::shared_ptr<WhiteBoardMarkViewController> vc_;
  bool landscape_ = false;
};

// Both orientations run in one test with the same block and service, so the second opening also
// shows that the block outlives the first close.
TEST_F(WBMarkScreenTest, OpensWithTheDarkPenAndTheEightColours) {
  for (const QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Open(size);
    EXPECT_EQ(vc_->showsLandscape(), landscape_);
    EXPECT_TRUE(vc_->isMarking());
    EXPECT_EQ(service_->markTool, 1u);
    EXPECT_TRUE(service_->isInMaringVc);
    EXPECT_EQ(PenHex(service_->currentPenColor), "1E1E1E");
    EXPECT_EQ(vc_->penBtn()->shownPicture(), "penColor_selected_1");
    EXPECT_FALSE(vc_->eraserBtn()->isChecked());
    EXPECT_EQ(block_->parentWidget(), vc_->markContainerView());
    EXPECT_EQ(block_->size(), vc_->markContainerView()->size());
    EXPECT_TRUE(block_->isVisible());
    EXPECT_EQ(vc_->shownDoneButton()->text().toStdString(), "Done");
    if (!landscape_) EXPECT_EQ(vc_->titleLabel()->text().toStdString(), "Mark");
    EXPECT_TRUE(vc_->colorButton(101)->isChecked());

    const QImage shot = testing_support::GrabImage(window_.get());
    shot.save(QString::fromStdString(testing_support::ScreensDir() + "/" + Shown("markbar") + ".png"), "PNG");
    // In tag order: entry 0 belongs to button 101 and entry 7 to button 108.
    const uint32_t table[] = {0x1E1E1E, 0xFFFFFF, 0x1467C4, 0x14ACE4, 0x19B53E, 0xF5C813, 0xFF5B0B, 0xEF3434};
    for (uint64_t tag = 101; tag <= 108; ++tag) {
      QWidget* b = vc_->colorButton(tag);
      ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << tag;
      // Buttons are found in the window's coordinates because the grabbed image is of the whole
      // window.
      const QPoint c = b->mapTo(window_.get(), b->rect().center());
      const uint32_t rgb = table[tag - 101];
      const QColor want((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
      const QColor got = testing_support::PixelAt(shot, c.x(), c.y());
      EXPECT_TRUE(testing_support::ColorNear(got, want, 4)) << tag << " " << testing_support::ColorText(got);
    }
    vc_->onDoneButtonTap();
    // Closing is waited for while events are pumped; only then is the controller released for the
    // next opening.
    ASSERT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
    vc_.reset();
  }
}

TEST_F(WBMarkScreenTest, PenEraserAndColoursByClick) {
  Open(QSize(375, 667));
  MarkClick(window_.get(), vc_->colorButton(108));
  EXPECT_EQ(PenHex(service_->currentPenColor), "EF3434");
  // The number in the picture's name is the button's tag less 100, so 108 gives 8.
  EXPECT_EQ(vc_->penBtn()->shownPicture(), "penColor_selected_8");
  EXPECT_TRUE(vc_->colorButton(108)->isChecked());
  EXPECT_FALSE(vc_->colorButton(101)->isChecked());

  // The pen off: no tool, the colours disabled, the pen at half.
  MarkClick(window_.get(), vc_->penBtn());
  // Clicking the active pen turns marking off, but the picture keeps number 8, so the chosen
  // colour is remembered.
  EXPECT_EQ(service_->markTool, 0u);
  EXPECT_FALSE(vc_->colorButton(103)->isEnabled());
  EXPECT_EQ(vc_->penBtn()->opacity(), 0.5);
  EXPECT_EQ(vc_->penBtn()->shownPicture(), "penColor_normal_8");
  // The button is disabled while the pen is off, so this click must leave the colour as it was.
  MarkClick(window_.get(), vc_->colorButton(103));
  EXPECT_EQ(PenHex(service_->currentPenColor), "EF3434");

  MarkClick(window_.get(), vc_->eraserBtn());
  EXPECT_EQ(service_->markTool, 2u);
  EXPECT_TRUE(vc_->eraserBtn()->isChecked());
  EXPECT_EQ(vc_->eraserBtn()->shownPicture(), "markEraser_selected");
  // The pen and the eraser exclude each other: choosing the pen unchecks the eraser and enables
  // the colours again.
  MarkClick(window_.get(), vc_->penBtn());
  EXPECT_EQ(service_->markTool, 1u);
  EXPECT_FALSE(vc_->eraserBtn()->isChecked());
  EXPECT_TRUE(vc_->colorButton(103)->isEnabled());
  EXPECT_EQ(vc_->penBtn()->opacity(), 1.0);
  testing_support::SaveScreenshot(window_.get(), "markbar_red_375x667");

  MarkClick(window_.get(), vc_->shownDoneButton());
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
  // The colour stays for the next marking.
  EXPECT_EQ(PenHex(service_->currentPenColor), "EF3434");
}

// Turns with the pen chosen and then back with the eraser, so both kinds of choice have to pass
// between the two layouts.
TEST_F(WBMarkScreenTest, TurningMovesTheBlockAndKeepsTheChoice) {
  Open(QSize(375, 667));
  MarkClick(window_.get(), vc_->colorButton(105));
  Rotate(QSize(667, 375));
  ASSERT_TRUE(vc_->showsLandscape());
  EXPECT_TRUE(vc_->landscapeWBMarkView()->isVisible());
  EXPECT_FALSE(vc_->verticalWBMarkView()->isVisible());
  EXPECT_EQ(block_->parentWidget(), vc_->markContainerView());
  // In landscape the block takes the whole window of 667 x 375, unlike the notched portrait layout
  // below, where bars take part of the height.
  EXPECT_EQ(block_->size(), QSize(667, 375));
  EXPECT_TRUE(vc_->colorButton(105)->isChecked());
  EXPECT_EQ(vc_->penBtn()->shownPicture(), "penColor_selected_5");
  EXPECT_EQ(PenHex(service_->currentPenColor), "19B53E");
  testing_support::SaveScreenshot(window_.get(), "markbar_turned_667x375");
  MarkClick(window_.get(), vc_->eraserBtn());
  Rotate(QSize(375, 667));
  EXPECT_FALSE(vc_->showsLandscape());
  EXPECT_TRUE(vc_->eraserBtn()->isChecked());
  EXPECT_EQ(service_->markTool, 2u);
  EXPECT_EQ(block_->parentWidget(), vc_->markContainerView());
}

TEST_F(WBMarkScreenTest, LosingTheRightClosesEscapeToo) {
  Open(QSize(375, 667));
  // The first number is the user and the second the mark state. User 6 is not the local one and
  // state 2 still allows marking, so neither closes the screen; {5, 0} does.
  markState_.OnNext({6, 0});
  markState_.OnNext({5, 2});
  EXPECT_TRUE(service_->isInMaringVc);
  markState_.OnNext({5, 0});
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
  vc_.reset();

  Open(QSize(375, 667));
  // The first controller has been released, so this opening tests the Escape key alone, sent to
  // the controller's own view.
  QTest::keyClick(vc_->view(), Qt::Key_Escape);
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
}

}  // namespace

namespace {

// Sets the screen up by hand because Open always reports a phone without a notch. The window is
// 812 high.
TEST_F(WBMarkScreenTest, ANotchedPhonesPortraitLayout) {
  window_->resize(375, 812);
  window_->setRootViewController(root_);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  dataarea::views::WBMarkScreenLinks links;
  links.core.layout = &layout_;
  links.core.service = service_.get();
  links.core.localUserID = [] { return std::optional<uint64_t>(5); };
  links.core.userDataState = &dataState_;
  links.core.userWBMarkState = &markState_;
  // Reports portrait once and returns an empty subscription, since nothing turns in this test.
  links.core.observeLandscape = [](std::function<void(bool)> fn) {
    fn(false);
    return platform::reactive::Disposable();
  };
  links.isNotch = [] { return true; };
  vc_ = WhiteBoardMarkViewController::initWithDataBlockView(block_, links);
  root_->presentViewController(vc_, false);
  testing_support::PumpEvents();
  // The title bar is 88 high, its title's bottom at 80; the block frame
  // starts under it and ends on the tool bar, which rose by 10.
  EXPECT_EQ(vc_->titleLabel()->geometry().bottom() + 1, 80);
  // QRect::bottom() is one less than the real lower edge, hence the + 1 in these checks. The tool
  // bar starts at 812 - 114 = 698, which leaves the block frame 698 - 88 = 610 high.
  EXPECT_EQ(vc_->markContainerView()->y(), 88);
  EXPECT_EQ(vc_->verticalBottomView()->geometry().bottom() + 1, 812);
  EXPECT_EQ(vc_->verticalBottomView()->height(), 114);
  EXPECT_EQ(vc_->markContainerView()->geometry().bottom() + 1, vc_->verticalBottomView()->y());
}

}  // namespace
