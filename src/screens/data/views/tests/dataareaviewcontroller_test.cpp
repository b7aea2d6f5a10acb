// The data area's screen in a window under Xvfb over fake meeting
// services: the empty tip, the active block shown, blocks kept apart by id
// and kind, the screen-share view restarted for a new host, the closing of
// every block, the marking hints, the room's buttons for someone who does
// not present, votes shown and stopped, errors handed on; screenshots at
// 375x667 and 667x375.
#include "screens/data/views/dataareaviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "bridge/multiwboperateadaptor.h"
#include "conference/voteinfo.h"
#include "platform/mainloop.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/userdefaults.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/emptytipview.h"
#include "screens/data/views/wbmarkviewcontroller.h"
#include "screens/data/views/wbuiview.h"
#include "screens/data/views/whiteboardviewcontroller.h"
#include "services/dataareaservice.h"
#include "shell/localizedstrings.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"

namespace {

using dataarea::kBlockMediaShare;
using dataarea::kBlockScreenShare;
using dataarea::kBlockVote;
using dataarea::kBlockWhiteboard;
using dataarea::views::DataAreaViewController;
using dataarea::views::DataBlockView;

// Answers the area's questions from plain fields that the tests set, and records the calls they
// check: activated whiteboard ids, opened paths, close-all calls and posted events. The remaining
// calls give fixed answers or do nothing.
class AreaFakeServices : public dataarea::DataAreaServices {
 public:
  std::shared_ptr<bridge::MeetingInsideManager> hub() override { return hubPtr; }
  std::shared_ptr<services::DataAreaService> dataAreaService() override { return service; }
  services::LocalLayoutModel& layout() override { return layoutModel; }
  uint64_t localUserId() override { return local.dwUserID; }
  bridge::RoomUserInfoObj localUserInfo() override { return local; }
  // Follows the local user's state, so a test changes the role by setting bDataState alone.
  bool hasMainSpeaker() override { return local.bDataState == 2; }
  std::optional<bridge::RoomUserInfoObj> userInfo(uint64_t) override { return std::nullopt; }
  void wbSetActive(uint64_t id, bool) override { activated.push_back(id); }
  void wbSetAccessMode(uint32_t) override {}
  void wbOpenWithFilePath(const std::string& path, bridge::WBSizeValue, uint32_t) override { opened.push_back(path); }
  void wbCloseAll() override { ++closeAlls; }
  bool wbFileCached(uint32_t) override { return true; }
  void writeCloseMediaShare(const bridge::insideOnMediaShareState&) override {}
  int64_t productType() override { return 0; }
  uint64_t firstMainViewLayout() override { return 0; }
  int64_t penConnectIndex() override { return -1; }
  int applicationState() override { return dataarea::kAppActive; }
  bool isStandardEdition() override { return true; }
  std::string picturesFolder() override { return pictures; }
  void postEvent(const std::string& name) override { events.push_back(name); }
  std::string commonString(const std::string& key) override { return shell::LocalizedStrings::CommonString(key); }
  // The delay is dropped, but the function still waits for the main loop. postToMain below
  // differs: it runs its function before it returns.
  void postDelayed(uint32_t, std::function<void()> fn) override { platform::MainLoop::Main().Post(std::move(fn)); }
  void postToMain(std::function<void()> fn) override { fn(); }

  std::shared_ptr<bridge::MeetingInsideManager> hubPtr = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<services::DataAreaService> service;
  services::LocalLayoutModel layoutModel;
  bridge::RoomUserInfoObj local;
  std::vector<uint64_t> activated;
  std::vector<std::string> opened;
  int closeAlls = 0;
  std::string pictures;
  std::vector<std::string> events;
};

// The screen-share and media-share slots, recording what the area asks.
struct ShareLog {
  // One list for both fakes, so the order between screen-share and media-share calls can be
  // checked too.
  std::vector<std::string> calls;
  // Kept here and not in the fake, so a start entry shows which host was set before the start.
  uint64_t host = 0;
};

class FakeVnc : public dataarea::views::DataAreaVncView {
 public:
  // Filled with a plain green that the tests look for in the window's pixels.
  explicit FakeVnc(std::shared_ptr<ShareLog> log) : log_(std::move(log)), view_(Filled(QColor(0, 160, 80))) {}
  // The area may have made the widget a child of one of its own and deleted it with that. The
  // guarded pointer is then null, and deleting null does nothing.
  ~FakeVnc() override { delete view_.data(); }
  static QWidget* Filled(const QColor& c) {
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    return w;
  }
  QWidget* view() override { return view_; }
  uint64_t dwVncHostUserId() const override { return log_->host; }
  void setDwVncHostUserId(uint64_t id) override { log_->host = id; }
  void startVncView() override { log_->calls.push_back("start " + std::to_string(log_->host)); }
  void stopVncView() override { log_->calls.push_back("stop"); }
  // Recorded as words, so that an expected list reads as a sequence: later for true and now for
  // false.
  void setIsStartVnc(bool later) override { log_->calls.push_back(later ? "later" : "now"); }
  void onUserVNCAudioState(uint64_t, uint8_t a) override { log_->calls.push_back("audio " + std::to_string(a)); }

 private:
  std::shared_ptr<ShareLog> log_;
  QPointer<QWidget> view_;
};

class FakeMedia : public dataarea::views::DataAreaMediaView {
 public:
  explicit FakeMedia(std::shared_ptr<ShareLog> log) : log_(std::move(log)), view_(FakeVnc::Filled(QColor(0, 0, 200))) {}
  ~FakeMedia() override { delete view_.data(); }
  QWidget* view() override { return view_; }
  void setMediaShareUserId(uint64_t id) override { log_->calls.push_back("media user " + std::to_string(id)); }
  void OnUserMediaShare(uint64_t, uint8_t, uint8_t, uint8_t) override { log_->calls.push_back("media state"); }
  void stopMediaShare() override { log_->calls.push_back("media stop"); }
  void saveCurrentZoom() override { log_->calls.push_back("save zoom"); }
  void resetZoom() override { log_->calls.push_back("reset zoom"); }

 private:
  std::shared_ptr<ShareLog> log_;
  QPointer<QWidget> view_;
};

// Builds a vote with one question and two options. The creator 42 comes back as the user id of the
// vote's block, and the single question as the one cell of the vote screen.
std::shared_ptr<bridge::CVoteInfoObj> AreaVote(uint32_t id, const std::string& name) {
  auto record = std::make_unique<CVoteInfo>();
  record->VoteID = id;
  record->Name = name;
  record->CreatorID = 42;
  record->Duration = 5;
  VoteItem item;
  item.Type = 1;
  item.Content = "Lunch at noon?";
  for (const char* text : {"Yes", "No"}) {
    VoteOption option;
    option.Text = text;
    item.Options.push_back(option);
  }
  record->Items.push_back(item);
  auto vote = std::make_shared<bridge::CVoteInfoObj>();
  vote->setVoteInfo(std::move(record));
  return vote;
}

// Builds a board with one page that stands on page 1. Tests that need more pages raise the count
// and add the page records themselves.
std::shared_ptr<bridge::WBData> AreaBoard(const std::string& name) {
  auto d = std::make_shared<bridge::WBData>();
  d->m_document.m_doc_type = 1;
  d->m_document.m_page_count = 1;
  d->m_document.m_page_size = {800, 600};
  d->m_status.m_page = 1;
  d->m_status.m_name = name;
  return d;
}

// Opens the area in a real window with its outgoing requests recorded in the fields below. SetUp
// replaces service links, block commands and text lookup that are shared by the whole process, and
// TearDown puts them back. Two tests call both by hand to start afresh for a second window size.
class DataAreaScreenTest : public testing_support::QtWidgetsTest {
 public:
  void SetUp() override {
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    // Animations take no time, so their end state can be checked after pumping events.
    platform::ui::SetAnimationDurationScale(0);
    // Copied before the reference below is used to change the links in place.
    saved_ = services::DataAreaServiceLinks();
    auto& links = services::DataAreaServiceLinks();
    links.defaults = &defaults_;
    // Delayed work of the service is dropped, so no timer from one test fires in the next.
    links.postDelayedToMain = [](uint32_t, std::function<void()>) {};
    // Service work goes through the main loop, which is why tests that send a whiteboard wait with
    // PumpUntil before they look at the views.
    links.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    fake_->service = services::DataAreaService::instance();
    fake_->local.dwUserID = 7;
    fake_->local.bDataState = 2;
    fake_->local.bUserRight = 2;
    fake_->pictures = home_.path() + "Pictures";
    auto& commands = dataarea::views::DataBlockCommandsForTesting();
    savedCommands_ = commands;
    // The closing commands write to one list, so that a test can check which blocks were closed
    // and in what order.
    commands.closeWhiteboard = [this](uint32_t id) { destroyed_.push_back("wb " + std::to_string(id)); };
    commands.signalCloseWB = [](uint64_t) {};
    commands.removeSubFileList = [](uint32_t) {};
    commands.signalSaveWhiteBoard = [](uint32_t) {};
    commands.endScreenShare = [this](uint64_t id) { destroyed_.push_back("vnc " + std::to_string(id)); };
    // The media block's close sends the empty record, as the product's.
    commands.endMediaShare = [this] {
      destroyed_.push_back("media");
      // Sent from inside the command, so the media block can leave the list while the area is
      // still closing the others.
      fake_->hubPtr->signalMediaShare.OnNext({});
    };
    commands.closeVote = [this](uint64_t id, uint64_t) { destroyed_.push_back("vote " + std::to_string(id)); };

    window_ = std::make_unique<platform::ui::AppWindow>();
    root_ = std::make_shared<platform::ui::ViewController>();
  }
  void TearDown() override {
    // Subscriptions go first, then the screen leaves its parent before the parent and the window
    // are released. The events are pumped while the fake commands are still in place, because
    // deferred deletions may call them.
    subs_.Dispose();
    if (area_) area_->removeFromParent();
    area_.reset();
    root_.reset();
    window_.reset();
    testing_support::PumpEvents();
    dataarea::views::DataBlockCommandsForTesting() = savedCommands_;
    // The service is shared between tests, so it is destroyed here. One pass of the main loop then
    // runs what is still posted, before the fixture's links are replaced.
    if (auto s = services::DataAreaService::current()) s->destroy();
    platform::MainLoop::Main().RunOnce();
    services::DataAreaServiceLinks() = saved_;
    platform::ui::SetAnimationDurationScale(1);
    shell::views::SetTextLookup(nullptr);
  }

  // A failed ASSERT in here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to end the test as well.
  void Open(const QSize& size = QSize(375, 667)) {
    window_->resize(size);
    window_->setRootViewController(root_);
    window_->show();
    // Visibility checks and pixel reads need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    dataarea::views::DataAreaViewLinks links;
    links.services = fake_;
    // Each share view writes to the fixture's log, which the test can still read after the area
    // has dropped the view.
    links.makeVncView = [this] { return std::make_unique<FakeVnc>(log_); };
    links.makeMediaView = [this] { return std::make_unique<FakeMedia>(log_); };
    links.receiveAllowed = [this] { return receive_; };
    links.applyMainSpeaker = [this] { ++applied_; };
    links.showHUD = [this](const std::string& t) { huds_.push_back(t); };
    links.present = [this](const std::shared_ptr<platform::ui::ViewController>& vc) {
      presented_.push_back(vc);
      // Usually the screen is recorded and not shown. The flag is read when the request comes, so
      // a test may set it before or after opening.
      if (realMarking_) root_->presentViewController(vc, false);
    };
    links.makeMarking = [this](DataBlockView* block) -> std::shared_ptr<platform::ui::ViewController> {
      if (realMarking_) return dataarea::views::WhiteBoardMarkViewController::initWithDataBlockView(block);
      // An empty controller is enough for tests that only count what was presented.
      return std::make_shared<platform::ui::ViewController>();
    };
    links.push = [this](const std::shared_ptr<platform::ui::ViewController>& vc) { pushed_.push_back(vc); };
    area_ = std::make_shared<DataAreaViewController>(links);
    // Subscribed before the view is first asked for, so errors raised while it loads are caught as
    // well.
    subs_ += area_->errors().Subscribe([this](const platform::reactive::Error& e) { errors_.push_back(e.description); });
    root_->addChild(area_);
    // The view is parented and sized by hand here, and for that reason Resize has to set its
    // geometry again.
    area_->view()->setParent(root_->view());
    area_->view()->setGeometry(root_->view()->rect());
    area_->view()->show();
    testing_support::PumpEvents();
  }
  void Resize(const QSize& size) {
    window_->resize(size);
    // The root has to take over the window's new size first, since the area's geometry is copied
    // from it; the second pump lets the area lay itself out.
    testing_support::PumpEvents();
    area_->view()->setGeometry(root_->view()->rect());
    testing_support::PumpEvents();
  }
  // Checks both halves, so a tip lying over content that is still visible does not pass.
  bool TipShown() { return area_->emptyTipView()->isVisible() && !area_->contentView()->isVisible(); }
  // Null when the shown view is not a block view. A whiteboard is shown through its container, so
  // tests compare shownView with the view of wbVC instead.
  DataBlockView* Shown() { return dynamic_cast<DataBlockView*>(area_->shownView()); }
  std::vector<std::pair<uint64_t, int32_t>> Views() {
    std::vector<std::pair<uint64_t, int32_t>> out;
    // The order is that of the area's own array, which lets tests compare whole lists.
    for (const auto& b : area_->dataBlockViewArray())
      if (b) out.emplace_back(b->dataID(), b->dataType());
    return out;
  }
  // Grabs the window anew for each call, so the colour is that of the moment.
  QColor PixelAt(const QPoint& p) { return testing_support::GrabImage(window_.get()).pixelColor(p); }

  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  // The process-wide values found by SetUp, for TearDown to put back.
  services::DataAreaLinks saved_;
  dataarea::views::DataBlockCommands savedCommands_;
  std::shared_ptr<AreaFakeServices> fake_ = std::make_shared<AreaFakeServices>();
  std::shared_ptr<ShareLog> log_ = std::make_shared<ShareLog>();
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<platform::ui::ViewController> root_;
  std::shared_ptr<DataAreaViewController> area_;
  platform::reactive::CompositeDisposable subs_;
  // Read through links.receiveAllowed at each request, so a test can switch receiving off while
  // the area is open.
  bool receive_ = true;
  bool realMarking_ = false;
  int applied_ = 0;
  std::vector<std::string> huds_;
  std::vector<std::string> errors_;
  std::vector<std::string> destroyed_;
  std::vector<std::shared_ptr<platform::ui::ViewController>> presented_;
  std::vector<std::shared_ptr<platform::ui::ViewController>> pushed_;
};

TEST_F(DataAreaScreenTest, EmptyTipUntilABlockShowsAndAgainAfterTheLastGoes) {
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(size.width());
    // The framework has already run SetUp once. Each round ends that state and builds a new one,
    // and the framework's own TearDown ends the last round.
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Open(size));
    fake_->layoutModel.dataActiveBlockObj.set(std::nullopt);
    EXPECT_TRUE(TipShown());
    EXPECT_EQ(area_->emptyTipView()->tipStr(), shell::LocalizedStrings::CommonString("ShareEmpty"));
    // The text must be a translated one and not the bare key.
    EXPECT_NE(area_->emptyTipView()->tipStr(), "ShareEmpty");
    EXPECT_FALSE(area_->emptyTipView()->tipImage().isNull());
    // The tip's text is on screen, over white.
    EXPECT_EQ(PixelAt(QPoint(5, 5)), QColor(Qt::white));
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    testing_support::SaveScreenshot(window_.get(), "dataarea_empty_" + name);

    // In these events state 2 brings the block of user 42, and state 0 further down takes it away
    // again.
    fake_->hubPtr->signalUserVNCState.OnNext({42, 2});
    testing_support::PumpEvents();
    EXPECT_FALSE(TipShown());
    ASSERT_TRUE(Shown());
    EXPECT_EQ(Shown()->dataType(), kBlockScreenShare);
    // The share view fills the area.
    const QColor mid = PixelAt(QPoint(size.width() / 2, size.height() / 2));
    EXPECT_EQ(mid, QColor(0, 160, 80));
    testing_support::SaveScreenshot(window_.get(), "dataarea_share_" + name);

    fake_->hubPtr->signalUserVNCState.OnNext({42, 0});
    testing_support::PumpEvents();
    EXPECT_TRUE(Views().empty());
    EXPECT_TRUE(TipShown());
  }
}

TEST_F(DataAreaScreenTest, BlocksWithOneNumberStayApartByKind) {
  ASSERT_NO_FATAL_FAILURE(Open());
  fake_->service->signalInitWB.OnNext({5, AreaBoard("Bob's sketch")});
  // The board is waited for before the vote is sent, which fixes the order of the list that the
  // checks below rely on.
  testing_support::PumpUntil([&] { return !Views().empty(); }, 5000);
  fake_->hubPtr->signalStartVote.OnNext(AreaVote(5, "Team lunch"));
  testing_support::PumpEvents();
  // Both blocks carry the number 5 and differ in kind alone.
  EXPECT_EQ(Views(), (std::vector<std::pair<uint64_t, int32_t>>{{5, kBlockWhiteboard}, {5, kBlockVote}}));
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Shown()->dataType(), kBlockVote);
  // A second whiteboard event for the same board makes no second view.
  fake_->service->signalInitWB.OnNext({5, AreaBoard("Bob's sketch")});
  testing_support::PumpEvents();
  EXPECT_EQ(Views().size(), 2u);

  // The whiteboard shown through its container, then closed: the vote stays.
  fake_->layoutModel.dataActiveBlockObj.set(fake_->layoutModel.dataBlockList.get()[0]);
  testing_support::PumpEvents();
  // A board is shown inside the container of wbVC, so the shown view is the container and not the
  // block view.
  EXPECT_EQ(area_->shownView(), area_->wbVC()->view());
  EXPECT_EQ(area_->wbVC()->currentActiveWbID(), 5u);
  // A close by number must match boards alone, or it would take the vote with the same number
  // along.
  fake_->service->signalCloseWB.OnNext(5);
  testing_support::PumpEvents();
  EXPECT_EQ(Views(), (std::vector<std::pair<uint64_t, int32_t>>{{5, kBlockVote}}));
  EXPECT_EQ(area_->voteVCDict().size(), 1u);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Shown()->dataType(), kBlockVote);
  // The engine is told only whiteboard ids (the board, once per report of
  // it): the vote made active is not one.
  EXPECT_EQ(fake_->activated, (std::vector<uint64_t>{5, 5}));
}

// The presenter turning a page himself gets no page report from the engine:
// the title follows the page turn asked of the whiteboard.
TEST_F(DataAreaScreenTest, TheTitleFollowsThePresentersOwnPageTurn) {
  using dataarea::views::WBDocumentLinksForTesting;
  using dataarea::views::WBUIView;
  // Put back however the test ends.
  struct Restore {
    // Saved when the object is made, before the test changes a link. The destructor also runs when
    // a failed ASSERT leaves the test early.
    dataarea::views::WBDocumentLinks links = WBDocumentLinksForTesting();
    ~Restore() {
      WBDocumentLinksForTesting() = links;
      bridge::MultiWBOperateAdaptor::setWhiteBoardFactory(nullptr);
    }
  } restore;
  // An adaptor without a whiteboard: the page turn goes nowhere.
  bridge::MultiWBOperateAdaptor::setWhiteBoardFactory([](multiwhiteboard::IMultiWhiteBoardNotify*) { return nullptr; });
  auto op = std::make_unique<bridge::MultiWBOperateAdaptor>(std::weak_ptr<bridge::MultiWBOperateDelegate>());
  std::vector<int32_t> sent;
  dataarea::views::WBDocumentLinks& l = WBDocumentLinksForTesting();
  l.isPresenter = [] { return true; };
  l.isMarking = [] { return false; };
  // Notes the page asked for and then passes the turn on to the adaptor.
  l.setCurPage = [&](uint32_t wbid, int32_t page) {
    sent.push_back(page);
    op->setCurPage(wbid, page);
  };
  ASSERT_NO_FATAL_FAILURE(Open());
  auto board = AreaBoard("Sketch");
  board->m_document.m_page_count = 3;
  // The page records count from 0, while the title and setCurPage count from 1.
  for (int32_t i = 0; i < 3; ++i) {
    auto page = std::make_shared<bridge::WBPageData>();
    page->m_page_index = i;
    board->m_document.m_page_vector.push_back(page);
  }
  fake_->service->signalInitWB.OnNext({5, board});
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !Views().empty(); }, 5000));
  fake_->layoutModel.dataActiveBlockObj.set(fake_->layoutModel.dataBlockList.get()[0]);
  testing_support::PumpEvents();
  // Looked up by its object name, so the test reads the label the user sees.
  auto* title = area_->wbVC()->view()->findChild<QLabel*>("titleLabel");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Sketch(1/3)");
  WBUIView* wb = area_->dataBlockViewArray().front()->whiteboardView();
  ASSERT_NE(wb, nullptr);

  // One wheel notch down turns to page 2.
  const QPointF at = QRectF(wb->rect()).center();
  // An angle of 120 eighths of a degree is one notch of a common wheel, and the minus sign means
  // down.
  QWheelEvent e(at, wb->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  // Marked as coming from the window system and sent through the application's notify, so it takes
  // the path of a real turn of the wheel.
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(wb, &e);
  // The turn may finish after notify has returned, so the request is waited for.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !sent.empty(); }, 5000));
  EXPECT_EQ(sent, std::vector<int32_t>{2});
  EXPECT_EQ(title->text(), "Sketch(2/3)");
  // The function refers to local variables. These are destroyed before restore, which was declared
  // first, so the function is dropped while they still exist.
  l.setCurPage = nullptr;
}

// The marking screen borrows the board's block view while it is open; once
// it closes the board shows again in the area.
TEST_F(DataAreaScreenTest, TheBoardShowsAgainOnceTheMarkingScreenCloses) {
  // Makes the fixture build the real marking screen and present it on the root.
  realMarking_ = true;
  ASSERT_NO_FATAL_FAILURE(Open());
  fake_->service->signalInitWB.OnNext({5, AreaBoard("Sketch")});
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !Views().empty(); }, 5000));
  fake_->layoutModel.dataActiveBlockObj.set(fake_->layoutModel.dataBlockList.get()[0]);
  testing_support::PumpEvents();
  // Guarded, so a block deleted together with the marking screen fails a check instead of leaving
  // a dangling pointer.
  QPointer<DataBlockView> block = area_->dataBlockViewArray().front().data();
  ASSERT_TRUE(block);
  QWidget* container = area_->wbVC()->view();
  ASSERT_TRUE(container->isAncestorOf(block));
  area_->markWB();
  ASSERT_EQ(presented_.size(), 1u);
  auto marking = std::dynamic_pointer_cast<dataarea::views::WhiteBoardMarkViewController>(presented_.front());
  ASSERT_TRUE(marking);
  testing_support::PumpEvents();
  ASSERT_TRUE(block);
  EXPECT_FALSE(container->isAncestorOf(block)) << "the marking screen holds the block";
  marking->onDoneButtonTap();
  // The test drops both of its own references, so that it does not keep the marking screen alive
  // after the tap. The block must come back to the container and not go with the screen.
  marking.reset();
  presented_.clear();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return block && container->isAncestorOf(block) && block->isVisible(); },
                                         5000));
  // The returned block must fill the container's content again and not keep the size it had in the
  // marking screen.
  EXPECT_EQ(block->geometry().size(), container->findChild<QWidget*>("contentView")->size());
}

// The room deletes its views before its child screens go: the area's view
// going first leaves the whiteboard container, the share views and the vote
// screens whole until their screens go.
TEST_F(DataAreaScreenTest, TheAreasViewMayGoBeforeTheScreen) {
  ASSERT_NO_FATAL_FAILURE(Open());
  fake_->service->signalInitWB.OnNext({3, AreaBoard("Notes")});
  fake_->hubPtr->signalUserVNCState.OnNext({42, 2});
  fake_->hubPtr->signalStartVote.OnNext(AreaVote(9, "Team lunch"));
  testing_support::PumpEvents();
  // Puts the board in front, so its container is part of the area's view when that view is
  // deleted. The share view and the vote screen are loaded but not in front.
  fake_->layoutModel.dataActiveBlockObj.set(fake_->layoutModel.dataBlockList.get()[0]);
  testing_support::PumpEvents();
  ASSERT_EQ(area_->shownView(), area_->wbVC()->view());
  QPointer<QWidget> share = area_->vncVC()->view();
  auto vote = area_->voteVCDict().at(9);
  // The views are watched through guarded pointers, as the point of the test is when they are
  // deleted.
  QPointer<QWidget> voteView = vote->view();
  area_->removeFromParent();
  // Deletes the view while the controller still exists, the reverse of the usual order.
  delete area_->view();
  EXPECT_TRUE(area_->wbVC()->isViewLoaded());
  EXPECT_TRUE(share);
  EXPECT_TRUE(voteView);
  // The share view goes with the area, because the fake that owns it goes. The vote screen is also
  // held by the local pointer, so its view lives until that is released too.
  area_.reset();
  EXPECT_FALSE(share);
  vote.reset();
  EXPECT_FALSE(voteView);
}

TEST_F(DataAreaScreenTest, ScreenShareRestartsOnANewHostAndWaitsWhenReceivingIsOff) {
  ASSERT_NO_FATAL_FAILURE(Open());
  fake_->hubPtr->signalUserVNCState.OnNext({42, 2});
  // A repeated event for the same host starts again without a stop.
  fake_->hubPtr->signalUserVNCState.OnNext({42, 2});
  fake_->hubPtr->signalUserVNCState.OnNext({43, 2});
  // The first event gives stop and start 42, the repeat gives start 42 alone, and the new host
  // gives stop and start 43.
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"stop", "start 42", "start 42", "stop", "start 43"}));
  // The second sharer's block takes the one share view over.
  ASSERT_EQ(Views().size(), 2u);
  EXPECT_EQ(area_->findDataBlock(43, kBlockScreenShare)->contentView(), area_->vncVC()->view());
  // There is one share view for both blocks, so the older block must have let go of it.
  EXPECT_EQ(area_->findDataBlock(42, kBlockScreenShare)->contentView(), nullptr);
  log_->calls.clear();
  receive_ = false;
  fake_->hubPtr->signalUserVNCState.OnNext({44, 2});
  // With receiving off, the running share is stopped and the new one is marked for later; no start
  // is recorded.
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"stop", "later"}));
  log_->calls.clear();
  fake_->hubPtr->signalUserVNCAudioState.OnNext({44, 253});
  fake_->hubPtr->signalUserVNCAudioState.OnNext({44, 7});
  // Of the two audio states only 253 is handed on to the share view.
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"audio 253"}));
}

TEST_F(DataAreaScreenTest, ResendingTheActiveBlockMovesNothingAndKeepsTheMediaZoom) {
  ASSERT_NO_FATAL_FAILURE(Open());
  fake_->hubPtr->signalMediaShare.OnNext({50, 1, 1, 2});
  testing_support::PumpEvents();
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Shown()->dataType(), kBlockMediaShare);
  QWidget* before = area_->shownView();
  log_->calls.clear();
  // Sets the value it already has. The observers may run, but the shown view must stay and the
  // media view must get no call.
  fake_->layoutModel.dataActiveBlockObj.set(fake_->layoutModel.dataActiveBlockObj.get());
  EXPECT_EQ(area_->shownView(), before);
  EXPECT_TRUE(log_->calls.empty());
  // Moving to another block saves the media zoom first.
  fake_->hubPtr->signalStartVote.OnNext(AreaVote(9, "Team lunch"));
  testing_support::PumpEvents();
  // One entry in the log also shows that the zoom was not reset on the way.
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"save zoom"}));
}

TEST_F(DataAreaScreenTest, ClosingAllDestroysEveryBlockView) {
  ASSERT_NO_FATAL_FAILURE(Open());
  fake_->service->signalInitWB.OnNext({3, AreaBoard("Notes")});
  fake_->hubPtr->signalMediaShare.OnNext({50, 1, 1, 2});
  fake_->hubPtr->signalStartVote.OnNext(AreaVote(9, "Team lunch"));
  testing_support::PumpEvents();
  // The test needs one block of each kind in a known order, since it checks the order of closing.
  ASSERT_EQ(Views().size(), 3u);
  fake_->service->localCloseAllWBSignal.OnNext({});
  testing_support::PumpEvents();
  // Last to first, the media share leaving the list on its way.
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"vote 9", "media", "wb 3"}));
  // The engine is asked once for the whole closing, not once for each board.
  EXPECT_EQ(fake_->closeAlls, 1);
}

TEST_F(DataAreaScreenTest, MarkingHintsByBlockAndRole) {
  ASSERT_NO_FATAL_FAILURE(Open());
  auto key = [](const char* k) { return shell::LocalizedStrings::CommonString(k); };
  // With no block in the area there is nothing to mark, which has a hint of its own.
  area_->markWB();
  EXPECT_EQ(huds_, (std::vector<std::string>{key("MarkUnEnableHint")}));

  struct Case {
    std::function<void()> show;
    const char* hint;
  } blocks[] = {
      {[&] { fake_->hubPtr->signalUserVNCState.OnNext({42, 2}); }, "VNCMarkUnEnableHint"},
      {[&] { fake_->hubPtr->signalMediaShare.OnNext({50, 1, 1, 2}); }, "MediaMarkUnEnableHint"},
      {[&] { fake_->hubPtr->signalStartVote.OnNext(AreaVote(9, "Team lunch")); }, "VoteMarkUnableHint"},
  };
  for (const auto& c : blocks) {
    // Earlier blocks are not closed between the rounds. The newest one comes to the front, and the
    // hint must follow it.
    huds_.clear();
    c.show();
    testing_support::PumpEvents();
    area_->markWB();
    EXPECT_EQ(huds_, (std::vector<std::string>{key(c.hint)})) << c.hint;
    EXPECT_TRUE(presented_.empty());
  }

  fake_->service->signalInitWB.OnNext({3, AreaBoard("Notes")});
  testing_support::PumpEvents();
  // A row gives the local user's bDataState, bUserRight and bWBMarkState, then the expected number
  // of screens presented, the number of requests to present, and the hint. The row 0, 2, 2 opens
  // the marking screen, while 0, 2, 0 asks to present and 0, 1, 0 gets a hint only.
  struct Role {
    uint8_t data, right, mark;
    size_t presented;
    int applied;
    const char* hint;
  } roles[] = {
      {2, 2, 0, 1, 0, nullptr},  {0, 2, 2, 1, 0, nullptr}, {1, 2, 0, 0, 0, "waitformainspeakerright"},
      {0, 2, 0, 0, 1, nullptr},  {0, 1, 0, 0, 0, "noapplicationforpermission"},
  };
  for (const auto& r : roles) {
    // The records are cleared for each row, so the counts belong to that row alone.
    huds_.clear();
    presented_.clear();
    applied_ = 0;
    fake_->local.bDataState = r.data;
    fake_->local.bUserRight = r.right;
    fake_->local.bWBMarkState = r.mark;
    area_->markWB();
    EXPECT_EQ(presented_.size(), r.presented);
    EXPECT_EQ(applied_, r.applied);
    // A row without a hint expects an empty list, so an extra message fails as well.
    EXPECT_EQ(huds_, r.hint ? std::vector<std::string>{key(r.hint)} : std::vector<std::string>{});
  }
}

TEST_F(DataAreaScreenTest, ButtonsOfSomeoneWhoDoesNotPresentOnlyAskToPresent) {
  ASSERT_NO_FATAL_FAILURE(Open());
  fake_->local.bDataState = 0;
  area_->createWB();
  area_->shareDocument();
  area_->sharePicture();
  area_->sharePhoto();
  // Four buttons give four requests to present, and the checks that follow show that none of them
  // did its usual work besides.
  EXPECT_EQ(applied_, 4);
  EXPECT_TRUE(fake_->opened.empty());
  EXPECT_TRUE(presented_.empty());
  EXPECT_TRUE(pushed_.empty());

  fake_->local.bDataState = 2;
  area_->createWB();
  ASSERT_EQ(fake_->opened.size(), 1u);
  // The first board gets the number 1 after the common name.
  EXPECT_EQ(fake_->opened[0], shell::LocalizedStrings::CommonString("WhiteBoardName") + " 1");
  // Creating a board also switches the main view.
  EXPECT_EQ(fake_->layoutModel.mainViewLayout.get(), 1);
  area_->sharePicture();
  ASSERT_EQ(presented_.size(), 1u);
  EXPECT_EQ(presented_[0], area_->imagePC());
  EXPECT_EQ(area_->imagePC()->sourceType(), dataarea::views::ImagePickerViewController::SourceType::PhotoLibrary);
  area_->sharePhoto();
  // Both buttons use imagePC and differ in the source it is set to.
  EXPECT_EQ(area_->imagePC()->sourceType(), dataarea::views::ImagePickerViewController::SourceType::Camera);
  area_->switchDataBlock();
  EXPECT_EQ(fake_->events, (std::vector<std::string>{"share_tool_switch"}));
  // The picture, the photo and the switching of blocks have presented one screen each.
  EXPECT_EQ(presented_.size(), 3u);
}

TEST_F(DataAreaScreenTest, TheLimitsErrorReachesTheRoomAndAPickStillSwitchesTheMainView) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Nine boards are over the limit for the document list. After one is closed further down, eight
  // are under it.
  for (uint32_t id = 1; id <= 9; ++id) fake_->service->signalInitWB.OnNext({id, AreaBoard("b")});
  testing_support::PumpEvents();
  area_->shareDocument();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], shell::LocalizedStrings::CommonString("wbnotmorethanfive"));
  EXPECT_TRUE(pushed_.empty());
  // Set away from the expected value, so the check at the end cannot pass on an old one.
  fake_->layoutModel.mainViewLayout.set(0);
  area_->sharePicture();
  ASSERT_TRUE(area_->imagePC());
  // The pick raises the limit's error a second time, and the main view must switch all the same.
  area_->imagePickerDidFinishPicking({"public.image", home_.path() + "x.png"});
  EXPECT_EQ(errors_.size(), 2u);
  // The switch follows the pick with a delay, so it is waited for.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return fake_->layoutModel.mainViewLayout.get() == 1; }, 10000));

  // Under the limit the document list is pushed.
  fake_->service->signalCloseWB.OnNext(9);
  area_->shareDocument();
  EXPECT_EQ(pushed_.size(), 1u);
}

// The picture a vote's tile shows is its list as last seen in the area: a
// vote that came while the area was laid out otherwise (here: turned) does
// not keep its first, outdated picture once another block takes the area.
TEST_F(DataAreaScreenTest, AVoteLeavingTheAreaKeepsItsListAsLastSeen) {
  ASSERT_NO_FATAL_FAILURE(Open(QSize(375, 667)));
  fake_->service->signalInitWB.OnNext({5, AreaBoard("Bob's sketch")});
  testing_support::PumpUntil([&] { return !Views().empty(); }, 5000);
  fake_->hubPtr->signalStartVote.OnNext(AreaVote(9, "Team lunch"));
  testing_support::PumpEvents();
  DataBlockView* vote = area_->findDataBlock(9, kBlockVote);
  ASSERT_NE(vote, nullptr);
  ASSERT_EQ(Shown(), vote);
  // The size of the picture taken in portrait, to be compared with the one kept later.
  const QSize first = vote->thumbnailImage().size();
  ASSERT_FALSE(first.isEmpty());
  Resize(QSize(667, 375));
  // Waits until the block has really become wider; otherwise the rest would compare two portrait
  // sizes.
  testing_support::PumpUntil([&] { return vote->width() > first.width(); }, 5000);
  const QSize seen = vote->size();
  ASSERT_GT(seen.width(), first.width());
  // Bringing the board to the front makes the vote leave the area, which is when its picture has
  // to be taken anew.
  fake_->layoutModel.dataActiveBlockObj.set(fake_->layoutModel.dataBlockList.get()[0]);
  testing_support::PumpEvents();
  EXPECT_EQ(area_->shownView(), area_->wbVC()->view());
  // The picture counts device pixels and the widget counts logical ones, so the picture's size is
  // divided by its ratio before the two are compared.
  const QSize kept = vote->thumbnailImage().size() / vote->thumbnailImage().devicePixelRatio();
  // Wider than the portrait picture shows that it was taken again, and not wider than the block
  // shows that it fits what was last seen.
  EXPECT_GT(kept.width(), first.width() / vote->thumbnailImage().devicePixelRatio());
  EXPECT_LE(kept.width(), seen.width());
}

TEST_F(DataAreaScreenTest, VoteShownInFrontStoppedAndForgottenWithItsBlock) {
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(size.width());
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Open(size));
    fake_->hubPtr->signalStartVote.OnNext(AreaVote(9, "Team lunch"));
    testing_support::PumpEvents();
    ASSERT_EQ(area_->voteVCDict().count(9), 1u);
    // This reference keeps the vote screen alive, so it can still be asked after the area has
    // forgotten it.
    auto vote = area_->voteVCDict().at(9);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(Shown()->voteID(), 9u);
    EXPECT_EQ(Shown()->voteName(), "Team lunch");
    // The block carries the id of the vote's creator.
    EXPECT_EQ(Shown()->dwUserID(), 42u);
    EXPECT_TRUE(vote->view()->isVisible());
    EXPECT_EQ(vote->cells().size(), 1u);
    EXPECT_FALSE(Shown()->thumbnailImage().isNull());
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    testing_support::SaveScreenshot(window_.get(), "dataarea_vote_" + name);

    // Stopping leaves the vote in the area and only changes its state. The close that follows
    // takes away the screen and the block, and the empty tip returns.
    fake_->hubPtr->signalStopVote.OnNext(9);
    EXPECT_TRUE(vote->stop());
    fake_->hubPtr->signalCloseVote.OnNext(9);
    testing_support::PumpEvents();
    EXPECT_TRUE(area_->voteVCDict().empty());
    EXPECT_TRUE(Views().empty());
    EXPECT_TRUE(TipShown());
  }
}

}  // namespace
