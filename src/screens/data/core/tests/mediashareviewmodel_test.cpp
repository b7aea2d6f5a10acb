// The media-share view's states: a share's start, first frame, pause and
// end, reception following the receive signal, the overlay's time-out, the
// zoom kept around the switcher, and an overlay that goes with a share
// that stops before its first frame.
#include "screens/data/mediashareviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sharefakes.h"

namespace dataarea {
namespace {

using dataarea_test::FakeMediaReceiver;
using dataarea_test::TestLinks;

class MediaShareViewModelTest : public ::testing::Test {
 public:
  void SetUp() override { Make(); }
  void Make() {
    model_.reset();
    links_.active = links_.receive = true;
    log_ = std::make_shared<FakeMediaReceiver::Log>();
    model_ = std::make_unique<MediaShareViewModel>(std::make_unique<FakeMediaReceiver>(log_), links_.Make(), View());
    model_->setTipHandler([this](const std::string& key) { tips_.push_back(key); });
    model_->viewDidLoad();
    model_->layoutPass({375, 211});
    links_.loop.Run();
    log_->calls.clear();
  }
  static bridge::NativeViewHandle* View() {
    static int view = 0;
    return reinterpret_cast<bridge::NativeViewHandle*>(&view);
  }
  void Event(int64_t user, uint8_t audio, uint8_t video, uint8_t state) {
    model_->OnUserMediaShareWithDwStateUserID(user, audio, video, state);
    links_.loop.Run();
  }
  void FirstFrame() {
    log_->gotData = true;
    ASSERT_TRUE(log_->block);
    log_->block();
    links_.loop.Run();
  }
  size_t Count(const std::string& call) const { return std::count(log_->calls.begin(), log_->calls.end(), call); }

  TestLinks links_;
  std::shared_ptr<FakeMediaReceiver::Log> log_;
  std::unique_ptr<MediaShareViewModel> model_;
  std::vector<std::string> tips_;
};

TEST_F(MediaShareViewModelTest, AnAudioOnlyShareShowsThePureAudioPictureAndNoOverlay) {
  Event(5, 1, 0, 2);
  ASSERT_EQ(log_->infos.size(), 1u);
  const bridge::MediaShareInfo& info = log_->infos[0].first;
  EXPECT_TRUE(log_->infos[0].second);  // the first state of the share
  EXPECT_EQ(info.nShareUserID, 5u);
  EXPECT_EQ(info.bAudioShareID, 1);
  EXPECT_EQ(info.bVideoShareID, 0);
  EXPECT_EQ(info.bMediaShareState, 2);
  EXPECT_EQ(info.hWndParent, View());
  EXPECT_NE(log_->audioSource, 0u);
  EXPECT_EQ(model_->placeholderPicture(), "mediaPureAudio");
  EXPECT_TRUE(model_->placeholderShown());
  EXPECT_FALSE(model_->overlayShown());
  EXPECT_TRUE(model_->isOnMedia());
}

TEST_F(MediaShareViewModelTest, TheFirstFrameTakesTheOverlayAndPlaceholderAndAllowsZoomToFour) {
  Event(5, 1, 1, 2);
  EXPECT_EQ(model_->placeholderPicture(), "mediaDefault");
  EXPECT_TRUE(model_->placeholderShown());
  EXPECT_TRUE(model_->overlayShown());
  EXPECT_FALSE(model_->zoom().pinch(2.0, {0, 0}));  // no zoom before a frame
  FirstFrame();
  EXPECT_FALSE(model_->overlayShown());
  EXPECT_FALSE(model_->placeholderShown());
  ASSERT_TRUE(model_->zoom().pinch(10.0, {0, 0}));
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 4.0);
}

TEST_F(MediaShareViewModelTest, APauseAfterARunningShareShowsTheTipOnce) {
  Event(5, 1, 1, 1);  // a first state that is paused: no tip
  EXPECT_TRUE(tips_.empty());
  Event(5, 1, 1, 2);
  Event(5, 1, 1, 1);
  ASSERT_EQ(tips_.size(), 1u);
  EXPECT_EQ(tips_[0], "pauseScreenShare");
  Event(5, 1, 1, 1);  // repeated: nothing
  EXPECT_EQ(tips_.size(), 1u);
}

TEST_F(MediaShareViewModelTest, AnAllZeroEventEndsTheShareAndTheNextOneIsAFirstAgain) {
  Event(5, 1, 1, 2);
  Event(5, 0, 0, 0);
  EXPECT_EQ(Count("stopMedia"), 1u);
  EXPECT_FALSE(log_->infos.back().second);
  EXPECT_FALSE(model_->isOnMedia());
  EXPECT_EQ(model_->lastMediaInfo().nShareUserID, 0u);
  EXPECT_EQ(model_->lastMediaInfo().bMediaShareState, 0);
  EXPECT_TRUE(model_->placeholderShown());
  Event(5, 1, 1, 2);
  EXPECT_TRUE(log_->infos.back().second);
  EXPECT_TRUE(model_->isStart());
  EXPECT_TRUE(model_->isOnMedia());
}

TEST_F(MediaShareViewModelTest, ARepeatedEventHasNoEffectAtAll) {
  Event(5, 1, 0, 2);
  const size_t calls = log_->calls.size();
  model_->OnUserMediaShareWithDwStateUserID(5, 1, 0, 2);
  EXPECT_EQ(log_->calls.size(), calls);
  EXPECT_TRUE(links_.loop.queued.empty());  // not even the picture choice
}

TEST_F(MediaShareViewModelTest, TheAppStateIsReadOnlyAfterAnAcceptedShareTheSettingOnlyWhileActive) {
  struct Case {
    int64_t answer;
    bool active;
    bool receive;
    int reads;
    bool onMedia;
  } cases[] = {
      {-3, true, true, 0, false}, {0, false, true, 1, false}, {0, true, false, 2, false}, {0, true, true, 2, true}};
  for (const Case& c : cases) {
    Make();
    log_->answer = c.answer;
    links_.active = c.active;
    links_.receive = c.receive;
    links_.reads = 0;
    Event(9, 1, 1, 2);
    EXPECT_EQ(links_.reads, c.reads) << c.answer << c.active << c.receive;
    EXPECT_EQ(model_->isOnMedia(), c.onMedia);
    // Not receiving: the placeholder and the video stopped, no overlay.
    EXPECT_EQ(Count("stopVideo"), c.onMedia ? 0u : 1u);
    EXPECT_EQ(model_->placeholderShown(), true);
    EXPECT_EQ(model_->overlayShown(), c.onMedia);
  }
}

TEST_F(MediaShareViewModelTest, TheBackgroundStopsTheVideoAndComingBackStartsItWithTheOverlay) {
  Event(5, 1, 1, 2);
  FirstFrame();
  links_.SetReceive(false, true);
  links_.loop.Run();
  EXPECT_FALSE(model_->isOnMedia());
  EXPECT_TRUE(model_->placeholderShown());
  EXPECT_EQ(Count("stopVideo"), 1u);
  EXPECT_EQ(Count("stopMedia"), 0u);  // the audio goes on
  EXPECT_NE(log_->audioSource, 0u);
  links_.SetReceive(true, true);
  links_.loop.Run();
  EXPECT_EQ(Count("startVideo"), 1u);
  EXPECT_TRUE(model_->isOnMedia());
  EXPECT_TRUE(model_->overlayShown());
  EXPECT_TRUE(model_->placeholderShown());
  links_.SetReceive(true, true);  // already receiving: nothing
  EXPECT_EQ(Count("startVideo"), 1u);
}

TEST_F(MediaShareViewModelTest, NoFrameWithinTwelveSecondsHidesTheOverlayAndKeepsThePlaceholder) {
  Event(5, 1, 1, 2);
  links_.loop.Advance(11999);
  EXPECT_TRUE(model_->overlayShown());
  links_.loop.Advance(1);
  EXPECT_FALSE(model_->overlayShown());
  EXPECT_TRUE(model_->placeholderShown());
  EXPECT_TRUE(model_->isOnMedia());
}

TEST_F(MediaShareViewModelTest, AReplacedTimeOutDoesNothing) {
  Event(5, 1, 1, 2);
  links_.loop.Advance(6000);
  links_.SetReceive(false, true);
  links_.SetReceive(true, true);  // a new overlay with a new time-out
  links_.loop.Run();
  links_.loop.Advance(6000);
  EXPECT_TRUE(model_->overlayShown());
  links_.loop.Advance(6000);
  EXPECT_FALSE(model_->overlayShown());
}

// Left open by the view's description; here a share that ends, or loses
// its reception, before its first frame takes its overlay away.
TEST_F(MediaShareViewModelTest, AShareStoppingBeforeItsFirstFrameHidesItsOverlay) {
  const std::vector<std::function<void(MediaShareViewModelTest*)>> stops = {
      [](MediaShareViewModelTest* t) { t->Event(5, 0, 0, 0); },
      [](MediaShareViewModelTest* t) { t->links_.SetReceive(true, false); },
      [](MediaShareViewModelTest* t) { t->model_->stopMediaShare(); },
  };
  for (size_t i = 0; i < stops.size(); ++i) {
    Make();
    Event(5, 1, 1, 2);
    ASSERT_TRUE(model_->overlayShown());
    stops[i](this);
    links_.loop.Run();
    EXPECT_FALSE(model_->overlayShown()) << i;
  }
  // A new share in the same pass keeps its own overlay.
  Make();
  Event(5, 1, 1, 2);
  model_->OnUserMediaShareWithDwStateUserID(5, 0, 0, 0);
  model_->OnUserMediaShareWithDwStateUserID(6, 1, 1, 2);
  links_.loop.Run();
  EXPECT_TRUE(model_->overlayShown());
}

TEST_F(MediaShareViewModelTest, TheZoomIsKeptAroundTheSwitcherAndItsOffsetComesBackLater) {
  Event(5, 1, 1, 2);
  FirstFrame();
  model_->zoom().setScale(2.5);
  model_->zoom().setOffset({120, 80});
  model_->saveCurrentZoom();
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 1.0);
  model_->zoom().setInteractive(true);
  model_->zoom().setScale(3.0);
  model_->saveCurrentZoom();  // one is waiting: the first values stay
  model_->resetZoom();
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 2.5);
  EXPECT_NE(model_->zoom().offset(), (ZoomPoint{120, 80}));
  links_.loop.Advance(99);
  EXPECT_TRUE(model_->needResetZoom());
  links_.loop.Advance(1);
  EXPECT_EQ(model_->zoom().offset(), (ZoomPoint{120, 80}));
  EXPECT_FALSE(model_->needResetZoom());
  // A layout pass puts the offset back at the origin; the scale stays.
  model_->layoutPass({375, 211});
  EXPECT_EQ(model_->zoom().offset(), (ZoomPoint{0, 0}));
  EXPECT_DOUBLE_EQ(model_->zoom().scale(), 2.5);
}

TEST_F(MediaShareViewModelTest, ReleaseStopsEverythingAndLateStepsDoNothing) {
  Event(5, 1, 1, 2);
  model_->OnUserMediaShareWithDwStateUserID(5, 1, 1, 1);  // leaves a post queued
  model_->resetZoom();
  std::shared_ptr<FakeMediaReceiver::Log> log = log_;
  model_.reset();
  EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), "stopMedia"), 1);
  EXPECT_GE(std::count(log->calls.begin(), log->calls.end(), "stopVideo"), 1);
  EXPECT_FALSE(links_.receiveData);  // the subscription is gone
  links_.loop.Advance(20000);  // the time-out and the picture choice find no model
}

}  // namespace
}  // namespace dataarea
