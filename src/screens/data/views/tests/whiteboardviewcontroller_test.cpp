// The whiteboard container: the shown board's "name(2/5)" title, the save
// button by role and the room's switch, switching and removing boards; the
// block view's ids, names and closing commands; the empty tip's layout; a
// saved page in the pictures album.
#include "screens/data/views/whiteboardviewcontroller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/subject.h"
#include "screens/data/datablocktypes.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/emptytipview.h"
#include "screens/data/views/wbuiview.h"
#include "services/dataareaservice.h"
#include "shell/views/imagedrawing.h"
#include "testing/qtwidgets.h"

namespace dataarea::views {
namespace {

// The page vector is filled to the same length as m_page_count, so the two page counts of the
// document agree. `current` counts from 1: a board made with 5 and 2 is titled "(2/5)".
std::shared_ptr<bridge::WBData> BoardData(const std::string& name, int32_t pages, int32_t current) {
  auto data = std::make_shared<bridge::WBData>();
  data->m_status.m_name = name;
  data->m_status.m_page = current;
  data->m_document.m_page_count = pages;
  data->m_document.m_page_size = {800, 600};
  for (int32_t i = 0; i < pages; ++i) data->m_document.m_page_vector.push_back(std::make_shared<bridge::WBPageData>());
  return data;
}

// Swaps three process-wide tables (role links, document links, page hooks) for local ones and puts
// the old ones back afterwards. A test calls Open(), then Board(), which needs the screen Open()
// made, then setCurrentActiveWbID() to show the board.
class WhiteBoardScreenTest : public testing_support::QtWidgetsTest {
 protected:
  // The copies are taken before the references below start writing into the same tables; in the
  // other order TearDown() would put the test's own lambdas back.
  void SetUp() override {
    savedRoles_ = WhiteBoardRoleLinksForTesting();
    savedDoc_ = WBDocumentLinksForTesting();
    savedHooks_ = WBPageHooksForTesting();
    WhiteBoardRoleLinks& r = WhiteBoardRoleLinksForTesting();
    // These lambdas read the fixture's fields at the time of the call, so a test picks a role by
    // setting role_ and roomSave_ before Open().
    r.localRole = [this] { return role_; };
    r.roomEnablesSave = [this] { return roomSave_; };
    r.subscribeEnableSave = [this](std::function<void(bool)> fn) { return enableSave_.Subscribe(std::move(fn)); };
    WBDocumentLinks& d = WBDocumentLinksForTesting();
    d.isPresenter = [] { return false; };
    d.isMarking = [] { return false; };
    d.localUserId = [] { return uint64_t{1}; };
    d.setCurPage = [](uint32_t, int32_t) {};
    // Plain white pages: this screen's test is about the frame around them.
    WBPageHooks& h = WBPageHooksForTesting();
    // Makes a bare page with a filled background. Without setAutoFillBackground() Qt would not
    // paint the palette's Window colour, and the white pixel checks would have nothing definite to
    // look at.
    h.make = [] {
      auto* p = new PageView();
      p->setAutoFillBackground(true);
      QPalette pal = p->palette();
      pal.setColor(QPalette::Window, Qt::white);
      p->setPalette(pal);
      return p;
    };
    h.configure = {};
    service_ = services::DataAreaService::instance();
  }
  // The order matters. The screen goes first, as it was given raw pointers to the blocks. The
  // blocks go before the window, because a QWidget deletes its children and a block still under
  // the window would then be deleted a second time by its unique_ptr. The tables come last, since
  // their lambdas point into this fixture.
  void TearDown() override {
    screen_.reset();
    blocks_.clear();
    window_.reset();
    // Asks current() and not instance(), and copes with null, so that a test whose service is
    // already gone can still finish.
    if (auto s = services::DataAreaService::current()) s->destroy();
    WhiteBoardRoleLinksForTesting() = savedRoles_;
    WBDocumentLinksForTesting() = savedDoc_;
    WBPageHooksForTesting() = savedHooks_;
  }

  // Puts a new screen's view over the whole of a w by h window. The window is really shown,
  // because isVisible() is true just for widgets whose ancestors are shown, and the tests ask the
  // buttons for it.
  void Open(int w, int h) {
    window_ = std::make_unique<QWidget>();
    window_->resize(w, h);
    screen_ = std::make_shared<WhiteBoardViewController>();
    QWidget* v = screen_->view();
    v->setParent(window_.get());
    v->setGeometry(0, 0, w, h);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Builds a board and registers it under the id it also carries in its own data. The block stays
  // owned by blocks_; the screen and the caller get a raw pointer, good until blocks_ is cleared.
  DataBlockView* Board(uint32_t id, const std::string& name, int32_t pages, int32_t current) {
    auto* wb = new WBUIView();
    wb->setUp(id, *BoardData(name, pages, current));
    auto block = std::make_unique<DataBlockView>(wb, kBlockWhiteboard);
    DataBlockView* raw = block.get();
    blocks_.push_back(std::move(block));
    screen_->addWhiteBoard(raw, id);
    return raw;
  }
  // Takes a new picture of the window at each call, in window coordinates, so it sees the state at
  // that moment.
  QColor At(int x, int y) { return testing_support::PixelAt(testing_support::GrabImage(window_.get()), x, y); }

  WhiteBoardRoleLinks savedRoles_;
  WBDocumentLinks savedDoc_;
  WBPageHooks savedHooks_;
  // Chair is the default because the save button then shows without the room's switch, which the
  // tap test relies on.
  WBUserRole role_ = WBUserRole::Chair;
  bool roomSave_ = false;
  // The room's switch as the screen sees it: a test pushes a value with OnNext() and the function
  // subscribed in SetUp() receives it.
  platform::reactive::Subject<bool> enableSave_;
  std::shared_ptr<services::DataAreaService> service_;
  std::unique_ptr<QWidget> window_;
  std::shared_ptr<WhiteBoardViewController> screen_;
  std::vector<std::unique_ptr<DataBlockView>> blocks_;
};

// Runs the same checks upright and on its side, since each expected rectangle is worked out from w
// and h.
TEST_F(WhiteBoardScreenTest, TitleShowsNameAndPageOverTheBoard) {
  for (const auto& [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    Open(w, h);
    Board(7, "Design review", 5, 2);
    screen_->setCurrentActiveWbID(7);
    EXPECT_EQ(screen_->currentActiveWbID(), 7u);
    EXPECT_EQ(screen_->titleLabel()->text().toStdString(), "Design review(2/5)");
    // The bar is 30 high and the content takes the rest: at 375x667 the label is 375 - 40 = 335
    // wide and the content 667 - 30 = 637 high.
    EXPECT_EQ(screen_->titleView()->geometry(), QRect(0, 0, w, 30));
    EXPECT_EQ(screen_->titleLabel()->geometry(), QRect(20, 0, w - 40, 30));
    EXPECT_EQ(screen_->contentView()->geometry(), QRect(0, 30, w, h - 30));
    EXPECT_EQ(screen_->currentWBView()->parentWidget(), screen_->contentView());
    // The block's rectangle is relative to the content view, so its top is 0 here and not 30.
    EXPECT_EQ(screen_->currentWBView()->geometry(), QRect(0, 0, w, h - 30));
    // The title bar's colour beside the text, the white board under it.
    EXPECT_TRUE(testing_support::ColorNear(At(5, 15), QColor(240, 242, 246))) << testing_support::ColorText(At(5, 15));
    EXPECT_TRUE(testing_support::ColorNear(At(w / 2, h / 2), Qt::white));
    // The engine turns the page: the title follows.
    screen_->currentWBView()->whiteboardView()->showEnginePage(3);
    // The title is made again from the board's present page by this call; the test makes it by
    // hand after each page turn.
    screen_->updateWBLabel();
    EXPECT_EQ(screen_->titleLabel()->text().toStdString(), "Design review(3/5)");
    // Back to page 2, so the screenshot carries the title the board was opened with.
    screen_->currentWBView()->whiteboardView()->showEnginePage(2);
    screen_->updateWBLabel();
    ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "whiteboard_title_" + std::to_string(w) + "x" +
                                                                     std::to_string(h)).empty());
    // Same order as TearDown(). Open() replaces window_ first, so a block left under the old
    // window would be deleted by it while blocks_ still owns it.
    screen_.reset();
    blocks_.clear();
    window_.reset();
  }
}

// Walks a table of roles through three moments: the screen opened, the switch turned on, the
// switch turned off. A listener gets no button even with the switch on, an attender follows the
// switch, and a chair keeps the button throughout.
TEST_F(WhiteBoardScreenTest, SaveButtonByRoleAndTheRoomsSwitch) {
  // roomSave is the switch as the screen finds it on opening. The three flags after it are the
  // expected visibility: at opening, after OnNext(true) and after OnNext(false).
  struct Case {
    WBUserRole role;
    bool roomSave;
    bool shown;
    bool afterOn;
    bool afterOff;
    const char* name;
  };
  const Case cases[] = {
      {WBUserRole::Listener, true, false, false, false, "listener"},
      {WBUserRole::Attender, false, false, true, false, "attender"},
      {WBUserRole::Attender, true, true, true, false, "attender_allowed"},
      {WBUserRole::Chair, false, true, true, true, "chair"},
  };
  for (const Case& c : cases) {
    // Both must be set before Open(), so that the new screen finds this case's role and switch
    // from its start.
    role_ = c.role;
    roomSave_ = c.roomSave;
    Open(375, 667);
    Board(7, "Board", 3, 1);
    screen_->setCurrentActiveWbID(7);
    EXPECT_EQ(screen_->saveWbBtn()->isVisible(), c.shown) << c.name;
    // Checked for hidden buttons too, so the place does not depend on the role. The top is the 30
    // of the title bar plus 6.
    EXPECT_EQ(screen_->saveWbBtn()->geometry(), QRect(20, 36, 42, 42));
    if (c.role == WBUserRole::Attender) {
      ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), std::string("whiteboard_save_") + c.name + "_375x667")
                       .empty());
    }
    // The probe (24, 57) lies 4 inside the button's left edge at 20 and at half its height, 36 +
    // 21. It just has to differ clearly from the pale bar colour, which shows that a picture was
    // drawn there.
    if (c.shown) {
      // The button's picture: its grey disc left of its white arrow.
      EXPECT_FALSE(testing_support::ColorNear(At(24, 57), QColor(240, 242, 246), 20)) << c.name;
    }
    // Visibility is read straight after OnNext() with no turn of the event loop between, so the
    // screen has to act on the value within the call.
    enableSave_.OnNext(true);
    EXPECT_EQ(screen_->saveWbBtn()->isVisible(), c.afterOn) << c.name;
    enableSave_.OnNext(false);
    EXPECT_EQ(screen_->saveWbBtn()->isVisible(), c.afterOff) << c.name;
    screen_.reset();
    blocks_.clear();
    window_.reset();
  }
  // Landscape, a chair.
  role_ = WBUserRole::Chair;
  Open(667, 375);
  Board(7, "Board", 3, 1);
  screen_->setCurrentActiveWbID(7);
  EXPECT_TRUE(screen_->saveWbBtn()->isVisible());
  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "whiteboard_save_chair_667x375").empty());
}

// The first click must get through with no action set, the second must run the action exactly
// once. The default chair role keeps the button visible for both.
TEST_F(WhiteBoardScreenTest, TappingSaveRunsTheActionWhenOneIsInstalled) {
  Open(375, 667);
  Board(7, "Board", 3, 1);
  screen_->setCurrentActiveWbID(7);
  QTest::mouseClick(screen_->saveWbBtn(), Qt::LeftButton);  // none installed: nothing
  int taps = 0;
  screen_->setDidClickSaveWhiteBoardBtn([&taps] { ++taps; });
  QTest::mouseClick(screen_->saveWbBtn(), Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

// Follows two registered boards through the cases where the id and the shown block can part: an
// unknown id, a block moved elsewhere, and a removed board.
TEST_F(WhiteBoardScreenTest, SwitchingUnknownAndRemovedBoards) {
  Open(375, 667);
  DataBlockView* a = Board(7, "A", 3, 1);
  DataBlockView* b = Board(8, "B", 2, 2);
  screen_->setCurrentActiveWbID(7);
  screen_->setCurrentActiveWbID(99);  // never registered: nothing changes
  EXPECT_EQ(screen_->currentActiveWbID(), 7u);
  EXPECT_EQ(screen_->currentWBView(), a);
  EXPECT_EQ(screen_->titleLabel()->text().toStdString(), "A(1/3)");
  screen_->setCurrentActiveWbID(8);
  EXPECT_EQ(screen_->currentWBView(), b);
  // Switching lets go of the old block without deleting it: it has no parent but still lives in
  // blocks_ and can be shown again.
  EXPECT_EQ(a->parentWidget(), nullptr);
  EXPECT_EQ(screen_->titleLabel()->text().toStdString(), "B(2/2)");
  // Taken elsewhere (the thumbnails), the same id brings it back.
  QWidget elsewhere;
  // The current id stays 8 while the block has left, so setCurrentActiveWbID() cannot stop at
  // "same id": it has to look at where the block is.
  b->setParent(&elsewhere);
  screen_->setCurrentActiveWbID(8);
  EXPECT_EQ(b->parentWidget(), screen_->contentView());
  // The other way to lose the place: no parent at all. Moving the block off `elsewhere` also
  // matters for that local widget, which would delete a child still under it at the end of the
  // test.
  b->setParent(nullptr);
  screen_->setCurrentActiveWbID(8);
  // Removing the shown board empties the content; the title stays.
  screen_->removeWhiteBoardWithID(8);
  EXPECT_EQ(b->parentWidget(), nullptr);
  EXPECT_EQ(screen_->whiteBoardWithID(8), nullptr);
  EXPECT_EQ(screen_->titleLabel()->text().toStdString(), "B(2/2)");
  // The current id outlives its board: it still says 8 while whiteBoardWithID(8) is null. Code
  // that looks up the current board has to expect null.
  EXPECT_EQ(screen_->currentActiveWbID(), 8u);
}

// The inset is added on top of the 30 bar: 44 + 30 = 74. The label keeps its height of 30 and
// starts below the inset, and the content starts at 74.
TEST_F(WhiteBoardScreenTest, TitleBarReachesUnderATallTopInset) {
  Open(375, 812);
  screen_->setTopSafeInset(44);
  EXPECT_EQ(screen_->titleView()->height(), 74);
  EXPECT_EQ(screen_->titleLabel()->geometry(), QRect(20, 44, 335, 30));
  EXPECT_EQ(screen_->contentView()->geometry().top(), 74);
}

// Each command writes a line into `log`, so comparing the vectors checks which commands ran, with
// which ids and in which order.
TEST_F(WhiteBoardScreenTest, BlockViewAnswersByKindAndClosesByKind) {
  std::vector<std::string> log;
  // The commands are shared by the process and the lambdas below hold a reference to the local
  // log, so the old set must be back before this test returns. The checks here are all EXPECT,
  // which do not leave early.
  DataBlockCommands saved = DataBlockCommandsForTesting();
  DataBlockCommands& c = DataBlockCommandsForTesting();
  c.closeWhiteboard = [&log](uint32_t id) { log.push_back("close " + std::to_string(id)); };
  c.signalCloseWB = [&log](uint64_t id) { log.push_back("closeWB " + std::to_string(id)); };
  c.removeSubFileList = [&log](uint32_t id) { log.push_back("removeFiles " + std::to_string(id)); };
  c.signalSaveWhiteBoard = [&log](uint32_t id) { log.push_back("save " + std::to_string(id)); };
  c.endScreenShare = [&log](uint64_t id) { log.push_back("vnc " + std::to_string(id)); };
  c.endMediaShare = [&log] { log.push_back("media"); };
  c.closeVote = [&log](uint64_t vote, uint64_t user) {
    log.push_back("vote " + std::to_string(vote) + " " + std::to_string(user));
  };

  // Declared before `board`, so it is destroyed after it. The other way round the host would
  // delete a child that lives on the stack.
  QWidget host;
  auto* wb = new WBUIView();
  wb->setUp(12, *BoardData("Notes", 5, 2));
  DataBlockView board(wb, kBlockWhiteboard, &host);
  // Qt holds back resize events for widgets that are not visible; with the host shown, the
  // resize() below reaches the board's content at once.
  host.show();
  board.setDwUserID(77);
  EXPECT_EQ(board.contentView(), wb);
  EXPECT_EQ(wb->property("tag").toInt(), DataBlockView::kContentTag);
  // A whiteboard answers with the id from its own data, 12, even though a user id of 77 has been
  // set.
  EXPECT_EQ(board.dataID(), 12u);
  EXPECT_EQ(board.name(), "Notes");
  EXPECT_EQ(board.nameAndPage(), "Notes(2/5)");
  board.resize(300, 200);
  EXPECT_EQ(wb->geometry(), QRect(0, 0, 300, 200));

  QWidget shareView;
  DataBlockView share(&shareView, kBlockScreenShare);
  share.setDwUserID(77);
  // A screen share has no document, so its id is the sharing user's, and its name is a fixed text
  // without a page.
  EXPECT_EQ(share.dataID(), 77u);
  EXPECT_EQ(share.name(), "Screen sharing");
  EXPECT_EQ(share.nameAndPage(), "");
  // The one share view moves into a second block view.
  DataBlockView share2(&shareView, kBlockScreenShare);
  // A widget has one parent, and the first block notices the loss: its content is null rather than
  // a pointer to a view it no longer holds.
  EXPECT_EQ(share.contentView(), nullptr);
  EXPECT_EQ(share2.contentView(), &shareView);
  // The view is a local declared before the block, so the block dies first and would delete a view
  // still parented to it. The same goes for the three calls near the end.
  shareView.setParent(nullptr);

  QWidget mediaView;
  DataBlockView media(&mediaView, kBlockMediaShare);
  EXPECT_EQ(media.name(), "Media sharing");
  QWidget voteView;
  // This constructor takes the vote's id and title and sets the type to kBlockVote by itself. The
  // uint64_t tells it apart from the one that takes a type number.
  DataBlockView vote(&voteView, uint64_t{31}, "Lunch?");
  vote.setDwUserID(5);
  EXPECT_EQ(vote.dataType(), kBlockVote);
  EXPECT_EQ(vote.dataID(), 31u);
  EXPECT_EQ(vote.name(), "Lunch?");
  QWidget otherView;
  DataBlockView other(&otherView, 3);

  // The flag picks what follows the close: false asks for a save, true signals the closing and
  // drops the file list. The close comes first both times.
  board.destory(false);
  EXPECT_EQ(log, (std::vector<std::string>{"close 12", "save 12"}));
  log.clear();
  board.destory(true);
  EXPECT_EQ(log, (std::vector<std::string>{"close 12", "closeWB 12", "removeFiles 12"}));
  log.clear();
  // Each kind passes what its command needs: the share its user, the media share nothing, the vote
  // both its id and its user. Type 3 matches none of them and leaves no line in the log.
  share.destory(false);
  media.destory(false);
  vote.destory(false);
  other.destory(false);
  EXPECT_EQ(log, (std::vector<std::string>{"vnc 77", "media", "vote 31 5"}));
  mediaView.setParent(nullptr);
  voteView.setParent(nullptr);
  otherView.setParent(nullptr);
  DataBlockCommandsForTesting() = saved;
}

// Worked for 375x667: the 80x60 picture is at x 187 - 40 = 147 and y 333 - 40 - 30 = 263, which
// puts its middle 40 above the middle of the view.
TEST_F(WhiteBoardScreenTest, EmptyTipCentresItsPictureAboveTheMiddleAndItsLineUnder) {
  for (const auto& [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    window_ = std::make_unique<QWidget>();
    window_->resize(w, h);
    window_->setAutoFillBackground(true);
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window_->setPalette(pal);
    auto* tip = new EmptyTipView(window_.get());
    tip->setGeometry(0, 0, w, h);
    QImage picture(80, 60, QImage::Format_ARGB32);
    picture.fill(QColor(50, 144, 246));
    tip->setTipImage(picture);
    tip->setTipStr("No shared content yet");
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // QRect::center() works from the inclusive right edge: (147 + 226) / 2 gives 186, one less
    // than w / 2.
    EXPECT_EQ(tip->imageLabel()->geometry().center().x(), w / 2 - 1);
    EXPECT_EQ(tip->imageLabel()->geometry(), QRect(w / 2 - 40, h / 2 - 40 - 30, 80, 60));
    const QRect text = tip->textLabel()->geometry();
    // QRect::bottom() is the last row inside, so 1 is added to get past the picture and 6 is the
    // gap: 322 + 1 + 6 = 329.
    EXPECT_EQ(text.top(), tip->imageLabel()->geometry().bottom() + 1 + 6);
    EXPECT_NEAR(text.center().x(), w / 2, 1);
    EXPECT_EQ(tip->textLabel()->font().pixelSize(), 12);
    const QImage img = testing_support::GrabImage(window_.get());
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, w / 2, h / 2 - 40), QColor(50, 144, 246)));
    // Some pixel of the line is the tip's grey ADB0B5 (or near it, antialiased).
    bool grey = false;
    // Where the glyphs fall depends on the font, so the whole label is searched and both loops
    // stop at the first grey pixel.
    for (int y = text.top(); y <= text.bottom() && !grey; ++y) {
      for (int x = text.left(); x <= text.right() && !grey; ++x) {
        grey = testing_support::ColorNear(testing_support::PixelAt(img, x, y), QColor(0xAD, 0xB0, 0xB5), 10);
      }
    }
    EXPECT_TRUE(grey);
    ASSERT_FALSE(
        testing_support::SaveScreenshot(window_.get(), "empty_tip_" + std::to_string(w) + "x" + std::to_string(h))
            .empty());
    // Deletes the tip as well, since it is a child of the window.
    window_.reset();
  }
}

// Points the pictures folder at a directory named after the process id, so runs side by side do
// not meet, and removes what an earlier run may have left.
TEST_F(WhiteBoardScreenTest, SavedPageGoesToTheAlbumFolderWhenItIsWritable) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("korvana-album-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const char* old = std::getenv("XDG_PICTURES_DIR");
  // Copied because setenv() may end the life of the string getenv() returned. After this `old`
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_PICTURES_DIR", (dir / "Pictures").c_str(), 1);
  QImage page(200, 100, QImage::Format_RGB32);
  page.fill(Qt::white);
  const auto first = SaveWhiteboardPicture(page, true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::filesystem::path(*first).parent_path(), dir / "Pictures" / "Velmarin");
  EXPECT_EQ(QImage(QString::fromStdString(*first)).size(), QSize(200, 100));
  // The flag picks the folder under the pictures directory: true and false save to two different
  // names.
  const auto second = SaveWhiteboardPicture(page, false);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::filesystem::path(*second).parent_path(), dir / "Pictures" / "tessaro");
  const auto third = SaveWhiteboardPicture(page, true);
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(*third, *first);  // a new name within the same second
  // A folder that cannot be written: nothing saved, and said so.
  std::filesystem::permissions(dir / "Pictures" / "Velmarin", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_exec);
  // Root can write regardless of the permission bits, so this check would fail for it and is left
  // out.
  if (::geteuid() != 0) EXPECT_FALSE(SaveWhiteboardPicture(page, true).has_value());
  // Where a file stands in the folder's place.
  std::filesystem::create_directories(dir / "Other");
  { std::FILE* f = std::fopen((dir / "Other" / "Velmarin").c_str(), "w"); std::fclose(f); }
  ::setenv("XDG_PICTURES_DIR", (dir / "Other").c_str(), 1);
  EXPECT_FALSE(SaveWhiteboardPicture(page, true).has_value());
  EXPECT_FALSE(SaveWhiteboardPicture(QImage(), true).has_value());
  // Unset and set-but-empty are different states, so a variable that was not there is removed
  // again.
  if (old) ::setenv("XDG_PICTURES_DIR", saved.c_str(), 1); else ::unsetenv("XDG_PICTURES_DIR");
  // Files cannot be deleted from a folder without write permission, so it is given back before
  // remove_all().
  std::filesystem::permissions(dir / "Pictures" / "Velmarin", std::filesystem::perms::owner_all);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dataarea::views

namespace dataarea::views {
namespace {

// Counts calls of the drawStrokes hook: one for showing the board, one more for the same id again
// and one more for reloadIfNeed(). TearDown() puts the old hook back, before which `strokes` is no
// longer drawn to.
TEST_F(WhiteBoardScreenTest, MakingTheShownBoardCurrentAgainRedrawsItsStrokes) {
  int strokes = 0;
  WBPageHooksForTesting().drawStrokes = [&strokes](PageView*) { ++strokes; };
  Open(375, 667);
  Board(7, "A", 2, 1);
  screen_->setCurrentActiveWbID(7);
  EXPECT_EQ(strokes, 1);
  screen_->setCurrentActiveWbID(7);
  EXPECT_EQ(strokes, 2);
  screen_->reloadIfNeed();
  EXPECT_EQ(strokes, 3);
}

// The bar is 300x30. A point inside it gives the child there or the bar itself; a point below it
// gives a child that sticks out, or null so that the touch can go to what lies under.
TEST_F(WhiteBoardScreenTest, TitleViewPassesTouchesToVisibleChildrenStickingOut) {
  // The host is not shown, so isVisible() is false for each widget here. A hit test built on it
  // would find none of them; what sets `hidden` apart is the call to hide().
  QWidget host;
  host.resize(300, 200);
  auto* title = new WhiteBoardTitleView(&host);
  title->setGeometry(0, 0, 300, 30);
  auto* inside = new QWidget(title);
  inside->setGeometry(10, 5, 20, 20);
  auto* out = new QWidget(title);
  out->setGeometry(50, 20, 40, 40);  // reaches 30 below the bar
  auto* hidden = new QWidget(title);
  hidden->setGeometry(100, 20, 40, 40);
  hidden->hide();
  EXPECT_EQ(title->hitTest(QPoint(15, 10)), inside);
  EXPECT_EQ(title->hitTest(QPoint(200, 10)), title);
  // (60, 50) is 20 below the bar yet inside `out`, which covers y 20 to 59. The same height at x
  // 110 falls in the hidden child and gives null.
  EXPECT_EQ(title->hitTest(QPoint(60, 50)), out);
  EXPECT_EQ(title->hitTest(QPoint(110, 50)), nullptr);
  EXPECT_EQ(title->hitTest(QPoint(250, 100)), nullptr);
}

}  // namespace
}  // namespace dataarea::views
