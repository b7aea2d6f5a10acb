// The room's data area in the window, in this process over the demo meeting
// as the program runs it: Bob's board "Bob's sketch" arrives from the
// whiteboard server as a block of the data area beside his vote, which he
// presents in front; the block switcher shows every block of the room, and
// choosing the board there shows it, titled with its name and page; the
// room's buttons reach the data area's screen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "screens/data/datablocktypes.h"
#include "screens/data/views/dataareaviewcontroller.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/wbthumbviewcontroller.h"
#include "screens/data/views/wbuiview.h"
#include "screens/data/views/whiteboardviewcontroller.h"
#include "services/dataareaservice.h"
#include "services/roomservice.h"
#include "shell/appdelegate.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;
using dataarea::views::DataAreaViewController;
using dataarea::views::DataBlockView;

class WindowDataTest : public WindowDemoTest {
 protected:
  void TearDown() override {
    area_.reset();
    room_.reset();
    WindowDemoTest::TearDown();
  }

  void Enter() {
    ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
    ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
    room_ = roomScreen();
    ASSERT_TRUE(room_ && room_->toolsView());
    area_ = std::dynamic_pointer_cast<DataAreaViewController>(room_->dataAreaController());
    ASSERT_TRUE(area_) << "the room's data area is the data area's screen";
  }

  DataBlockView* board(const std::string& name) {
    for (const auto& b : area_->dataBlockViewArray())
      if (b && b->dataType() == dataarea::kBlockWhiteboard && b->name() == name) return b;
    return nullptr;
  }
  const services::BlockList& roomBlocks() {
    return services::MeetingRoomService::shareInstance()->layoutModel().dataBlockList.get();
  }

  std::shared_ptr<room::views::MeetingMainViewController> room_;
  std::shared_ptr<DataAreaViewController> area_;
};

TEST_F(WindowDataTest, BobsSketchIsABlockBesideHisVoteAndTheSwitcherShowsEveryBlock) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  // His board comes from the whiteboard server; his layout shows his vote.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return board("Bob's sketch") != nullptr; }, kDemoWaitMs))
      << "Bob's board in the data area";
  // His vote comes in front, unless his desktop share started after it.
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto* shown = dynamic_cast<DataBlockView*>(area_->shownView());
        return shown && shown->isVisible() &&
               (shown->dataType() == dataarea::kBlockVote || shown->dataType() == dataarea::kBlockScreenShare) &&
               !area_->voteVCDict().empty();
      },
      kDemoWaitMs))
      << "his vote or his desktop in front";
  EXPECT_FALSE(area_->emptyTipView()->isVisible());
  testing_support::SaveScreenshot(window(), "window_data_vote_375x667");

  // Every block of the room has its view, found by id and kind.
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        for (const auto& b : roomBlocks())
          if (!area_->findDataBlock(b.dataID, b.dataType)) return false;
        return roomBlocks().size() >= 2;
      },
      kDemoWaitMs))
      << "a view for each of the room's blocks";

  // The switcher, from the room's switch button, shows them all.
  room_->floatingToolTapped("clickedSwithButton");
  std::shared_ptr<dataarea::views::WBThumbViewController> switcher;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        for (auto vc = shell::views::AppAdditions::currentController(); vc; vc = vc->presentedViewController()) {
          if ((switcher = std::dynamic_pointer_cast<dataarea::views::WBThumbViewController>(vc))) break;
          if (!vc->presentedViewController()) break;
        }
        return switcher && switcher->isViewLoaded() && switcher->view()->isVisible() &&
               switcher->cells().size() == area_->dataBlockViewArray().size();
      },
      kDemoWaitMs))
      << "the switcher with a tile per block";
  EXPECT_EQ(switcher->cells().size(), roomBlocks().size());
  testing_support::SaveScreenshot(window(), "window_data_switcher_375x667");

  // Choosing the board's tile shows the board, titled with its name.
  size_t tile = 0;
  for (size_t i = 0; i < area_->dataBlockViewArray().size(); ++i)
    if (area_->dataBlockViewArray()[i] == board("Bob's sketch")) tile = i;
  switcher->didSelectItem(tile);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        return !switcher->presentingViewController() && area_->shownView() == area_->wbVC()->view() &&
               area_->wbVC()->view()->isVisible();
      },
      kDemoWaitMs))
      << "the board shown";
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        QLabel* title = area_->wbVC()->titleLabel();
        return title && title->text().startsWith(QStringLiteral("Bob's sketch"));
      },
      kDemoWaitMs))
      << "titled with its name";
  // His green drawing is on the page.
  auto drawnGreen = [&] {
    const QImage img = testing_support::GrabImage(area_->wbVC()->view());
    int green = 0;
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) {
        const QColor c = img.pixelColor(x, y);
        if (c.green() > 150 && c.red() < 100 && c.blue() < 100) ++green;
      }
    return green > 20;
  };
  EXPECT_TRUE(testing_support::PumpUntil(drawnGreen, kDemoWaitMs)) << "Bob's drawing on the board";
  testing_support::SaveScreenshot(window(), "window_data_board_375x667");
}

// The data area's service follows the app's own state, not a stand-in: the
// window going to the background stops the reception it allows.
TEST_F(WindowDataTest, TheDataAreasReceptionFollowsTheAppsActiveState) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  std::vector<int> receive;
  platform::reactive::Disposable d =
      services::DataAreaService::instance()->signalReceiveData().Subscribe([&](const int& v) { receive.push_back(v); });
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !receive.empty() && receive.back() == 1; }, kDemoWaitMs));
  const auto& active = shell::AppDelegate::Shared().signalActive;
  ASSERT_TRUE(active);
  active->OnNext(false);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return receive.back() == 0; }, kDemoWaitMs)) << "in the background";
  active->OnNext(true);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return receive.back() == 1; }, kDemoWaitMs)) << "active again";
  d.Dispose();
}

}  // namespace
