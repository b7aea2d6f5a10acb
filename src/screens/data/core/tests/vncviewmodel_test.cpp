// The screen-share view's states: start, first drawn update, stop, the
// receive signal and the room session's reconnection, layout passes that
// reconfigure the viewer and end unzoomed, the view's own busy overlay, and
// the adaptor made the current one.
#include "screens/data/vncviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "sharefakes.h"

namespace dataarea {
namespace {

using dataarea_test::FakeViewer;
using dataarea_test::TestLinks;
using Overlay = VncViewModel::Overlay;

// The address of a function-local static gives a non-null handle that is the same on each call, so
// the tests can compare hWndParent with View(). The tests only compare it and never read through
// it.
bridge::NativeViewHandle* View() {
  static int view = 0;
  return reinterpret_cast<bridge::NativeViewHandle*>(&view);
}

// The model owns its FakeViewer, so the tests watch that viewer through the log they share with
// it. Events come in from the other side: viewer callbacks through Update, reception and session
// changes through links_.
class VncViewModelTest : public ::testing::Test {
 protected:
  // The loop runs once after viewDidLoad, so that whatever loading queued is done before a test
  // begins. A test may call this again to get a fresh log and model; links_ is kept.
  void SetUp() override {
    log_ = std::make_shared<FakeViewer::Log>();
    model_ = std::make_unique<VncViewModel>(std::make_unique<FakeViewer>(log_), links_.Make(), View());
    model_->viewDidLoad();
    links_.loop.Run();
  }
  // Plays one viewer callback and then runs the loop, since the model's state changes only there.
  // A failed ASSERT leaves this helper alone, not the calling test.
  void Update(bool change) {
    auto receiver = log_->receiver.lock();
    ASSERT_NE(receiver, nullptr);
    receiver->onVNCCallBack({1280, 720}, {1280, 720}, change);
    // Deferred to the main loop.
    EXPECT_EQ(model_->screenSharing(), change ? model_->screenSharing() : false);
    links_.loop.Run();
  }
  // The host has to be set before the start, because a start without one does nothing. The drawn
  // update then takes the model from the titled overlay to sharing.
  void StartShowing(uint64_t host = 7) {
    model_->setDwVncHostUserId(host);
    model_->startVncView();
    Update(true);
  }
  size_t Count(const std::string& call) const { return std::count(log_->calls.begin(), log_->calls.end(), call); }

  // Members are destroyed in reverse order: the model goes first, while the log and the links it
  // was built over still exist.
  TestLinks links_;
  std::shared_ptr<FakeViewer::Log> log_;
  std::unique_ptr<VncViewModel> model_;
};

TEST_F(VncViewModelTest, AStartShowsTheTitledOverlayUntilTheFirstDrawnUpdate) {
  model_->setDwVncHostUserId(7);
  model_->startVncView();
  ASSERT_EQ(log_->starts.size(), 1u);
  EXPECT_EQ(log_->starts[0].first, 7u);
  const bridge::VNCViewConfigObj& config = log_->starts[0].second;
  EXPECT_FALSE(config.bEnableMouseAutoScroll);
  EXPECT_EQ(config.nZoomPercent, 100);
  EXPECT_EQ(config.hWndParent, View());
  // Made the current adaptor before its viewer starts.
  ASSERT_GE(log_->calls.size(), 2u);
  EXPECT_EQ(log_->calls[0], "current");
  EXPECT_EQ(log_->calls[1], "start");
  EXPECT_TRUE(model_->isStartVnc());
  EXPECT_FALSE(model_->placeholderShown());
  EXPECT_EQ(model_->overlay(), Overlay::Titled);
  // Another viewer event: the untitled overlay, until an update.
  Update(false);
  EXPECT_EQ(model_->overlay(), Overlay::Untitled);
  EXPECT_FALSE(model_->screenSharing());
  Update(true);
  EXPECT_TRUE(model_->screenSharing());
  EXPECT_EQ(model_->overlay(), Overlay::None);
  // Showing: a second start does nothing.
  model_->startVncView();
  EXPECT_EQ(log_->starts.size(), 1u);
  EXPECT_EQ(model_->overlay(), Overlay::None);
}

TEST_F(VncViewModelTest, AStartWithoutAHostDoesNothing) {
  // The host is left unset here; setting it to 0 later, as other tests do, also counts as having
  // none.
  model_->startVncView();
  EXPECT_TRUE(log_->calls.empty());
  EXPECT_FALSE(model_->isStartVnc());
  EXPECT_EQ(model_->overlay(), Overlay::None);
  // Before any stop the view is empty (no placeholder either).
  EXPECT_FALSE(model_->placeholderShown());
}

TEST_F(VncViewModelTest, AStartWhileInactiveWaitsForTheReceiveSignal) {
  // An inactive app delays the viewer but not the intent: isStartVnc turns true and the overlay
  // shows with no start logged. The receive signal then makes the one start from that remembered
  // state, without a second startVncView.
  links_.active = false;
  model_->setDwVncHostUserId(7);
  model_->startVncView();
  EXPECT_TRUE(log_->starts.empty());
  EXPECT_TRUE(model_->isStartVnc());
  EXPECT_EQ(model_->overlay(), Overlay::Titled);
  EXPECT_FALSE(model_->placeholderShown());
  links_.SetReceive(true, true);
  EXPECT_EQ(log_->starts.size(), 1u);
}

TEST_F(VncViewModelTest, ReceptionLostPausesTheShareAndRegainedRestartsIt) {
  // Both the app going to the background and the setting forbidding it.
  const std::pair<bool, bool> losses[] = {{false, true}, {true, false}};
  // Calling SetUp in each round gives a new log, so the counts of one stop and two starts begin
  // again from zero for the second kind of loss.
  for (const auto& loss : losses) {
    SetUp();
    StartShowing();
    links_.SetReceive(loss.first, loss.second);
    EXPECT_EQ(Count("stop"), 1u);
    EXPECT_TRUE(model_->placeholderShown());
    EXPECT_FALSE(model_->screenSharing());
    EXPECT_TRUE(model_->isStartVnc());  // to resume
    EXPECT_EQ(model_->overlay(), Overlay::None);
    links_.SetReceive(true, true);
    EXPECT_EQ(log_->starts.size(), 2u);
    EXPECT_FALSE(model_->placeholderShown());
    EXPECT_EQ(model_->overlay(), Overlay::Titled);
    Update(true);
    EXPECT_TRUE(model_->screenSharing());
  }
}

TEST_F(VncViewModelTest, ASessionReconnectionRestartsTheViewerOnlyWithAHost) {
  StartShowing();
  // Of the three values tried only 1 restarts the viewer; 0 and -1 leave the running one alone.
  // The restart is a stop followed by a start, hence one stop and two starts.
  links_.session(0);
  links_.session(-1);
  EXPECT_EQ(Count("stop"), 0u);
  links_.session(1);
  EXPECT_EQ(Count("stop"), 1u);
  EXPECT_EQ(log_->starts.size(), 2u);
  EXPECT_EQ(model_->overlay(), Overlay::Titled);
  EXPECT_FALSE(model_->placeholderShown());
  // No host: the placeholder, nothing started.
  model_->setDwVncHostUserId(0);
  // Unlike lost reception, which keeps isStartVnc true in order to resume, a reconnection without
  // a host clears it. The start count stays at 2.
  links_.session(1);
  EXPECT_EQ(log_->starts.size(), 2u);
  EXPECT_TRUE(model_->placeholderShown());
  EXPECT_FALSE(model_->isStartVnc());
}

TEST_F(VncViewModelTest, ARemovedBlockIgnoresLaterReceptionChanges) {
  StartShowing();
  model_->setDwVncHostUserId(0);
  model_->stopVncView();
  // The count is taken after the stop, so a start caused by the regained reception would show as a
  // difference. The single stop is the one from stopVncView; the later loss adds none.
  const size_t starts = log_->starts.size();
  links_.SetReceive(false, true);
  links_.SetReceive(true, true);
  EXPECT_EQ(log_->starts.size(), starts);
  EXPECT_EQ(Count("stop"), 1u);
}

TEST_F(VncViewModelTest, ALayoutPassEndsUnzoomedAndReconfiguresARunningViewer) {
  model_->layoutPass({375, 211});
  EXPECT_EQ(Count("getConfig"), 0u);  // nothing shown yet
  StartShowing();
  // The pinch before the second pass makes the reset visible: scale 2.5 with a moved offset has to
  // come back as 1 and (0, 0). The earlier pass sent no config, so exactly one is expected.
  ASSERT_TRUE(model_->zoom().pinch(2.5, {50, 50}));
  model_->layoutPass({667, 375});
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 1.0);
  EXPECT_EQ(model_->zoom().offset(), (ZoomPoint{0, 0}));
  ASSERT_EQ(log_->setConfigs.size(), 1u);
  EXPECT_EQ(log_->setConfigs[0].rcView, (bridge::RectValue{}));
  EXPECT_EQ(log_->setConfigs[0].hWndParent, View());
  EXPECT_EQ(log_->setConfigs[0].nZoomPercent, 100);  // the viewer's own
}

TEST_F(VncViewModelTest, ZoomingStopsAtThreeAndAtOne) {
  StartShowing();
  model_->layoutPass({375, 211});
  ASSERT_TRUE(model_->zoom().pinch(2.0, {0, 0}));
  // 2 x 2 would be 4 and is held at 3; the last pinch would give 3 x 0.01 = 0.03 and is held at 1.
  // A pinch that hits a limit still returns true.
  ASSERT_TRUE(model_->zoom().pinch(2.0, {0, 0}));
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 3.0);
  ASSERT_TRUE(model_->zoom().pinch(0.01, {0, 0}));
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 1.0);
}

TEST_F(VncViewModelTest, TheShareAudioIsPassedOnUnchanged) {
  // 253 does not fit a signed byte, so a signed conversion on the way to the viewer would change
  // it.
  model_->onUserVNCAudioStateWithDwStateUserID(7, 253);
  model_->onUserVNCAudioStateWithDwStateUserID(7, 0);
  ASSERT_EQ(log_->audio.size(), 2u);
  EXPECT_EQ(log_->audio[0], (std::pair<int64_t, uint8_t>{7, 253}));
  EXPECT_EQ(log_->audio[1], (std::pair<int64_t, uint8_t>{7, 0}));
}

TEST_F(VncViewModelTest, AScreenViewLentToATileComesBackAtTheNextStartUnzoomed) {
  int returned = 0;
  model_->setReturnViewHandler([&] { ++returned; });
  model_->layoutPass({375, 211});
  model_->setDwVncHostUserId(7);
  model_->startVncView();
  links_.loop.Run();
  EXPECT_EQ(returned, 0);  // it was in place
  model_->zoom().setScale(2.0);
  // Marks the view as lent out, with a scale of 2 left on it. The next start queues its return, so
  // the handler is called only when the loop runs; by then the view is back in the content at
  // scale 1.
  model_->setVncViewInContent(false);
  model_->stopVncView();
  model_->startVncView();
  EXPECT_EQ(returned, 0);  // deferred
  links_.loop.Run();
  EXPECT_EQ(returned, 1);
  EXPECT_TRUE(model_->vncViewInContent());
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 1.0);
}

// The overlay is the view's own: another view's stop or update leaves it.
TEST_F(VncViewModelTest, EachViewHidesOnlyItsOwnOverlay) {
  // The second model has its own log and links, so the two could affect each other only through
  // state shared between models.
  auto otherLog = std::make_shared<FakeViewer::Log>();
  TestLinks otherLinks;
  VncViewModel other(std::make_unique<FakeViewer>(otherLog), otherLinks.Make(), View());
  other.viewDidLoad();
  model_->setDwVncHostUserId(7);
  model_->startVncView();
  other.setDwVncHostUserId(8);
  other.startVncView();
  other.stopVncView();
  EXPECT_EQ(model_->overlay(), Overlay::Titled);
  EXPECT_EQ(other.overlay(), Overlay::None);
}

TEST_F(VncViewModelTest, NotificationsAfterReleaseReachNothing) {
  StartShowing();
  // Holding the receiver keeps it alive past the model. One callback is still queued when the
  // model goes and the other arrives afterwards; running the loop must reach neither the freed
  // model nor its handlers, which release has cleared from the links.
  auto receiver = log_->receiver.lock();
  ASSERT_NE(receiver, nullptr);
  receiver->onVNCCallBack({1, 1}, {1, 1}, false);
  model_.reset();
  receiver->onVNCCallBack({1, 1}, {1, 1}, true);
  links_.loop.Run();
  EXPECT_FALSE(links_.receiveData);
  EXPECT_FALSE(links_.session);
}

// Over the bridge's adaptor: each start makes the view's adaptor the
// current one, so that a replaced view hears nothing of its viewer.
TEST(VncViewModelAdaptorTest, TheStartedViewsAdaptorIsTheCurrentOne) {
  // The adaptor addresses are taken before the viewers are moved into the models. Moving a
  // unique_ptr leaves the viewer where it is, so the addresses stay valid until the models end.
  TestLinks links;
  auto firstViewer = std::make_unique<VncViewMPAdaptorViewer>();
  auto secondViewer = std::make_unique<VncViewMPAdaptorViewer>();
  bridge::VncViewMPAdaptor* first = &firstViewer->adaptor();
  bridge::VncViewMPAdaptor* second = &secondViewer->adaptor();
  {
    // Neither model gets viewDidLoad: a start makes its adaptor current without it. The inner
    // scope destroys both models, and no adaptor may be left as the current one after that.
    VncViewModel a(std::move(firstViewer), links.Make(), View());
    VncViewModel b(std::move(secondViewer), links.Make(), View());
    a.setDwVncHostUserId(7);
    a.startVncView();
    EXPECT_EQ(bridge::VncViewMPAdaptor::currentAdaptor(), first);
    b.setDwVncHostUserId(8);
    b.startVncView();
    EXPECT_EQ(bridge::VncViewMPAdaptor::currentAdaptor(), second);
    a.stopVncView();
    b.stopVncView();
  }
  EXPECT_EQ(bridge::VncViewMPAdaptor::currentAdaptor(), nullptr);
}

}  // namespace
}  // namespace dataarea
