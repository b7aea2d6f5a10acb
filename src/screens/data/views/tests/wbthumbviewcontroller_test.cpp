// The block switcher in a window under Xvfb: every block in a tile with
// its name, the live block moved into its tile or its thumbnail picture
// shown, the blue border on the block the data area shows, the
// presenter's close buttons, choosing by click and by keyboard, the empty
// tip, a list that shrinks under the open grid; screenshots at 375x667
// and 667x375.
#include "screens/data/views/wbthumbviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/data/datablocktypes.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/emptytipview.h"
#include "screens/data/views/wbuiview.h"
#include "services/dataareaservice.h"
#include "services/layoutmodel.h"
#include "shell/localizedstrings.h"
#include "testing/qtwidgets.h"

namespace {

using dataarea::views::DataBlockView;
using dataarea::views::DataBlockViewArray;
using dataarea::views::WBThumbCell;
using dataarea::views::WBThumbViewController;

// The id's meaning follows the type: a board's id for a whiteboard, the sharing user's id for a
// screen share, the vote's id for a vote. The tests compare it with what is chosen or closed.
bridge::DataBlockObj ThumbViewBlock(int32_t type, uint64_t id, uint8_t pos) {
  bridge::DataBlockObj b;
  b.dataType = type;
  b.dataID = id;
  b.pos = pos;
  return b;
}

// Filling the background matters: a plain child QWidget paints nothing of its own, so a grabbed
// image would show the tile behind it instead of the colour. The widget comes back without a
// parent, and the caller must place it.
QWidget* FilledWidget(const QColor& c) {
  auto* w = new QWidget;
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  return w;
}

// A vote's thumbnail: orange, its top 20 rows purple, so that a crop
// from the top shows purple at the body's top.
QImage VoteThumbnail() {
  QImage img(300, 600, QImage::Format_RGB32);
  img.fill(QColor(255, 140, 0));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 300; ++x) img.setPixelColor(x, y, QColor(128, 0, 128));
  return img;
}

// Clicks as a pointer would: the point is mapped to the window and the click goes to the topmost
// child there, so a button lying over a tile gets it. A negative x means the widget's centre.
// Where no child lies under the point, the window itself is clicked.
void ThumbClick(QWidget* window, QWidget* w, QPoint at = {-1, -1}) {
  const QPoint local = at.x() < 0 ? w->rect().center() : at;
  const QPoint p = w->mapTo(window, local);
  QWidget* target = window->childAt(p);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, p));
  testing_support::PumpEvents();
}

// Keeps four blocks in the same order in the layout model and in the view array, so tile 0 is
// board 7, tile 1 user 42's screen, tile 2 vote 9 and tile 3 board 8. What the controller sends
// out through its links is collected in sent_, posted_ and closed_.
class WBThumbScreenTest : public testing_support::QtWidgetsTest {
 public:
  void SetUp() override {
    shell::LocalizedStrings::Instance().OnLanguage("en");
    // The scale is a global setting. Zero makes animations land at once, and TearDown puts back 1
    // for the tests that follow.
    platform::ui::SetAnimationDurationScale(0);
    service_ = services::DataAreaService::instance();
    closed_.clear();
    // The hook is global and captures this fixture, so TearDown must clear it before the fixture
    // goes away.
    dataarea::views::DataBlockCommandsForTesting().endScreenShare = [this](uint64_t user) {
      closed_.push_back(user);
    };
    // Ids here must match those given to the views below (7, 42, 9, 8), because choosing a tile is
    // checked through the layout's active block.
    layout_.dataBlockList.set({ThumbViewBlock(dataarea::kBlockWhiteboard, 7, 0),
                               ThumbViewBlock(dataarea::kBlockScreenShare, 42, 1),
                               ThumbViewBlock(dataarea::kBlockVote, 9, 2), ThumbViewBlock(dataarea::kBlockWhiteboard, 8, 3)});
    layout_.dataActiveBlockObj.set(ThumbViewBlock(dataarea::kBlockWhiteboard, 7, 0));

    array_ = std::make_shared<DataBlockViewArray>();
    auto* board = new dataarea::views::WBUIView;
    board->setWbid(7);
    board->setWbName("Bob's sketch");
    array_->push_back(new DataBlockView(board, dataarea::kBlockWhiteboard));
    auto* screen = new DataBlockView(FilledWidget(QColor(0, 160, 80)), dataarea::kBlockScreenShare);
    screen->setDwUserID(42);
    array_->push_back(screen);
    auto* vote = new DataBlockView(FilledWidget(QColor(200, 200, 0)), 9, "Team lunch");
    // The picture is what sets this block apart from the other three: its tile shows the image,
    // while theirs take in the live view.
    vote->setThumbnailImage(VoteThumbnail());
    array_->push_back(vote);
    auto* notes = new dataarea::views::WBUIView;
    notes->setWbid(8);
    notes->setWbName("Notes");
    array_->push_back(new DataBlockView(notes, dataarea::kBlockWhiteboard));

    window_ = std::make_unique<platform::ui::AppWindow>();
    root_ = std::make_shared<platform::ui::ViewController>();
  }
  void TearDown() override {
    // The controller goes first, then its root and the window, so that no tile or screen is still
    // using the blocks when they are deleted by hand below.
    vc_.reset();
    root_.reset();
    window_.reset();
    for (auto& b : *array_) delete b.data();
    array_.reset();
    dataarea::views::DataBlockCommandsForTesting().endScreenShare = nullptr;
    if (auto s = services::DataAreaService::current()) s->destroy();
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  // Can run several times in one test, as long as the previous controller was closed and vc_
  // reset. A failed ASSERT here returns from Open only; the calling test goes on.
  void Open(const QSize& size) {
    landscape_ = size.width() > size.height();
    window_->resize(size);
    window_->setRootViewController(root_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    dataarea::views::WBThumbScreenLinks links;
    links.core.layout = &layout_;
    links.core.service = service_.get();
    // The links read the fixture's members at each call, not a copy taken here, so a test can
    // change presenter_ or landscape_ while the grid is open.
    links.core.isPresenter = [this] { return presenter_; };
    // The local user is 5; the role test relies on it to tell its own event from another user's.
    links.core.localUserID = [] { return std::optional<uint64_t>(5); };
    links.core.userDataState = &dataState_;
    links.core.activateWhiteboard = [this](uint64_t id) { sent_.push_back(id); };
    links.core.post = [this](const std::string& n) { posted_.push_back(n); };
    links.isLandscape = [this] { return landscape_; };
    links.isNotch = [] { return false; };
    vc_ = WBThumbViewController::initWithDataBlockViewArray(array_, links);
    root_->presentViewController(vc_, false);
    testing_support::PumpEvents();
  }
  // The grabbed window and a tile's rectangle in it.
  QRect TileRect(size_t i) {
    // The mapping includes the grid's scroll position, so a rectangle taken before scrolling is
    // stale afterwards and has to be asked for again.
    WBThumbCell* cell = vc_->cells().at(i);
    return QRect(cell->mapTo(window_.get(), QPoint(0, 0)), cell->size());
  }
  // Both must hold: the controller is no longer presented and the service's flag is down. It reads
  // through vc_, so reset vc_ only after waiting for this.
  bool Closed() { return !vc_->presentingViewController() && !service_->isThumbing; }

  std::shared_ptr<services::DataAreaService> service_;
  services::LocalLayoutModel layout_;
  platform::reactive::Subject<bridge::insideOnUserDataState> dataState_;
  std::shared_ptr<DataBlockViewArray> array_;
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<platform::ui::ViewController> root_;
  std::shared_ptr<WBThumbViewController> vc_;
  bool presenter_ = true;
  bool landscape_ = false;
  std::vector<uint64_t> sent_;
  std::vector<std::string> posted_;
  std::vector<uint64_t> closed_;
};

TEST_F(WBThumbScreenTest, EveryBlockInATileAndTheShownOneBorderedBlue) {
  // In both rows the height is 1.1 times the width, cut to whole pixels: 160 gives 176, and 233
  // gives 256.3, so 256.
  const struct {
    QSize size;
    int tileW, tileH;
    const char* shot;
  } cases[] = {
      {QSize(375, 667), 160, 176, "switcher_375x667"},
      {QSize(667, 375), 233, 256, "switcher_667x375"},
  };
  for (const auto& c : cases) {
    Open(c.size);
    ASSERT_EQ(vc_->cells().size(), 4u) << c.shot;
    EXPECT_TRUE(service_->isThumbing);
    // Compares the whole list, so exactly one message may have been posted since opening. The
    // second pass depends on the clear at the end of the loop.
    EXPECT_EQ(posted_, std::vector<std::string>{"dataBlockNeedHideTitle"});
    EXPECT_EQ(vc_->titleLabel()->text().toStdString(), "Switch");
    EXPECT_EQ(vc_->exitBtn()->text().toStdString(), "Done");
    EXPECT_EQ(vc_->titleViewHeight(), landscape_ ? 42 : 64);
    EXPECT_FALSE(vc_->emptyTipView()->isVisible());
    const std::vector<std::string> names = {"Bob's sketch", "Screen sharing", "Team lunch", "Notes"};
    for (size_t i = 0; i < 4; ++i) {
      WBThumbCell* cell = vc_->cells()[i];
      EXPECT_EQ(cell->nameLabel()->text().toStdString(), names[i]) << c.shot;
      EXPECT_EQ(cell->width(), c.tileW) << c.shot;
      EXPECT_EQ(cell->height(), c.tileH) << c.shot;
      EXPECT_TRUE(cell->deleteBtn()->isVisible());
    }
    // Live blocks sit in their tiles' bodies; the vote shows its picture.
    EXPECT_EQ((*array_)[0]->parentWidget(), vc_->cells()[0]->blockSuperView());
    // A block is moved, not copied: its parent becomes the tile's body. The vote's view stays
    // without a parent because its picture stands in for it.
    EXPECT_EQ((*array_)[1]->parentWidget(), vc_->cells()[1]->blockSuperView());
    EXPECT_EQ((*array_)[2]->parentWidget(), nullptr);
    EXPECT_EQ(vc_->cells()[2]->shownPicture().width(), 300);

    const QImage shot = testing_support::GrabImage(window_.get());
    shot.save(QString::fromStdString(testing_support::ScreensDir() + "/" + c.shot + ".png"), "PNG");
    const QColor blue(44, 130, 226);
    const QRect active = TileRect(0);
    // QRect's right() and bottom() are the last pixels inside the tile, so these points lie on the
    // border itself: left, right and bottom middle.
    for (const QPoint p : {QPoint(active.left(), active.center().y()), QPoint(active.right(), active.center().y()),
                           QPoint(active.center().x(), active.bottom())}) {
      const QColor got = testing_support::PixelAt(shot, p.x(), p.y());
      EXPECT_TRUE(testing_support::ColorNear(got, blue, 40)) << c.shot << " " << testing_support::ColorText(got);
    }
    const QRect other = TileRect(1);
    const QColor edge = testing_support::PixelAt(shot, other.left(), other.center().y());
    // The tolerance is wider than for the match above (60 against 40), so an edge that is merely
    // bluish fails too.
    EXPECT_FALSE(testing_support::ColorNear(edge, blue, 60)) << testing_support::ColorText(edge);
    // The screen share's green shows live inside its tile.
    const QColor live = testing_support::PixelAt(shot, other.center().x(), other.center().y());
    EXPECT_TRUE(testing_support::ColorNear(live, QColor(0, 160, 80), 10)) << testing_support::ColorText(live);
    // The vote's picture, fitted, is orange with its purple top.
    vc_->thumbCollectionView()->ensureWidgetVisible(vc_->cells()[2], 0, 0);
    // The second row may lie below the window's edge: at 667x375 a 42 pixel title and two rows of
    // 256 already need 554. Hence the scroll, then a new grab and a new rectangle.
    const QImage scrolled = testing_support::GrabImage(window_.get());
    const QRect vote = TileRect(2);
    // Twenty pixels under the centre keeps the sample clear of the purple rows at the picture's
    // top.
    const QColor body = testing_support::PixelAt(scrolled, vote.center().x(), vote.center().y() + 20);
    EXPECT_TRUE(testing_support::ColorNear(body, QColor(255, 140, 0), 12)) << testing_support::ColorText(body);

    vc_->exitWBThumbView();
    ASSERT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
    EXPECT_EQ(posted_.back(), "dataBlockNeedShowTitle");
    // Leaves the next size a fresh start; the same blocks then move into the tiles of a new
    // controller.
    posted_.clear();
    vc_.reset();
  }
}

TEST_F(WBThumbScreenTest, ClickingATileShowsItsBlockAndCloses) {
  Open(QSize(375, 667));
  ThumbClick(window_.get(), vc_->cells()[3]);
  ASSERT_TRUE(layout_.dataActiveBlockObj.get());
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 8u);
  // For a presenter, choosing a whiteboard changes the local active block and also tells the
  // engine, once, with the board's id.
  EXPECT_EQ(sent_, std::vector<uint64_t>{8});
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
}

TEST_F(WBThumbScreenTest, AnAttenderSeesNoCloseButtonsAndSendsNothing) {
  // Set before Open, so the tiles are built for someone who is not presenting.
  presenter_ = false;
  Open(QSize(667, 375));
  for (WBThumbCell* cell : vc_->cells()) EXPECT_FALSE(cell->deleteBtn()->isVisible());
  ThumbClick(window_.get(), vc_->cells()[1]);
  ASSERT_TRUE(layout_.dataActiveBlockObj.get());
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataType, dataarea::kBlockScreenShare);
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 42u);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
}

TEST_F(WBThumbScreenTest, ThePresentersCloseButtonEndsTheBlock) {
  Open(QSize(375, 667));
  // The button lies inside tile 1, so this also checks that its click is not taken as a click on
  // the tile: block 7 stays active and the grid stays open.
  ThumbClick(window_.get(), vc_->cells()[1]->deleteBtn());
  EXPECT_EQ(closed_, std::vector<uint64_t>{42});
  // Closing a block does not choose it.
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 7u);
  EXPECT_TRUE(service_->isThumbing);
}

TEST_F(WBThumbScreenTest, KeysMoveChooseAndClose) {
  Open(QSize(375, 667));
  QWidget* root = vc_->view();
  EXPECT_EQ(vc_->currentItem(), 0u);
  EXPECT_TRUE(vc_->cells()[0]->keyboardCurrent());
  // Tiles run in two columns, so Right adds 1 and Down adds 2: from 0 to 1, then to 3. Down has no
  // row left, and Left goes back to 2, the vote with id 9.
  QTest::keyClick(root, Qt::Key_Right);
  QTest::keyClick(root, Qt::Key_Down);
  EXPECT_EQ(vc_->currentItem(), 3u);
  QTest::keyClick(root, Qt::Key_Down);  // no row below: stays
  QTest::keyClick(root, Qt::Key_Left);
  EXPECT_EQ(vc_->currentItem(), 2u);
  EXPECT_TRUE(vc_->cells()[2]->keyboardCurrent());
  EXPECT_FALSE(vc_->cells()[0]->keyboardCurrent());
  QTest::keyClick(root, Qt::Key_Return);
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 9u);
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));

  vc_.reset();
  Open(QSize(375, 667));
  // Escape closes without choosing, so the active block is still 9 from the first half.
  QTest::keyClick(vc_->view(), Qt::Key_Escape);
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 9u);
}

TEST_F(WBThumbScreenTest, NoBlocksShowTheEmptyTip) {
  // The layout model still lists four blocks; only the view array is emptied. The tiles therefore
  // come from the array, not from the layout.
  for (auto& b : *array_) delete b.data();
  array_->clear();
  for (const QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Open(size);
    EXPECT_TRUE(vc_->cells().empty());
    ASSERT_TRUE(vc_->emptyTipView()->isVisible());
    EXPECT_EQ(vc_->emptyTipView()->tipStr(), "Nothing is shared yet");
    EXPECT_FALSE(vc_->emptyTipView()->tipImage().isNull());
    EXPECT_EQ(vc_->emptyTipView()->geometry(), vc_->thumbCollectionView()->geometry());
    testing_support::SaveScreenshot(window_.get(), landscape_ ? "switcher_empty_667x375" : "switcher_empty_375x667");
    vc_->exitWBThumbView();
    ASSERT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
    vc_.reset();
  }
}

TEST_F(WBThumbScreenTest, AListThatShrinksUnderTheGridLeavesAnEmptyTileUntilTheReload) {
  Open(QSize(375, 667));
  ASSERT_EQ(vc_->cells().size(), 4u);
  // The last block closes while the grid still shows four tiles.
  delete array_->back().data();
  // The controller shares this array, so at once there are three blocks under four tiles. Clicking
  // the fourth must find no block, choose nothing and leave the grid open.
  array_->pop_back();
  ThumbClick(window_.get(), vc_->cells()[3]);
  EXPECT_TRUE(service_->isThumbing);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(testing_support::PumpUntil([this] { return vc_->cells().size() == 3u; }));

  // A block added later shows after the service's refresh.
  auto* extra = new DataBlockView(FilledWidget(Qt::red), dataarea::kBlockMediaShare);
  extra->setDwUserID(77);
  array_->push_back(extra);
  // Raised after the push, so that the reload it asks for finds the new block in the array.
  service_->signalUpdateThumbView.OnNext({});
  EXPECT_TRUE(testing_support::PumpUntil([this] { return vc_->cells().size() == 4u; }));
  EXPECT_EQ(vc_->cells()[3]->nameLabel()->text().toStdString(), "Media sharing");
}

TEST_F(WBThumbScreenTest, ThePresenterRoleMovingAwayCloses) {
  Open(QSize(375, 667));
  // The first value is the user. User 6 is not the local one, so nothing happens; the event for
  // user 5 closes the grid although presenter_ is still true, so the event's own state decides.
  dataState_.OnNext({6, 2});
  EXPECT_TRUE(service_->isThumbing);
  dataState_.OnNext({5, 0});
  EXPECT_TRUE(testing_support::PumpUntil([this] { return Closed(); }));
}

}  // namespace

namespace {

TEST_F(WBThumbScreenTest, TheGridScrollsByWheelAndToTheKeyboardsTile) {
  Open(QSize(667, 375));
  QScrollBar* bar = vc_->thumbCollectionView()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), 0);
  // Down goes from tile 0 to tile 2, in the second row, which must pull the grid along until the
  // tile's bottom edge is within the window.
  QTest::keyClick(vc_->view(), Qt::Key_Down);
  EXPECT_EQ(vc_->currentItem(), 2u);
  EXPECT_GT(bar->value(), 0);
  const QRect tile = TileRect(2);
  EXPECT_LE(tile.bottom(), window_->height());

  // Back to the top, so that any movement seen below comes from the wheel alone.
  bar->setValue(0);
  QWidget* viewport = vc_->thumbCollectionView()->viewport();
  const QPoint at = viewport->rect().center();
  // An angle delta of -120 is one notch towards the user in Qt's eighths of a degree. The empty
  // pixel delta makes it a plain mouse wheel, not a touchpad.
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(viewport, &wheel);
  testing_support::PumpEvents();
  EXPECT_GT(bar->value(), 0);
}

}  // namespace

namespace {

TEST_F(WBThumbScreenTest, TilesFollowATurn) {
  Open(QSize(375, 667));
  ASSERT_EQ(vc_->cells().at(0)->width(), 160);
  // Must change before the resize, because the layout that the resize sets off asks isLandscape.
  landscape_ = true;
  window_->resize(844, 390);
  testing_support::PumpEvents();
  EXPECT_EQ(vc_->titleViewHeight(), 42);
  EXPECT_EQ(vc_->cells().at(0)->width(), 321);
  EXPECT_EQ(vc_->cells().at(0)->height(), 353);
  // Margin 68, tile 321, gap 66 put the second tile at 455. It ends at 776, which leaves 68 on the
  // right of 844.
  EXPECT_EQ(vc_->cells().at(1)->x(), 68 + 321 + 66);
  // The live block keeps its tile's body size.
  EXPECT_EQ((*array_)[1]->size(), QSize(321, 353 - 24));
}

}  // namespace
