// The room's data area in the window, in this process over the demo meeting
// as the program runs it: Bob's board "Bob's sketch" arrives from the
// whiteboard server as a block of the data area beside his vote, which he
// presents in front; the block switcher shows every block of the room, and
// choosing the board there shows it, titled with its name and page; the
// room's buttons reach the data area's screen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QWindow>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <QTest>
#include <memory>
#include <optional>
#include <regex>
#include <typeinfo>
#include <set>
#include <string>
#include <vector>

#include "screens/data/datablocktypes.h"
#include "screens/data/views/dataareaviewcontroller.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/wbthumbviewcontroller.h"
#include "screens/room/views/draggablebutton.h"
#include "demo/demoscript.h"
#include "screens/data/views/documentviewcontroller.h"
#include "screens/data/views/sharezoomview.h"
#include "screens/data/views/vncviewcontroller.h"
#include "screens/data/views/wbmarkviewcontroller.h"
#include "servers/screenshare/screensharepixels.h"
#include "screens/data/views/wbpageinneruiview.h"
#include "screens/data/views/wbuiview.h"
#include "screens/data/views/whiteboardviewcontroller.h"
#include "platform/pen/simulatedpenkit.h"
#include "services/dataareaservice.h"
#include "services/peripheralservice.h"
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
  // Whether every block of the room has its view and Bob's three are all
  // there: his board, his vote, his desktop. Each new one comes to the front
  // as it arrives.
  bool HasAllOfBobsBlocks() {
    for (const auto& b : roomBlocks())
      if (!area_->findDataBlock(b.dataID, b.dataType)) return false;
    std::set<int32_t> kinds;
    for (const auto& b : roomBlocks()) kinds.insert(b.dataType);
    return kinds.count(dataarea::kBlockWhiteboard) && kinds.count(dataarea::kBlockVote) &&
           kinds.count(dataarea::kBlockScreenShare);
  }

  // Whether Bob's green drawing shows in the whiteboard screen of the area.
  bool DrawnGreen() {
    const QImage img = testing_support::GrabImage(area_->wbVC()->view());
    int green = 0;
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) {
        const QColor c = img.pixelColor(x, y);
        if (c.green() > 150 && c.red() < 100 && c.blue() < 100) ++green;
      }
    return green > 20;
  }

  // The switcher, from the room's switch button, once it has a tile per
  // block.
  std::shared_ptr<dataarea::views::WBThumbViewController> OpenSwitcher() {
    room_->floatingToolTapped("clickedSwithButton");
    std::shared_ptr<dataarea::views::WBThumbViewController> switcher;
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] {
          for (auto vc = shell::views::AppAdditions::currentController(); vc; vc = vc->presentedViewController()) {
            if ((switcher = std::dynamic_pointer_cast<dataarea::views::WBThumbViewController>(vc))) break;
            if (!vc->presentedViewController()) break;
          }
          return switcher && switcher->isViewLoaded() && switcher->view()->isVisible() &&
                 switcher->cells().size() == area_->dataBlockViewArray().size();
        },
        kDemoWaitMs))
        << "the switcher";
    return switcher;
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
  ASSERT_TRUE(testing_support::PumpUntil([&] { return HasAllOfBobsBlocks(); }, kDemoWaitMs))
      << "a view for each of the room's blocks: his board, his vote, his desktop";

  // The switcher, from the room's switch button, shows them all.
  std::shared_ptr<dataarea::views::WBThumbViewController> switcher = OpenSwitcher();
  ASSERT_TRUE(switcher) << "the switcher with a tile per block";
  EXPECT_EQ(switcher->cells().size(), roomBlocks().size());
  // A tile for each, named as its block, the board's, the vote's and the
  // desktop's among them.
  std::set<int32_t> tiled;
  for (size_t i = 0; i < switcher->cells().size(); ++i) {
    dataarea::views::WBThumbCell* cell = switcher->cells()[i];
    DataBlockView* block = area_->dataBlockViewArray()[i];
    ASSERT_TRUE(cell && block);
    EXPECT_TRUE(cell->isVisible()) << "tile " << i;
    const std::string shown = cell->nameLabel()->text().toStdString();
    EXPECT_TRUE(!shown.empty() && (shown == block->nameAndPage() || shown == block->name())) << "tile " << i << ": " << shown;
    tiled.insert(block->dataType());
  }
  EXPECT_EQ(tiled, (std::set<int32_t>{dataarea::kBlockWhiteboard, dataarea::kBlockScreenShare, dataarea::kBlockVote}));
  testing_support::SaveScreenshot(window(), "window_data_switcher_375x667");

  // Choosing the board's tile shows the board, titled with its name.
  size_t tile = 0;
  for (size_t i = 0; i < area_->dataBlockViewArray().size(); ++i)
    if (area_->dataBlockViewArray()[i] == board("Bob's sketch")) tile = i;
  switcher->didSelectItem(tile);
  // Only the window holds the switcher from here, as when a user chooses.
  const std::weak_ptr<dataarea::views::WBThumbViewController> chosen = switcher;
  switcher.reset();
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto s = chosen.lock();
        return !(s && s->presentingViewController()) && area_->shownView() == area_->wbVC()->view() &&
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
  EXPECT_TRUE(testing_support::PumpUntil([&] { return DrawnGreen(); }, kDemoWaitMs)) << "Bob's drawing on the board";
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

namespace {

using namespace window_demo_test;
using dataarea::views::DataAreaViewController;
using dataarea::views::DataBlockView;
using dataarea::views::WBPageInnerUIView;

// The demo room with Bob and the room's data area, the window's own lines
// (Bob's whiteboard engine tells what it receives through them) kept.
class WindowDataFlowTest : public WindowDataTest {
 protected:
  // Enters with the program's lines kept, Bob's among them.
  void Enter() {
    WindowMeeting::Callbacks said;
    said.line = [this](const std::string& line) { lines_.push_back(line); };
    said.failed = said.line;
    meeting_.SetCallbacks(said);
    ASSERT_NO_FATAL_FAILURE(WindowDataTest::Enter());
  }

  // The user presents: Share, "Presenter", granted by Bob. Asked once Bob
  // has shown all he shows and the button takes a click (it is disabled
  // while its command runs), so that the question is not lost to a screen
  // that arrives meanwhile.
  void BecomePresenter() {
    ASSERT_TRUE(testing_support::PumpUntil([&] { return HasAllOfBobsBlocks(); }, kDemoWaitMs)) << "Bob's blocks";
    auto presenting = [&] {
      servers::conference::ConfServer* server = meeting_.DemoServer();
      return server && server->UserDataState(kDemoRoom, localId()) == std::optional<uint8_t>(2);
    };
    ASSERT_FALSE(presenting());
    ASSERT_TRUE(DemoClickBarButton(window(), room_->toolsView(), room_->toolsView()->shareButton()))
        << "the share button";
    QPushButton* ask = nullptr;
    ASSERT_TRUE(testing_support::PumpUntil([&] { return (ask = DemoButton(window(), DemoText("Presenter"))); },
                                           kDemoWaitMs))
        << "the question whether to present";
    QTest::mouseClick(ask, Qt::LeftButton);
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] { return DemoLabelShows(window(), DemoText("obtainthemainspeakerright")); }, kDemoWaitMs))
        << "the room says the user presents";
    ASSERT_TRUE(testing_support::PumpUntil(presenting, kDemoWaitMs)) << "the server has the user presenting";
  }

  // The shown canvas of a page (index from 0) of the board's view, once it
  // has its page's objects.
  static WBPageInnerUIView* pageCanvas(DataBlockView* block, int32_t index) {
    if (!block || !block->whiteboardView()) return nullptr;
    // Told by type: the canvas has no meta-object of its own, so Qt's cast
    // would take any widget for one.
    for (auto* widget : block->whiteboardView()->findChildren<QWidget*>()) {
      auto* canvas = dynamic_cast<WBPageInnerUIView*>(widget);
      if (canvas && canvas->isVisible() && canvas->pageIndex() == index && canvas->width() > 0 &&
          canvas->wbPageData())
        return canvas;
    }
    return nullptr;
  }

  // A click on the switcher's tile of the block, as a user gives it.
  void ChooseTile(const std::shared_ptr<dataarea::views::WBThumbViewController>& switcher, DataBlockView* block) {
    size_t tile = area_->dataBlockViewArray().size();
    for (size_t i = 0; i < area_->dataBlockViewArray().size(); ++i)
      if (area_->dataBlockViewArray()[i] == block) tile = i;
    ASSERT_LT(tile, switcher->cells().size()) << "a tile for the block";
    dataarea::views::WBThumbCell* cell = switcher->cells()[tile];
    ASSERT_TRUE(testing_support::PumpUntil([&] { return cell->isVisible() && cell->nameLabel()->isVisible(); }));
    QTest::mouseClick(cell->nameLabel(), Qt::LeftButton);
  }


  // The board shown in the data area through the switcher's tile.
  void ShowBoard(const std::string& name) {
    ASSERT_TRUE(testing_support::PumpUntil([&] { return board(name) != nullptr; }, kDemoWaitMs)) << name;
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
        << "the switcher; shown: " << [] {
             std::string chain;
             for (auto vc = shell::views::AppAdditions::currentController(); vc; vc = vc->presentedViewController())
               chain += std::string(typeid(*vc).name()) + " ";
             return chain;
           }() << (switcher ? " cells " + std::to_string(switcher->cells().size()) : std::string())
        << " blocks " << area_->dataBlockViewArray().size();
    ASSERT_NO_FATAL_FAILURE(ChooseTile(switcher, board(name)));
    // Only the window holds the switcher from here, as when a user chooses.
    const std::weak_ptr<dataarea::views::WBThumbViewController> chosen = switcher;
    switcher.reset();
    auto up = [&] {
      auto s = chosen.lock();
      return s && s->presentingViewController() != nullptr;
    };
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] {
          return !up() && area_->shownView() == area_->wbVC()->view() &&
                 area_->wbVC()->currentWBView() == board(name) && pageCanvas(board(name), 0) != nullptr;
        },
        kDemoWaitMs))
        << "the board shown: switcher still up " << up()
        << ", board screen in front " << (area_->shownView() == area_->wbVC()->view()) << ", this board current "
        << (area_->wbVC()->currentWBView() == board(name)) << ", its page drawn "
        << (pageCanvas(board(name), 0) != nullptr) << ", in front a block of type "
        << (dynamic_cast<DataBlockView*>(area_->shownView())
                ? dynamic_cast<DataBlockView*>(area_->shownView())->dataType()
                : -1)
        << ", the room's active type "
        << services::MeetingRoomService::shareInstance()->layoutModel().activeDataType.get() << [&] {
             std::string out;
             DataBlockView* b = board(name);
             if (!b) return std::string(", no board");
             out += ", board visible " + std::to_string(b->isVisible()) + " " + std::to_string(b->width()) + "x" +
                    std::to_string(b->height()) + " parent " +
                    (b->parentWidget() ? typeid(*b->parentWidget()).name() : "none");
             if (!b->whiteboardView()) return out + ", no whiteboard view";
             for (auto* widget : b->whiteboardView()->findChildren<QWidget*>())
               if (auto* canvas = dynamic_cast<WBPageInnerUIView*>(widget))
                 out += "; canvas page " + std::to_string(canvas->pageIndex()) + " visible " +
                        std::to_string(canvas->isVisible()) + " width " + std::to_string(canvas->width()) +
                        " data " + std::to_string(canvas->wbPageData() != nullptr);
             return out;
           }();
  }

  // The first of the lines that starts with text, from a place on.
  std::optional<std::string> line(const std::string& text, size_t from = 0) const {
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].rfind(text, 0) == 0) return lines_[i];
    return std::nullopt;
  }
  std::string allLines() const {
    std::string text;
    for (const auto& l : lines_) text += l + "\n";
    return text;
  }

  uint32_t localId() const {
    const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    return userMgr ? static_cast<uint32_t>(userMgr->getLocalUserID()) : 0u;
  }

  std::vector<std::string> lines_;
};

// How many pixels of a page picture inside a page rectangle (page units,
// the picture at the canvas's zoom) stand apart from a colour.
int PixelsApart(const QImage& page, double zoom, const QRectF& inPage, const QColor& from) {
  int n = 0;
  const QRect r = QRectF(inPage.topLeft() * zoom, inPage.bottomRight() * zoom).toAlignedRect() & page.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (std::abs(c.red() - from.red()) + std::abs(c.green() - from.green()) + std::abs(c.blue() - from.blue()) > 90)
        ++n;
    }
  return n;
}

class WindowDataSketchTest : public WindowDataFlowTest {};

// Bob's board as the window draws it: his rectangle's edge (40,40 to
// 240,140), his stroke through 60,200 ... 180,220, his arrow along y 90 from
// 260 to 360 and "Hello from Bob" inside 60,60 to 220,90, each at its place
// on the page, and nothing where he drew nothing.
TEST_F(WindowDataSketchTest, BobsSketchShowsEachOfHisObjectsAtItsPlaceOnThePage) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_NO_FATAL_FAILURE(ShowBoard("Bob's sketch"));
  WBPageInnerUIView* canvas = pageCanvas(board("Bob's sketch"), 0);
  ASSERT_TRUE(canvas);
  const QColor paper = canvas->backgroundColor();
  struct Place {
    const char* what;
    QRectF inPage;
    int atLeast;
  };
  const Place drawn[] = {
      {"the rectangle's top edge", QRectF(100, 37, 40, 6), 10},
      {"the rectangle's left edge", QRectF(37, 100, 6, 30), 10},
      {"the rectangle's bottom edge", QRectF(160, 137, 40, 6), 10},
      {"the stroke about 90,230", QRectF(86, 226, 8, 8), 6},
      {"the stroke about 150,240", QRectF(146, 236, 8, 8), 6},
      {"the arrow's shaft", QRectF(290, 87, 30, 6), 10},
      {"the arrow's head", QRectF(340, 80, 24, 20), 10},
  };
  const Place empty[] = {
      {"right of the arrow", QRectF(380, 60, 40, 60), 0},
      {"between the rectangle and the stroke", QRectF(150, 160, 60, 20), 0},
      {"below the stroke", QRectF(60, 270, 140, 40), 0},
      {"under the arrow", QRectF(270, 130, 80, 60), 0},
  };
  QImage page;
  auto apart = [&](const Place& p) { return PixelsApart(page, canvas->zoomScale(), p.inPage, paper); };
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        if (!(canvas = pageCanvas(board("Bob's sketch"), 0))) return false;
        page = testing_support::GrabImage(canvas);
        for (const Place& p : drawn)
          if (apart(p) < p.atLeast) return false;
        return true;
      },
      kDemoWaitMs))
      << "every object drawn";
  testing_support::SaveScreenshot(window(), "window_data_sketch_375x667");
  ASSERT_EQ(page.size(), canvas->size()) << "the canvas's picture at its widget's size";
  for (const Place& p : drawn) EXPECT_GE(apart(p), p.atLeast) << p.what;
  for (const Place& p : empty) EXPECT_EQ(apart(p), 0) << p.what;
  // The text: inside the rectangle, letters in a colour of their own
  // against what the rectangle holds beside them.
  const QColor inside = page.pixelColor(QPointF(230, 120).toPoint() * canvas->zoomScale());
  EXPECT_GE(PixelsApart(page, canvas->zoomScale(), QRectF(62, 62, 156, 26), inside), 30) << "Hello from Bob";
  EXPECT_EQ(PixelsApart(page, canvas->zoomScale(), QRectF(62, 100, 150, 30), inside), 0)
      << "below the text inside the rectangle";
}

}  // namespace

namespace {

using namespace window_demo_test;
using dataarea::views::WBPageInnerUIView;
using dataarea::views::WhiteBoardMarkViewController;

// The points of an engine line ("N points: X,Y X,Y ...").
std::vector<QPoint> LinePoints(const std::string& line) {
  std::vector<QPoint> points;
  const size_t at = line.find("points:");
  if (at == std::string::npos) return points;
  static const std::regex kPoint(R"((-?\d+),(-?\d+))");
  const std::string rest = line.substr(at);
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), kPoint); it != std::sregex_iterator(); ++it)
    points.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  return points;
}

class WindowDataMarkingTest : public WindowDataFlowTest {
 protected:
  std::shared_ptr<WhiteBoardMarkViewController> marking() {
    for (auto vc = shell::views::AppAdditions::currentController(); vc; vc = vc->presentedViewController()) {
      if (auto mark = std::dynamic_pointer_cast<WhiteBoardMarkViewController>(vc)) return mark;
      if (!vc->presentedViewController()) break;
    }
    return nullptr;
  }
};

// The user asks to present (Share, "Presenter"); Bob makes him presenter,
// which the room says and the server holds. With the pen of the marking
// screen he draws on Bob's board with the mouse: Bob's engine receives a
// pencil stroke through those points of the page; with the eraser he
// rubs it out: Bob's engine receives that object's removal.
TEST_F(WindowDataMarkingTest, AGrantedPresenterDrawsAndErasesOnBobsBoardAndBobReceivesBoth) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  // Bob has shown all he shows (his vote in front); the user asks to
  // present, and Bob grants it.
  ASSERT_NO_FATAL_FAILURE(BecomePresenter());

  // The presenter's floating tools button shows inside the data area, where
  // a click reaches it.
  ASSERT_TRUE(room_->dragHandler() && room_->dragHandler()->draggableBtn());
  QWidget* tools = room_->dragHandler()->draggableBtn();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return tools->isVisible(); }, kDemoWaitMs)) << "the tools button";
  EXPECT_TRUE(tools->parentWidget()->rect().contains(tools->geometry()))
      << "the tools button at " << tools->x() << "," << tools->y() << " in an area of "
      << tools->parentWidget()->width() << "x" << tools->parentWidget()->height();
  // As presenter he chooses Bob's board in the switcher: it comes to the
  // front over Bob's vote. Then the marking screen over it, the pen chosen.
  ASSERT_NO_FATAL_FAILURE(ShowBoard("Bob's sketch"));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return area_->shownView() == area_->wbVC()->view(); }, kDemoWaitMs))
      << "the board in front";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return DrawnGreen(); }, kDemoWaitMs)) << "Bob's drawing on it";
  testing_support::SaveScreenshot(window(), "window_data_presenter_board_375x667");
  room_->floatingToolTapped("clickedMarkButton");
  std::shared_ptr<WhiteBoardMarkViewController> mark;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        mark = marking();
        // In its place over the whole window, its opening animation over.
        return mark && mark->isViewLoaded() && mark->view()->isVisible() && mark->penBtn() &&
               mark->penBtn()->isVisible() && pageCanvas(mark->contentView(), 0) != nullptr &&
               mark->view()->mapTo(window(), QPoint()) == QPoint() && mark->view()->size() == window()->size();
      },
      kDemoWaitMs))
      << "the marking screen over the board";
  if (!mark->isMarking()) QTest::mouseClick(mark->penBtn(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return mark->isMarking(); })) << "the pen chosen";
  testing_support::SaveScreenshot(window(), "window_data_marking_375x667");
  testing_support::PumpEvents();
  WBPageInnerUIView* canvas = pageCanvas(mark->contentView(), 0);
  ASSERT_TRUE(canvas);
  const double zoom = canvas->zoomScale();
  ASSERT_GT(zoom, 0);
  // A stroke where Bob drew nothing, given in page units.
  const std::vector<QPointF> stroke = {{300, 200}, {330, 230}, {360, 210}, {390, 240}};
  auto onScreen = [&](const QPointF& p) { return (p * zoom).toPoint(); };
  for (const QPointF& p : stroke) ASSERT_TRUE(canvas->rect().contains(onScreen(p))) << p.x() << "," << p.y();
  const size_t before = lines_.size();
  QTest::mousePress(canvas, Qt::LeftButton, {}, onScreen(stroke.front()));
  for (size_t i = 1; i < stroke.size(); ++i) QTest::mouseMove(canvas, onScreen(stroke[i]));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, onScreen(stroke.back()));
  const std::string added = "whiteboard: Bob received a pencil stroke (type 3, object ";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return line(added, before).has_value(); }, kDemoWaitMs))
      << "Bob's engine receives the stroke\n"
      << allLines();
  const std::string got = *line(added, before);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex(R"(object (\d+)\) on page 1 of "Bob's sketch", width (\d+),)")))
      << got;
  const std::string objectId = m[1];
  EXPECT_TRUE(m[2] == "3" || m[2] == "6") << got;
  // Each point of the mouse's way reaches him in page units (the screen's
  // rounding aside), in order.
  const std::vector<QPoint> points = LinePoints(got);
  ASSERT_GE(points.size(), stroke.size()) << got;
  size_t next = 0;
  for (const QPoint& p : points) {
    const QPointF want = QPointF(onScreen(stroke[next])) / zoom;
    if (next < stroke.size() && std::abs(p.x() - want.x()) <= 2.5 && std::abs(p.y() - want.y()) <= 2.5) ++next;
  }
  EXPECT_EQ(next, stroke.size()) << "the stroke's points in order: " << got;

  // The eraser across the stroke, from above it to below it.
  QTest::mouseClick(mark->eraserBtn(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return mark->eraserBtn()->isChecked(); })) << "the eraser chosen";
  const size_t erasing = lines_.size();
  QTest::mousePress(canvas, Qt::LeftButton, {}, onScreen({345, 195}));
  QTest::mouseMove(canvas, onScreen({345, 220}));
  QTest::mouseMove(canvas, onScreen({345, 250}));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, onScreen({345, 250}));
  const std::string removed = "whiteboard: Bob received the removal of object " + objectId + " on page 1 of \"Bob's sketch\"";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return line(removed, erasing).has_value(); }, kDemoWaitMs))
      << "Bob's engine receives the removal\n"
      << allLines();
  // Bob's own objects stay.
  EXPECT_FALSE(line("whiteboard: Bob received the removal of object", erasing) != line(removed, erasing)) << allLines();
}

}  // namespace

namespace {

using namespace window_demo_test;

// How closely the screen widget shows a desktop (fitted into it, aspect
// kept, centred): the peak signal-to-noise ratio (dB) over what the zoom
// view shows of the desktop's right half (its gradient and colour blocks,
// which no sub-pixel shift of the scaling changes much).
double ShownDesktopPsnr(const QImage& shot, QWidget* window, QWidget* screen, QWidget* zoom,
                        const servers::screenshare::Desktop& d) {
  const double minX = d.Width() / 2.0 + 2;
  const QSize fit = QSize(d.Width(), d.Height()).scaled(screen->size(), Qt::KeepAspectRatio);
  const QPointF origin((screen->width() - fit.width()) / 2.0, (screen->height() - fit.height()) / 2.0);
  double sum = 0;
  size_t n = 0;
  for (int y = 2; y < zoom->height() - 2; y += 3) {
    for (int x = 2; x < zoom->width() - 2; x += 3) {
      const QPoint inScreen = screen->mapFrom(zoom, QPoint(x, y));
      const double dx = (inScreen.x() + 0.5 - origin.x()) * d.Width() / fit.width();
      const double dy = (inScreen.y() + 0.5 - origin.y()) * d.Height() / fit.height();
      if (dx < minX || dy < 1 || dx >= d.Width() - 1 || dy >= d.Height() - 1) continue;
      const QPoint at = zoom->mapTo(window, QPoint(x, y));
      if (!shot.rect().contains(at)) continue;
      const QColor v = shot.pixelColor(at);
      // A screen pixel covering several of the desktop's shows their mean.
      const double step = std::max(1.0, static_cast<double>(d.Width()) / fit.width());
      const int x0 = std::max(0, static_cast<int>(dx - step / 2)), x1 = std::min(d.Width() - 1, static_cast<int>(dx + step / 2));
      const int y0 = std::max(0, static_cast<int>(dy - step / 2)), y1 = std::min(d.Height() - 1, static_cast<int>(dy + step / 2));
      double mean[3] = {0, 0, 0};
      int count = 0;
      for (int sy = y0; sy <= y1; ++sy)
        for (int sx = x0; sx <= x1; ++sx, ++count)
          for (int i = 0; i < 3; ++i) mean[i] += d.At(sx, sy)[i];
      const int c[3] = {v.red(), v.green(), v.blue()};
      for (int i = 0; i < 3; ++i) {
        const double e = static_cast<double>(c[i]) - mean[i] / count;
        sum += e * e;
        ++n;
      }
    }
  }
  if (n == 0) return 0;
  const double mse = sum / static_cast<double>(n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Decoded pixels through the share's colour depth and scaling stay well
// above this; another desktop stays well below.
constexpr double kSameDesktopPsnr = 22.0;

// The best match of the shot among the states Bob's desktop goes through:
// his seed's desktop, then three of its rectangles redrawn at each of his
// changes (seeds counting on from his).
double BestDesktopPsnr(const QImage& shot, QWidget* window, QWidget* screen, QWidget* zoom, uint32_t seed) {
  using demo::DemoScript;
  servers::screenshare::Desktop d(DemoScript::kDesktopWidth, DemoScript::kDesktopHeight, seed);
  double best = ShownDesktopPsnr(shot, window, screen, zoom, d);
  // Enough changes for several minutes of sharing.
  for (int change = 0; change < 400 && best <= kSameDesktopPsnr; ++change) {
    for (int i = 0; i < 3; ++i) {
      ++seed;
      const int w = 96, h = 64;
      d.Change(static_cast<int>((seed * 131u) % (d.Width() - w)), static_cast<int>((seed * 71u) % (d.Height() - h)),
               w, h, seed);
    }
    best = std::max(best, ShownDesktopPsnr(shot, window, screen, zoom, d));
  }
  return best;
}

class WindowDataDesktopTest : public WindowDataFlowTest {};

// Bob's shared desktop, chosen in the switcher, shows in the data area's
// screen-share view as his seed's desktop, also once zoomed by Ctrl+wheel.
TEST_F(WindowDataDesktopTest, BobsDesktopPassesItsSeedsPixelCheckAlsoZoomed) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  auto desktopBlock = [&]() -> DataBlockView* {
    for (const auto& b : area_->dataBlockViewArray())
      if (b && b->dataType() == dataarea::kBlockScreenShare && b->dwUserID() == kDemoBob) return b;
    return nullptr;
  };
  ASSERT_TRUE(testing_support::PumpUntil([&] { return desktopBlock() != nullptr; }, kDemoWaitMs)) << "his desktop's block";
  if (area_->shownView() != desktopBlock()) {
    auto switcher = OpenSwitcher();
    ASSERT_TRUE(switcher);
    ASSERT_NO_FATAL_FAILURE(ChooseTile(switcher, desktopBlock()));
  }
  ASSERT_TRUE(testing_support::PumpUntil([&] { return area_->shownView() == desktopBlock(); }, kDemoWaitMs))
      << "his desktop in front";
  auto* screen = dynamic_cast<dataarea::views::VncViewController*>(area_->vncVC()->controller());
  ASSERT_TRUE(screen) << "the screen-share view";
  platform::ui::VideoWidget* shown = screen->vncView();
  QWidget* zoom = screen->contentView();
  ASSERT_TRUE(shown && zoom);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return screen->screenSharing() && screen->hud() == nullptr && shown->picturesTaken() > 0 && zoom->isVisible(); },
      kDemoWaitMs))
      << "his desktop drawn";
  QImage shot;
  double psnr = 0;
  const bool matched = testing_support::PumpUntil(
      [&] {
        shot = window()->grab().toImage();
        psnr = BestDesktopPsnr(shot, window(), shown, zoom, demo::DemoScript::kDesktopSeed);
        return psnr > kSameDesktopPsnr;
      },
      kDemoWaitMs);
  testing_support::SaveScreenshot(window(), "window_data_desktop_375x667");
  ASSERT_TRUE(matched) << psnr << " dB; screen " << shown->width() << "x" << shown->height() << " at "
                       << shown->mapTo(window(), QPoint()).x() << "," << shown->mapTo(window(), QPoint()).y()
                       << ", zoom view " << zoom->width() << "x" << zoom->height() << " picture "
                       << shown->picture().width() << "x" << shown->picture().height();
  // Another seed's desktop does not pass: the check looks at the pixels.
  EXPECT_LT(ShownDesktopPsnr(shot, window(), shown, zoom,
                             servers::screenshare::Desktop(demo::DemoScript::kDesktopWidth,
                                                           demo::DemoScript::kDesktopHeight, 99)),
            kSameDesktopPsnr);

  // Zoomed by Ctrl+wheel about the centre: the view shows part of it,
  // larger, and still his.
  const QSize before = shown->size();
  const QPointF centre(zoom->width() / 2.0, zoom->height() / 2.0);
  for (int i = 0; i < 8; ++i) {
    QWheelEvent wheel(centre, zoom->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(zoom, &wheel);
  }
  ASSERT_GT(screen->model().zoom().scale(), 2.0);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return shown->width() > before.width() * 2; })) << "the screen enlarged";
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        shot = window()->grab().toImage();
        psnr = BestDesktopPsnr(shot, window(), shown, zoom, demo::DemoScript::kDesktopSeed);
        return psnr > kSameDesktopPsnr;
      },
      kDemoWaitMs))
      << psnr << " dB zoomed";
  testing_support::SaveScreenshot(window(), "window_data_desktop_zoomed_375x667");
}

}  // namespace

namespace {

using namespace window_demo_test;
using dataarea::views::DocumentTable;
using dataarea::views::DocumentViewController;

class WindowDataDocumentsTest : public WindowDataFlowTest {
 protected:
  // The document list from the presenter's file button over the data area.
  std::shared_ptr<DocumentViewController> OpenDocuments() {
    room_->floatingToolTapped("clickedFileButton");
    std::shared_ptr<DocumentViewController> list;
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] {
          auto* nav = meetings();
          list = nav ? std::dynamic_pointer_cast<DocumentViewController>(nav->topViewController()) : nullptr;
          return list && list->isViewLoaded() && list->table() && list->table()->isVisible();
        },
        kDemoWaitMs))
        << "the document list";
    if (auto* nav = meetings()) nav->endTransitions();
    testing_support::PumpEvents();
    return list;
  }

  static int RowOf(DocumentTable* table, const std::string& name) {
    for (size_t i = 0; i < table->rows().size(); ++i)
      if (table->rows()[i].name == name) return static_cast<int>(i);
    return -1;
  }
  static void ClickRow(DocumentTable* table, int row) {
    QListWidgetItem* item = table->item(row);
    ASSERT_TRUE(item);
    table->scrollToItem(item);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
  }
};

// The room's files from the presenter's file button: the folder "Pictures" beside
// "welcome.txt"; the text, fetched whole, cannot be shown and the room says
// so; the folder's paged picture document opens as "Bob's pictures(1/3)",
// and the user's swipe to its second page reaches Bob's engine.
TEST_F(WindowDataDocumentsTest, TheRoomsFilesListAndAPagedDocumentOpensAndItsSwipeReachesBob) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return line("file added: Bob's pictures").has_value(); }, kDemoWaitMs))
      << allLines();
  ASSERT_NO_FATAL_FAILURE(BecomePresenter());
  std::shared_ptr<DocumentViewController> list = OpenDocuments();
  ASSERT_TRUE(list);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return RowOf(list->table(), "Pictures") >= 0 && RowOf(list->table(), "welcome.txt") >= 0; }, kDemoWaitMs))
      << "the folder and the text at the top";
  EXPECT_EQ(RowOf(list->table(), "Bob's pictures"), -1) << "the document lies in its folder";
  testing_support::SaveScreenshot(window(), "window_data_documents_375x667");

  // The text: fetched, then refused with the room's words.
  ASSERT_NO_FATAL_FAILURE(ClickRow(list->table(), RowOf(list->table(), "welcome.txt")));
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return DemoLabelShows(window(), DemoText("meetingDataArea_UnSupportWhiteBoard_PPT")); }, kDemoWaitMs))
      << "the document cannot be shown";
  testing_support::SaveScreenshot(window(), "window_data_unsupported_375x667");
  EXPECT_FALSE(board("welcome.txt")) << "no board for it";
  // The box's button puts it away.
  QPushButton* ok = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return (ok = window_test_support::BoxButton(window(), DemoText("meetingDataArea_UnSupportWhiteBoard_PPT"))); }))
      << "the box's button";
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return !DemoLabelShows(window(), DemoText("meetingDataArea_UnSupportWhiteBoard_PPT")); }));

  // The folder's picture document.
  list = OpenDocuments();
  ASSERT_TRUE(list);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return RowOf(list->table(), "Pictures") >= 0; }, kDemoWaitMs));
  ASSERT_NO_FATAL_FAILURE(ClickRow(list->table(), RowOf(list->table(), "Pictures")));
  DocumentTable* folder = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        const auto levels = list->levels();
        folder = levels.empty() ? nullptr : levels.back()->table();
        return folder && folder->isVisible() && RowOf(folder, "Bob's pictures") >= 0;
      },
      kDemoWaitMs))
      << "the folder's level";
  if (auto* nav = meetings()) nav->endTransitions();
  testing_support::PumpEvents();
  ASSERT_NO_FATAL_FAILURE(ClickRow(folder, RowOf(folder, "Bob's pictures")));
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        QLabel* title = area_->wbVC()->titleLabel();
        return roomScreen() == room_ && board("Bob's pictures") && area_->wbVC()->currentWBView() == board("Bob's pictures") &&
               title && title->isVisible() && title->text() == QStringLiteral("Bob's pictures(1/3)") &&
               pageCanvas(board("Bob's pictures"), 0);
      },
      kDemoWaitMs))
      << "the document open on its first page: "
      << (area_->wbVC()->titleLabel() ? area_->wbVC()->titleLabel()->text().toStdString() : std::string());
  if (auto* nav = meetings()) nav->endTransitions();
  testing_support::PumpEvents();
  testing_support::SaveScreenshot(window(), "window_data_document_page1_375x667");

  // A swipe to the left with the mouse, through the window.
  dataarea::views::WBUIView* pages = board("Bob's pictures")->whiteboardView();
  ASSERT_TRUE(pages);
  QWindow* handle = window()->windowHandle();
  ASSERT_TRUE(handle);
  const QPoint start = pages->mapTo(window(), QPoint(pages->width() * 4 / 5, pages->height() / 2));
  const size_t before = lines_.size();
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  const int step = pages->width() / 10;
  for (int k = 1; k <= 6; ++k) {
    QTest::mouseMove(handle, start - QPoint(step * k, 0));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return pages->contentOffset() >= step * k - step; })) << k;
  }
  QTest::mouseRelease(handle, Qt::LeftButton, {}, start - QPoint(step * 6, 0));
  const std::string page2 = "whiteboard: Bob received page 2 of \"Bob's pictures\"";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return line(page2, before).has_value(); }, kDemoWaitMs))
      << "Bob's engine receives page 2\n"
      << allLines();
  // The title bar follows the user's own page turn.
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return area_->wbVC()->titleLabel()->text() == QStringLiteral("Bob's pictures(2/3)"); }, kDemoWaitMs))
      << area_->wbVC()->titleLabel()->text().toStdString();
  EXPECT_EQ(board("Bob's pictures")->nameAndPage(), "Bob's pictures(2/3)");
  testing_support::SaveScreenshot(window(), "window_data_document_page2_375x667");
}

// A connected smart pen writes on the board the user marks: with the
// presenter's right and the marking screen's pen, the pen's stroke (given in
// page units, the kit's scene being the page) reaches Bob's engine.
class WindowDataPenTest : public WindowDataMarkingTest {
 protected:
  void SetUp() override {
    services::PeripheralService::setInstance(nullptr);
    platform::pen::PenScript script;
    script.pens = {{"pen-1", "C8:47:8C:20:00:01", "KorvanaPen", 5, platform::pen::SimulatedPen::Answer::kConnects}};
    kit_ = std::make_shared<platform::pen::SimulatedPenKit>(script);
    platform::pen::InstallPenKit(kit_);
    WindowDataMarkingTest::SetUp();
  }
  void TearDown() override {
    WindowDataMarkingTest::TearDown();
    platform::pen::InstallPenKit(nullptr);
  }
  std::shared_ptr<platform::pen::SimulatedPenKit> kit_;
};

TEST_F(WindowDataPenTest, AConnectedPensStrokeReachesBobsBoard) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_NO_FATAL_FAILURE(ShowBoard("Bob's sketch"));
  auto presenter = [&] {
    servers::conference::ConfServer* server = meeting_.DemoServer();
    return server ? server->UserDataState(kDemoRoom, localId()) : std::nullopt;
  };
  ASSERT_TRUE(DemoClickBarButton(window(), room_->toolsView(), room_->toolsView()->shareButton()))
      << "the share button";
  QPushButton* ask = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (ask = DemoButton(window(), DemoText("Presenter"))); },
                                         kDemoWaitMs))
      << "the question whether to present";
  QTest::mouseClick(ask, Qt::LeftButton);
  // The room knows it too before the marking button is tapped.
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return DemoLabelShows(window(), DemoText("obtainthemainspeakerright")); }, kDemoWaitMs))
      << "the room says the user presents";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return presenter() == std::optional<uint8_t>(2); }, kDemoWaitMs))
      << "the server has the user presenting";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return area_->shownView() == area_->wbVC()->view(); }, kDemoWaitMs))
      << "the board in front";
  room_->floatingToolTapped("clickedMarkButton");
  std::shared_ptr<WhiteBoardMarkViewController> mark;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        mark = marking();
        return mark && mark->isViewLoaded() && mark->view()->isVisible() && mark->penBtn() &&
               mark->penBtn()->isVisible() && pageCanvas(mark->contentView(), 0) != nullptr;
      },
      kDemoWaitMs))
      << "the marking screen over the board";
  if (!mark->isMarking()) QTest::mouseClick(mark->penBtn(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return mark->isMarking(); })) << "the pen chosen";

  // The pen found and connected through the room's pen service.
  auto pen = services::PeripheralService::sharedInstance();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return pen->bluetoothState.Get() == services::kBluetoothOn; }));
  ASSERT_TRUE(pen->searchDevice());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return pen->devices().size() == 1u; }, kDemoWaitMs));
  pen->connectDevice(0);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return pen->connectIndex() == 0; }, kDemoWaitMs)) << "connected";
  EXPECT_GT(kit_->sceneWidth(), 0) << "the page gave the kit its size";
  EXPECT_EQ(kit_->sceneWidth(), static_cast<float>(pen->areaSize().width));

  const std::vector<QPointF> stroke = {{300, 200}, {330, 230}, {360, 210}, {390, 240}};
  const size_t before = lines_.size();
  for (size_t i = 0; i < stroke.size(); ++i) {
    const int32_t state = i == 0 ? 1 : i + 1 == stroke.size() ? 3 : 2;
    ASSERT_TRUE(kit_->sendPoint({float(stroke[i].x()), float(stroke[i].y()), state}));
    // Touch states that are no stroke never reach the page.
    kit_->sendPoint({10, 10, 4});
    testing_support::PumpEvents();
  }
  const std::string added = "whiteboard: Bob received a pencil stroke (type 3, object ";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return line(added, before).has_value(); }, kDemoWaitMs))
      << "Bob's engine receives the pen's stroke\n"
      << allLines();
  // The points of the pen down and its moves, in order; the pen up ends
  // the stroke.
  const std::vector<QPoint> points = LinePoints(*line(added, before));
  const size_t drawn = stroke.size() - 1;
  size_t next = 0;
  for (const QPoint& p : points)
    if (next < drawn && std::abs(p.x() - stroke[next].x()) <= 2.5 && std::abs(p.y() - stroke[next].y()) <= 2.5) ++next;
  EXPECT_EQ(next, drawn) << "the pen's points in order: " << *line(added, before);
  for (const QPoint& p : points) EXPECT_FALSE(p.x() == 10 && p.y() == 10) << "a point that is no stroke";
  testing_support::SaveScreenshot(window(), "window_data_pen_stroke_375x667");
}

}  // namespace
