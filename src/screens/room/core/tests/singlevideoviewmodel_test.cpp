// A video tile's view model against a recording stand-in of the bridge's
// render manager and media processor: the receive life cycle as the calls
// it makes, the display mode by tile kind (never for the local user), the
// double and single taps onto the area's subjects, the loading signals,
// the user's name followed through record replacements, and the end of its
// subjects; and the bridge's own media outside a room answering 0.
#include "screens/room/singlevideoviewmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "services/usersservice.h"

#include "testing/roomtilemedia.h"

namespace {

using platform::reactive::Disposable;
using platform::reactive::Subject;
using platform::reactive::Unit;
using room::SingleVideoViewModel;
using room::VideoTileIds;
using room::VideoTileTap;

// The tests that need a remote user give it id 7, so 900 never collides with it, and id 0 stays
// free for the rows that treat a user without an id as no user.
constexpr uint64_t kTileLocalId = 900;

using RecordingTileMedia = room_test::RecordingTileMedia;

// The local user, the user manager and the media factory have to be in place before the view model
// is made, so SetUp ends with Create. The factory and the adaptor instance outlive a test, so
// TearDown has to undo both.
class SingleVideoViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engineUsers_.SetLocalUserID(kTileLocalId);
    // The adaptor is given the address of engineUsers_, a member of this fixture, so the shared
    // container must let go of it before the fixture is destroyed.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    // The factory captures this and replaces media_ on each run, so media_ is the recorder made
    // last. All recorders write to the same calls_ list, whichever view model they serve.
    SingleVideoViewModel::SetMediaFactory([this] {
      media_ = std::make_shared<RecordingTileMedia>(calls_);
      return media_;
    });
    vm_ = SingleVideoViewModel::Create();
  }
  void TearDown() override {
    // The view model goes first, while the factory and the user manager it was made with are still
    // set. Clearing the factory then drops the lambda that holds this, which would dangle in the
    // next test.
    vm_.reset();
    SingleVideoViewModel::SetMediaFactory({});
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    // The main loop is shared too, so it is run until nothing is pending, and work queued by this
    // test is not left for the next one.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }

  static std::shared_ptr<services::BaseUser> User(uint64_t id, const std::string& name = "") {
    bridge::RoomUserInfoObj info;
    info.dwUserID = id;
    info.strNickName = name;
    return services::BaseUser::baseUserWithUserInfo(info);
  }
  // The calls made since the last look.
  std::vector<std::string> Calls() {
    // The list is copied and then cleared in place. The recorders hold the same vector, so putting
    // a new one into calls_ would cut them off from it.
    std::vector<std::string> out = *calls_;
    calls_->clear();
    return out;
  }

  CUserManager engineUsers_;
  std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<RecordingTileMedia> media_;
  std::shared_ptr<SingleVideoViewModel> vm_;
};

TEST_F(SingleVideoViewModelTest, ANewTileIsEmptyAndMakesNoCalls) {
  EXPECT_FALSE(vm_->user());
  EXPECT_EQ(0u, vm_->mediaID());
  EXPECT_EQ(0u, vm_->renderID());
  EXPECT_FALSE(vm_->videoDidReceive());
  EXPECT_FALSE(vm_->isLargeView());
  EXPECT_FALSE(vm_->isFull());
  EXPECT_TRUE(vm_->doubleTapGestureSignal());
  EXPECT_TRUE(vm_->startLoadingSignal());
  EXPECT_TRUE(vm_->stopLoadingSignal());
  EXPECT_FALSE(vm_->singleTapGestureSignal());
  EXPECT_FALSE(vm_->singleViewFullScreenSignal());
  EXPECT_FALSE(vm_->singleViewExitFullScreenSignal());
  EXPECT_TRUE(Calls().empty());
}

// The render is added first because its id, 41 here, goes into both calls that follow. In
// startRecvMedia(7,2,1,41) the 7 is the user's id and the 1 the media id set above. Pausing and
// stopping also address the render before the media.
TEST_F(SingleVideoViewModelTest, TheReceiveLifeCycleAsCalls) {
  vm_->setUser(User(7, "Bob"));
  vm_->setMediaID(1);
  int loadingStarts = 0;
  Disposable starts = vm_->startLoadingSignal()->Subscribe([&](const Unit&) { ++loadingStarts; });
  // A made-up address that is merely passed along and recorded as a view that is not null; nothing
  // on this path may dereference it.
  auto view = reinterpret_cast<platform::video::NativeView*>(0x1000);
  vm_->startReceiveVideo(view);
  EXPECT_EQ((std::vector<std::string>{"addRender(view)=41", "startRecvMedia(7,2,1,41)", "setDisplayMode(41,2)"}),
            Calls());
  EXPECT_TRUE(vm_->videoDidReceive());
  EXPECT_EQ(41u, vm_->renderID());
  EXPECT_EQ(1, loadingStarts);
  // The render's reports reach the view model itself.
  ASSERT_EQ(1u, media_->targets.size());
  // The recorder's target is a weak pointer, hence the lock, so it does not keep the view model
  // alive. The release test depends on that.
  EXPECT_EQ(vm_.get(), media_->targets[0].lock().get());

  vm_->pauseReceiveVideo(true);
  EXPECT_EQ((std::vector<std::string>{"pauseRender(41,1)", "pauseRecvMedia(7,2,1,1)"}), Calls());
  // A pause leaves the tile counted as receiving; the flag falls on stopReceiveVideo.
  EXPECT_TRUE(vm_->videoDidReceive());
  vm_->pauseReceiveVideo(false);
  EXPECT_EQ((std::vector<std::string>{"pauseRender(41,0)", "pauseRecvMedia(7,2,1,0)"}), Calls());

  vm_->stopReceiveVideo();
  EXPECT_EQ((std::vector<std::string>{"removeRender(41)", "stopRecvMedia(7,2,1)"}), Calls());
  EXPECT_FALSE(vm_->videoDidReceive());
  EXPECT_EQ(41u, vm_->renderID());  // kept until the next start
  EXPECT_EQ(1, loadingStarts);
}

// Either flag alone is enough for mode 3, and with neither the tile starts in mode 2.
TEST_F(SingleVideoViewModelTest, ABigTileStartsWithTheWholePicture) {
  struct Case {
    bool large;
    bool full;
    std::string mode;
  };
  for (const Case& c : {Case{true, false, "setDisplayMode(41,3)"}, Case{false, true, "setDisplayMode(41,3)"},
                        Case{false, false, "setDisplayMode(41,2)"}}) {
    SCOPED_TRACE(c.mode + (c.large ? " large" : "") + (c.full ? " full" : ""));
    calls_->clear();
    auto vm = SingleVideoViewModel::Create();
    vm->setUser(User(7));
    vm->setIsFull(c.full);
    vm->setIsLargeView(c.large);
    // With a remote user set, turning the large flag on already sends setDisplayMode(0,3). Without
    // this second clear that call would come first and calls[2] would no longer be the display
    // mode of the start.
    calls_->clear();
    vm->startReceiveVideo(nullptr);
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(c.mode, calls[2]);
  }
}

// The remote rows show render id 0 because nothing has been started here, and the mode is sent all
// the same.
TEST_F(SingleVideoViewModelTest, TheDisplayModeIsSetForRemoteUsersOnly) {
  struct Case {
    std::string name;
    std::shared_ptr<services::BaseUser> user;
    bool large;
    bool full;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"no user", nullptr, true, false, {}},
      {"user id 0", User(0), true, false, {}},
      {"the local user", User(kTileLocalId), true, true, {}},
      {"a remote small tile", User(7), false, false, {"setDisplayMode(0,2)"}},
      {"a remote large tile", User(7), true, false, {"setDisplayMode(0,3)"}},
      {"a remote full tile", User(7), false, true, {"setDisplayMode(0,3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vm_->setUser(c.user);
    vm_->setIsLargeView(c.large);
    vm_->setIsFull(c.full);
    // One view model runs through all the rows, so setIsLargeView may send a call of its own on
    // the way. Going from the local user's row to the small remote tile turns the flag off, for
    // example. The list is cleared so that it holds the explicit request alone.
    calls_->clear();
    vm_->setVideoDisplayModel();
    EXPECT_EQ(c.calls, Calls());
  }
}

TEST_F(SingleVideoViewModelTest, OnlyAChangeOfTheLargeViewFlagSetsTheDisplayModeAgain) {
  vm_->setUser(User(7));
  vm_->setIsLargeView(false);  // the value at creation: no change
  EXPECT_TRUE(Calls().empty());
  vm_->setIsLargeView(true);
  EXPECT_EQ(std::vector<std::string>{"setDisplayMode(0,3)"}, Calls());
  vm_->setIsLargeView(true);
  EXPECT_TRUE(Calls().empty());
  vm_->setIsLargeView(false);
  EXPECT_EQ(std::vector<std::string>{"setDisplayMode(0,2)"}, Calls());
}

TEST_F(SingleVideoViewModelTest, DoubleTapsAskForFullScreenOrItsEnd) {
  auto full = std::make_shared<Subject<VideoTileIds>>();
  auto exit = std::make_shared<Subject<VideoTileIds>>();
  std::vector<VideoTileIds> fulls;
  std::vector<VideoTileIds> exits;
  Disposable a = full->Subscribe([&](const VideoTileIds& ids) { fulls.push_back(ids); });
  Disposable b = exit->Subscribe([&](const VideoTileIds& ids) { exits.push_back(ids); });
  // Before the area hands its subjects over, a double tap goes nowhere.
  vm_->setUser(User(7));
  // This early tap must not be kept for later either: the first row below still expects 0 and 0
  // after the subjects are set.
  vm_->doubleTapGestureSignal()->OnNext(Unit{});
  vm_->setSingleViewFullScreenSignal(full);
  vm_->setSingleViewExitFullScreenSignal(exit);

  struct Case {
    std::string name;
    std::shared_ptr<services::BaseUser> user;
    bool isFull;
    // Both counts are running totals over the rows, not the taps of one row. The last row expects
    // 1 and 1 because the row before it already sent its full screen request.
    size_t fulls;
    size_t exits;
  };
  const std::vector<Case> cases = {
      {"an empty tile sends nothing", nullptr, false, 0, 0},
      {"a tile whose user id is 0 sends nothing", User(0), true, 0, 0},
      {"a tile asks for full screen", User(7), false, 1, 0},
      {"the full tile asks to return", User(7), true, 1, 1},
  };
  // The media id is set once, and the {7, 3} at the end shows that it survives the changes of user
  // in the loop.
  vm_->setMediaID(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vm_->setUser(c.user);
    vm_->setIsFull(c.isFull);
    vm_->doubleTapGestureSignal()->OnNext(Unit{});
    EXPECT_EQ(c.fulls, fulls.size());
    EXPECT_EQ(c.exits, exits.size());
  }
  ASSERT_EQ(1u, fulls.size());
  EXPECT_EQ((VideoTileIds{7, 3}), fulls[0]);
  ASSERT_EQ(1u, exits.size());
  EXPECT_EQ((VideoTileIds{7, 3}), exits[0]);
}

TEST_F(SingleVideoViewModelTest, ASingleTapCarriesTheLargeViewFlagAndTheIds) {
  auto taps = std::make_shared<Subject<VideoTileTap>>();
  std::vector<VideoTileTap> seen;
  Disposable a = taps->Subscribe([&](const VideoTileTap& t) { seen.push_back(t); });
  vm_->singleTapGesture();  // no subject yet: nothing, no crash
  vm_->setSingleTapGestureSignal(taps);
  vm_->setMediaID(2);
  vm_->singleTapGesture();
  vm_->setIsLargeView(true);
  vm_->singleTapGesture();
  vm_->setUser(User(7));
  vm_->setIsLargeView(false);
  vm_->singleTapGesture();
  // Without a user both ids are reported as 0, even though media id 2 is already set. Once user 7
  // is there, the same media id comes through as {false, 7, 2}.
  EXPECT_EQ((std::vector<VideoTileTap>{{false, 0, 0}, {true, 0, 0}, {false, 7, 2}}), seen);
}

TEST_F(SingleVideoViewModelTest, TheRendersReportEndsTheLoading) {
  int stops = 0;
  Disposable a = vm_->stopLoadingSignal()->Subscribe([&](const Unit&) { ++stops; });
  vm_->setUser(User(7));
  vm_->startReceiveVideo(nullptr);
  std::shared_ptr<bridge::VideoRenderTarget> target = media_->targets.at(0).lock();
  ASSERT_TRUE(target);
  target->onRenderNotify(bridge::RenderNotification{200, 1, 0, 0});
  EXPECT_EQ(1, stops);
  // The direct callback signals again although the loading has already ended: reports are not
  // merged, so two of them give two stops.
  vm_->renderNotifyCallback();
  EXPECT_EQ(2, stops);
}

TEST_F(SingleVideoViewModelTest, TheNameFollowsTheUserAndItsRecord) {
  std::vector<std::string> names;
  Disposable a = vm_->nickNameSignal().Subscribe([&](const std::string& n) { names.push_back(n); });
  std::shared_ptr<services::BaseUser> bob = User(7, "Bob");
  vm_->setUser(bob);
  // This is a copy of the record, so changing the name in it alters nothing in the tile until
  // setUserInfo puts it in place.
  bridge::RoomUserInfoObj renamed = bob->userInfo;
  renamed.strNickName = "Robert";
  bob->setUserInfo(renamed);
  vm_->setUser(nullptr);
  // A record the tile no longer shows is not followed.
  renamed.strNickName = "Bobby";
  bob->setUserInfo(renamed);
  // The first empty string arrives on subscribing, before there is a user, and the last one when
  // the user is taken away. "Bobby" is missing because bob was no longer shown by then.
  EXPECT_EQ((std::vector<std::string>{"", "Bob", "Robert", ""}), names);
}

TEST_F(SingleVideoViewModelTest, ReleasingTheViewModelEndsItsSubjectsAndPrintsItsLine) {
  int completed = 0;
  std::vector<Disposable> subscriptions;
  subscriptions.push_back(vm_->doubleTapGestureSignal()->Subscribe({}, [&] { ++completed; }));
  subscriptions.push_back(vm_->startLoadingSignal()->Subscribe({}, [&] { ++completed; }));
  subscriptions.push_back(vm_->stopLoadingSignal()->Subscribe({}, [&] { ++completed; }));
  vm_->setUser(User(7));
  vm_->startReceiveVideo(nullptr);
  std::weak_ptr<RecordingTileMedia> media = media_;
  // The fixture's own reference has to go, or the weak pointer could still be locked after the
  // view model's release.
  media_.reset();
  calls_->clear();
  ::testing::internal::CaptureStdout();
  // The line is printed during destruction, so the release has to happen between the start and the
  // end of the capture.
  vm_.reset();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(3, completed);
  // The media goes with the view model; the render is not removed for it.
  EXPECT_FALSE(media.lock());
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(std::string::npos, printed.find("> Print: SingleVideoViewModel dealloc\n\n\n")) << printed;
}

// Outside a room there is no render manager and no media processor: the
// render's id is 0 and every request answers 0 without reaching an engine.
TEST(BridgeSingleVideoMediaTest, OutsideARoomNothingIsMadeOrSent) {
  // The real bridge class is used without the fixture, so no recorder is involved and no user
  // manager is set up here.
  room::BridgeSingleVideoMedia media;
  EXPECT_EQ(0u, media.addRender(nullptr, {}));
  EXPECT_EQ(0, media.setDisplayMode(0, 3));
  EXPECT_EQ(0, media.pauseRender(0, true));
  EXPECT_EQ(0, media.removeRender(0));
  EXPECT_EQ(0, media.startRecvMedia(7, 2, 1, 0));
  EXPECT_EQ(0, media.pauseRecvMedia(7, 2, 1, true));
  EXPECT_EQ(0, media.stopRecvMedia(7, 2, 1));
}

}  // namespace
