// The video render manager adaptor against the process's conference data
// container: the render manager it follows, what reaches the render manager,
// and the render events that the render thread reports, which reach their
// target on the main loop in order, never after the adaptor is gone (with
// recording render managers, and with the engine's own, whose decoding
// thread reports).
#include "bridge/videorenderadaptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/wtime.h"
#include "mediaadaptorfixture.h"
#include "testing/allocationcounter.h"
#include "testing/renderbuffertestutil.h"
#include "wvideo/render/renderproxy.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using bridge_media_test::RecordingRenderManager;

// The cast to 32 bits comes first so that the sign is carried into the 64-bit result: 0x80004005
// becomes -2147467259. Widened directly it would be 2147500037 and would never equal what the
// adaptor returns.
constexpr int64_t kRenderFail = static_cast<int32_t>(0x80004005);
constexpr int64_t kRenderNotImpl = static_cast<int32_t>(0x80004001);

// Keeps every notification and the thread it came on.
class RecordingRenderTarget : public VideoRenderTarget {
 public:
  void onRenderNotify(const RenderNotification& n) override {
    got.push_back(n);
    threads.push_back(std::this_thread::get_id());
    // Runs after the event is stored, so an event whose hook releases the adaptor is still
    // counted. The hook may be empty, and calling an empty std::function would throw.
    if (onNotify) onNotify();
  }
  std::vector<RenderNotification> got;
  std::vector<std::thread::id> threads;
  std::function<void()> onNotify;
};

// A view handle the render manager only passes on.
platform::video::NativeView* ViewHandle(uintptr_t n) { return reinterpret_cast<platform::video::NativeView*>(n); }

class VideoRenderAdaptorTest : public MediaRoomFixture {
 protected:
  // Looked up at each use instead of being kept, because leaving and entering a room makes a new
  // render manager.
  RecordingRenderManager* Remote() { return factory_.RenderManager(); }
};

TEST_F(VideoRenderAdaptorTest, ARenderIsAddedOnTheViewWithTheAdaptorsNotificationRecord) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  EXPECT_TRUE(adaptor.setForRemoteRenderManager());
  auto target = std::make_shared<RecordingRenderTarget>();
  const uint64_t first = adaptor.addRender(ViewHandle(0x1000), target);
  const uint64_t second = adaptor.addRender(ViewHandle(0x2000), target);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(Remote()->windows, (std::vector<void*>{ViewHandle(0x1000), ViewHandle(0x2000)}));
  // This record is what the render manager keeps for reporting: a function to call, the message id
  // 200 that targets later see as nMsgID, and a user value that leads back to the adaptor.
  const WBASE_NOTIFY record = Remote()->RecordOf(1);
  EXPECT_EQ(record.kind, WBASE_NOTIFY_FUNCTION);
  EXPECT_EQ(record.msgId, 200u);
  EXPECT_EQ(WBASELIB::NotifyFunction(record), &VideoRenderManagerAdaptor::OnRenderNotify);
  // Each adaptor's record carries its own context.
  VideoRenderManagerAdaptor other;
  // This adaptor never chose a render manager, yet its render is looked up in the remote one. It
  // is number 3 because ids run on across the adaptors that share a manager.
  other.addRender(nullptr, target);
  EXPECT_NE(Remote()->RecordOf(3).user, record.user);
}

// One row serves two tests: with a render manager the call must produce exactly engineCall and
// result, and without one the same call must answer 0. The name only labels a failure.
struct RenderCase {
  const char* name;
  std::function<int64_t(VideoRenderManagerAdaptor&)> call;
  const char* engineCall;  // "" for none
  int64_t result;
};

// The rows work on render 1, which the caller must have added first, and they run in order. Wide
// values lose their upper half: the render id 0x100000001 arrives as 1 and the colour 0x1000000FF
// as 255. Signed sizes such as -5 pass unchanged.
std::vector<RenderCase> RenderCases() {
  return {
      {"pause", [](VideoRenderManagerAdaptor& a) { return a.pauseRender(1, true); }, "Pause(1)", 0},
      {"display mode", [](VideoRenderManagerAdaptor& a) { return a.setDisplayMode(1, 2); }, "SetDisplayMode(1,2)",
       0},
      {"display mode of an unknown render", [](VideoRenderManagerAdaptor& a) { return a.setDisplayMode(99, 1); },
       "SetDisplayMode(99,1)", kRenderFail},
      {"render id cut to 32 bits", [](VideoRenderManagerAdaptor& a) { return a.show(0x100000001ull, true); },
       "Show(1)", 0},
      {"hide", [](VideoRenderManagerAdaptor& a) { return a.show(1, false); }, "Hide(1)", 0},
      {"write", [](VideoRenderManagerAdaptor& a) {
         const uint8_t frame[12] = {};
         return a.write(1, frame, sizeof(frame));
       },
       "WriteRenderSample(1,12,0)", 0},
      {"sync time", [](VideoRenderManagerAdaptor& a) { return a.setSyncTime(1, nullptr); }, "SetSyncTime(1)", 0},
      {"view", [](VideoRenderManagerAdaptor& a) { return a.setRenderWnd(1, ViewHandle(0x3000)); },
       "SetRenderWnd(1)", 0},
      {"text with colour and place",
       [](VideoRenderManagerAdaptor& a) { return a.showText2(1, "Ana", 0x1000000FFull, 3, 4, -5, 6); },
       "SetTextEx(1,255,3,4,-5,6)", 0},
      {"text in a slot",
       [](VideoRenderManagerAdaptor& a) { return a.showText3(1, 2, "Ana", 0x00FF00, 1, 2, 7, 8); },
       "SetTextAt(1,2,65280,1,2,7,8)", 0},
      {"no redraw of its own", [](VideoRenderManagerAdaptor& a) { return a.onDraw(1); }, "", kRenderNotImpl},
      {"raw data callback registers nothing",
       [](VideoRenderManagerAdaptor& a) { return a.setRawDataCallback(1, std::weak_ptr<VideoRenderTarget>()); }, "",
       0},
      {"remove (last: the render is gone after it)",
       [](VideoRenderManagerAdaptor& a) { return a.removeRender(1); }, "RemoveRender(1)", 0},
  };
}

TEST_F(VideoRenderAdaptorTest, EachCallReachesTheRenderManagerInUse) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  // Gives the id 1 that the table relies on. An empty target is accepted, as no event is expected
  // here.
  ASSERT_EQ(adaptor.addRender(nullptr, std::weak_ptr<VideoRenderTarget>()), 1u);
  for (const RenderCase& c : RenderCases()) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the comparison below also catches a second, unwanted engine call.
    Remote()->calls.clear();
    EXPECT_EQ(c.call(adaptor), c.result);
    if (*c.engineCall == '\0') {
      EXPECT_TRUE(Remote()->calls.empty());
    } else {
      EXPECT_EQ(Remote()->calls, std::vector<std::string>{c.engineCall});
    }
  }
  // The recorded call text holds only the render id, so the view handle passed by the "view" row
  // is checked here.
  EXPECT_EQ(Remote()->windows.back(), ViewHandle(0x3000));
}

TEST_F(VideoRenderAdaptorTest, WithoutARenderManagerEveryCallAnswersZero) {
  // Two ways to be without a render manager are compared: this adaptor never had one, while inRoom
  // had one and lost it when the room was left.
  VideoRenderManagerAdaptor before;
  EXPECT_FALSE(before.setForRemoteRenderManager());
  EXPECT_FALSE(before.setLocalRenderManagerWithIndex(0));
  EXPECT_FALSE(before.setLocalRenderManagerWithIndex(1));  // no camera
  auto target = std::make_shared<RecordingRenderTarget>();
  EXPECT_EQ(before.addRender(nullptr, target), 0u);
  EXPECT_TRUE(before.target().expired());  // nothing stored

  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor inRoom;
  ASSERT_TRUE(inRoom.setForRemoteRenderManager());
  ASSERT_EQ(inRoom.addRender(nullptr, target), 1u);
  // Kept so that the recorder can be asked after the room has let go of it. The last check expects
  // 0 references, so its storage has to outlast them.
  RecordingRenderManager* old = Remote();
  LeaveRoom();
  // Cleared after leaving, so the check at the end counts only calls made by the loop below.
  old->calls.clear();
  for (VideoRenderManagerAdaptor* adaptor : {&before, &inRoom}) {
    EXPECT_EQ(adaptor->videoRenderManager(), nullptr);
    for (const RenderCase& c : RenderCases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(*adaptor), 0);
    }
    VideoRender_StateObj state;
    // A marker value: without a render manager getState must leave the caller's object alone. With
    // one, even a failed query overwrites it.
    state.nFrameRate = 3;
    EXPECT_EQ(adaptor->getState(1, &state), 0);
    EXPECT_EQ(state.nFrameRate, 3);
    EXPECT_EQ(adaptor->addRender(nullptr, target), 0u);
  }
  EXPECT_TRUE(old->calls.empty());
  EXPECT_EQ(old->Refs(), 0u);
}

// The adaptor follows the container: a new room's render manager is used
// by the next call.
TEST_F(VideoRenderAdaptorTest, ARecreatedRemoteRenderManagerIsUsedByTheNextCall) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  EXPECT_TRUE(adaptor.setLocalRenderManagerWithIndex(0));  // index 0 is the remote one
  EXPECT_EQ(adaptor.videoRenderManager(), static_cast<IVideoRenderManager*>(Remote()));
  LeaveRoom();
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  ASSERT_EQ(factory_.renderManagers.size(), 2u);
  // No setter is called again after the change of rooms; the lookup happens inside addRender. The
  // id is 1 once more because the new manager counts from the start.
  EXPECT_EQ(adaptor.addRender(nullptr, std::weak_ptr<VideoRenderTarget>()), 1u);
  EXPECT_EQ(factory_.renderManagers[1]->calls, std::vector<std::string>{"AddRender(1)"});
  EXPECT_TRUE(factory_.renderManagers[0]->calls.empty());
}

// Removing, pausing and the display mode need the container's remote
// render manager even when the adaptor uses another one.
TEST_F(VideoRenderAdaptorTest, RemovePauseAndDisplayModeWaitForTheRemoteRenderManager) {
  // Declared before the adaptor so that it is destroyed after it; the adaptor refers to it until
  // its own end.
  RecordingRenderManager own;
  VideoRenderManagerAdaptor adaptor;
  adaptor.setIndex(-1);  // keeps what it is given
  adaptor.setVideoRenderManager(&own);
  ASSERT_EQ(adaptor.addRender(nullptr, std::weak_ptr<VideoRenderTarget>()), 1u);
  own.calls.clear();
  // The 0 here is not a success: the call was dropped before it reached any render manager. The
  // engine's success is also 0, so a caller cannot see the difference from the result.
  EXPECT_EQ(adaptor.removeRender(1), 0);
  EXPECT_EQ(adaptor.pauseRender(1, true), 0);
  EXPECT_EQ(adaptor.setDisplayMode(1, 1), 0);
  EXPECT_TRUE(own.calls.empty());
  // show() has no such condition and reaches the given manager outside a room as well.
  EXPECT_EQ(adaptor.show(1, true), 0);
  EXPECT_EQ(own.calls, std::vector<std::string>{"Show(1)"});

  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  own.calls.clear();
  EXPECT_EQ(adaptor.pauseRender(1, false), 0);
  EXPECT_EQ(adaptor.removeRender(1), 0);
  // The container's render manager is only the condition for these calls, not their destination:
  // they go to the adaptor's own one, and the room's stays untouched.
  EXPECT_EQ(own.calls, (std::vector<std::string>{"Resume(1)", "RemoveRender(1)"}));
  EXPECT_TRUE(Remote()->calls.empty());
}

TEST_F(VideoRenderAdaptorTest, AViewRectangleIsCutTowardZero) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    RenderViewRect rect;
    RenderRect expected;
  };
  // The input is x, y, width and height, the output four edges. The far edge is added up first and
  // cut afterwards: 10.7 + 100.9 = 111.6 gives 111, where cutting first would give 110. Likewise
  // -3.9 + 2.0 gives -1. Values outside the 32-bit range stop at its ends, and NaN becomes 0, also
  // when it comes in through the sum.
  const Case cases[] = {
      {{10.7, 20.2, 100.9, 50.5}, {10, 20, 111, 70}},
      {{-3.9, -0.5, 2.0, 0.2}, {-3, 0, -1, 0}},
      {{nan, 1e300, -1e300, std::numeric_limits<double>::infinity()}, {0, INT32_MAX, 0, INT32_MAX}},
      {{-1e12, 0, 0, -5e9}, {INT32_MIN, 0, INT32_MIN, INT32_MIN}},
  };
  for (const Case& c : cases) {
    Remote()->positions.clear();
    EXPECT_EQ(adaptor.setRenderPos(4, c.rect), 0);
    ASSERT_EQ(Remote()->positions.size(), 1u);
    const RenderRect& got = Remote()->positions[0];
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.right, c.expected.right);
    EXPECT_EQ(got.bottom, c.expected.bottom);
  }
}

std::string Repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(VideoRenderAdaptorTest, TextsAreCutTo255Characters) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  struct Case {
    std::string text;
    std::string expected;
  };
  // The limit counts characters, so 300 two-byte letters keep 510 bytes and 256 four-byte ones
  // keep 1020. A malformed byte ends the text but the part before it is kept, unlike the camera's
  // overlay text, which is then sent empty.
  const Case cases[] = {
      {Repeat("a", 300), Repeat("a", 255)},
      {Repeat("\xC3\xBC", 300), Repeat("\xC3\xBC", 255)},           // ü: characters, not bytes
      {Repeat("\xF0\x9F\x99\x82", 256), Repeat("\xF0\x9F\x99\x82", 255)},  // four-byte characters
      {"Ana \xFF Bo", "Ana "},                                        // cut where it goes wrong
      {"", ""},
  };
  for (const Case& c : cases) {
    Remote()->texts.clear();
    // The three calls have to cut alike, so one expected text is compared three times. Their
    // results play no part here.
    adaptor.showText(1, c.text);
    adaptor.showText2(1, c.text, 0, 0, 0, 0, 0);
    adaptor.showText3(1, 0, c.text, 0, 0, 0, 0, 0);
    EXPECT_EQ(Remote()->texts, (std::vector<std::string>{c.expected, c.expected, c.expected}));
  }
  Remote()->paths.clear();
  // Paths travel as wide text, so each two-byte letter becomes one character. The 255 limit holds
  // for them too: a path of 400 characters is shortened and still passed on, not refused.
  adaptor.savePicture(1, "/tmp/\xC3\xA9t\xC3\xA9.bmp");
  adaptor.savePicture(1, Repeat("p", 400));
  ASSERT_EQ(Remote()->paths.size(), 2u);
  EXPECT_EQ(Remote()->paths[0], L"/tmp/\u00e9t\u00e9.bmp");
  EXPECT_EQ(Remote()->paths[1], std::wstring(255, L'p'));
}

TEST_F(VideoRenderAdaptorTest, TheRenderStateIsReadWhateverTheResult) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  ASSERT_EQ(adaptor.addRender(nullptr, std::weak_ptr<VideoRenderTarget>()), 1u);
  // In order: frame rate, bit rate, encoder id, width and height. The width has its top bit set,
  // so a conversion through a signed 32-bit type would show up as a huge 64-bit number.
  Remote()->state = VideoRenderState{25, 800000, 7, 0xFFFFFFFFu, 720};
  VideoRender_StateObj state;
  EXPECT_EQ(adaptor.getState(1, &state), 0);
  EXPECT_EQ(state.nFrameRate, 25);
  EXPECT_EQ(state.nBitrate, 800000);
  EXPECT_EQ(state.nEncoderID, 7);
  EXPECT_EQ(state.dwWidth, 0xFFFFFFFFull);  // no sign extension
  EXPECT_EQ(state.dwHeight, 720u);
  // An unknown render: the engine's failure, and the values of its untouched record.
  EXPECT_EQ(adaptor.getState(9, &state), kRenderFail);
  // The 25 from the earlier query is gone: the object is filled from a fresh record even when the
  // engine fails, so callers must look at the result before using the values.
  EXPECT_EQ(state.nFrameRate, 0);
  EXPECT_EQ(state.dwWidth, 0u);
  EXPECT_EQ(adaptor.getState(1, nullptr), 0);  // asked without an object
  EXPECT_EQ(Remote()->calls.back(), "GetRenderState(1)");
}

TEST_F(VideoRenderAdaptorTest, TheLastKeyFrameComesBackWithItsSize) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  // Five bytes, so a capacity of 3 is too small and the buffer of 8 has room for all of them.
  Remote()->lastKeyFrame = {1, 2, 3, 4, 5};
  uint8_t buffer[8] = {};
  uint64_t size = 3;  // too small: the size needed comes back
  EXPECT_EQ(adaptor.readLastFrame(1, buffer, &size), kRenderFail);
  EXPECT_EQ(size, 5u);
  // A capacity is held at the 32-bit maximum, while a render id simply loses its upper bits. Plain
  // cutting would give 8 here, which is also enough for five bytes, so only the recorded call
  // shows the difference.
  size = 0x100000008ull;  // more than 32 bits: the largest 32-bit capacity
  EXPECT_EQ(adaptor.readLastFrame(1, buffer, &size), 0);
  EXPECT_EQ(Remote()->calls.back(), "ReadLastKeyFrame(1,4294967295)");
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buffer[4], 5);
  // The size is both input and output, so a missing one is an error of its own, not the 0 that a
  // missing render manager gives.
  EXPECT_EQ(adaptor.readLastFrame(1, buffer, nullptr), static_cast<int32_t>(0x80004003));
}

// ---- render notifications

TEST_F(VideoRenderAdaptorTest, RenderEventsReachTheTargetOnTheMainLoopInOrder) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  Drain();
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  auto target = std::make_shared<RecordingRenderTarget>();
  ASSERT_EQ(adaptor.addRender(nullptr, target), 1u);
  // Stands in for the engine's render thread. It is joined before the next check, so both events
  // have certainly been reported when the target is found empty: they are waiting for the main
  // loop.
  std::thread render([&] {
    EXPECT_TRUE(Remote()->Report(1, 4097, 0x1234567800000001ull, 0xABCDEF0123456789ull));
    EXPECT_TRUE(Remote()->Report(1, 4098, 2, 0));
  });
  render.join();
  EXPECT_TRUE(target->got.empty());  // nothing runs on the render thread
  ASSERT_TRUE(Pump([&] { return target->got.size() >= 2; }));
  EXPECT_EQ(target->got[0].nMsgID, 200u);
  EXPECT_EQ(target->got[0].wParam, 4097u);
  // Only the low half of 0x1234567800000001 arrives, while the reserved value below keeps its 64
  // bits.
  EXPECT_EQ(target->got[0].lParam, 1u);  // 32 bits
  EXPECT_EQ(target->got[0].dwReserved, 0xABCDEF0123456789ull);
  EXPECT_EQ(target->got[1].wParam, 4098u);
  EXPECT_EQ(target->got[1].lParam, 2u);
  for (std::thread::id id : target->threads) EXPECT_EQ(id, std::this_thread::get_id());
  // Runs whatever is left, to show that no event is delivered twice.
  Drain();
  EXPECT_EQ(target->got.size(), 2u);
}

TEST_F(VideoRenderAdaptorTest, EveryRenderOfAnAdaptorReportsToTheLatestTarget) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  auto first = std::make_shared<RecordingRenderTarget>();
  auto second = std::make_shared<RecordingRenderTarget>();
  ASSERT_EQ(adaptor.addRender(nullptr, first), 1u);
  ASSERT_EQ(adaptor.addRender(nullptr, second), 2u);
  // Render 1 was added with the first target, but the adaptor holds one target for all its renders
  // and the second addRender replaced it. Event 11 therefore goes to second.
  EXPECT_TRUE(Remote()->Report(1, 11, 1));
  EXPECT_TRUE(Remote()->Report(2, 12, 2));
  ASSERT_TRUE(Pump([&] { return second->got.size() >= 2; }));
  EXPECT_TRUE(first->got.empty());
  EXPECT_EQ(second->got[0].wParam, 11u);
  EXPECT_EQ(second->got[1].wParam, 12u);
}

TEST_F(VideoRenderAdaptorTest, EventsForAGoneAdaptorOrTargetGoNowhere) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  Drain();
  auto target = std::make_shared<RecordingRenderTarget>();
  auto adaptor = std::make_unique<VideoRenderManagerAdaptor>();
  ASSERT_TRUE(adaptor->setForRemoteRenderManager());
  ASSERT_EQ(adaptor->addRender(nullptr, target), 1u);
  // Reported, not yet delivered, then the adaptor goes: nothing arrives.
  EXPECT_TRUE(Remote()->Report(1, 1, 1));
  adaptor.reset();
  EXPECT_FALSE(Remote()->Report(1, 2, 2));  // found no adaptor
  Drain();
  EXPECT_TRUE(target->got.empty());

  // A target that has gone: the event is taken and dropped.
  VideoRenderManagerAdaptor kept;
  ASSERT_TRUE(kept.setForRemoteRenderManager());
  auto shortLived = std::make_shared<RecordingRenderTarget>();
  ASSERT_EQ(kept.addRender(nullptr, shortLived), 2u);
  // Ends the target's life, since the adaptor refers to it only weakly. The report below is still
  // accepted because the adaptor itself exists.
  shortLived.reset();
  EXPECT_TRUE(Remote()->Report(2, 3, 3));
  Drain();
  // The dropped event must not stay queued on the main loop.
  EXPECT_EQ(platform::MainLoop::Main().Pending(), 0u);
}

// A target may release the adaptor while its events are being delivered:
// the rest are dropped.
TEST_F(VideoRenderAdaptorTest, ATargetThatReleasesTheAdaptorGetsNoFurtherEvent) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  auto adaptor = std::make_unique<VideoRenderManagerAdaptor>();
  ASSERT_TRUE(adaptor->setForRemoteRenderManager());
  auto target = std::make_shared<RecordingRenderTarget>();
  // The adaptor is destroyed inside its own delivery, so the delivering code may not use it once
  // the target's callback has returned.
  target->onNotify = [&] { adaptor.reset(); };
  ASSERT_EQ(adaptor->addRender(nullptr, target), 1u);
  // All five are queued before the first is delivered, so four are still waiting when the adaptor
  // goes. With events reported one by one the test would show nothing.
  for (uint32_t e = 0; e < 5; ++e) EXPECT_TRUE(Remote()->Report(1, e, e));
  ASSERT_TRUE(Pump([&] { return !target->got.empty(); }));
  Drain();
  EXPECT_EQ(target->got.size(), 1u);
  EXPECT_EQ(adaptor, nullptr);
}

// The render thread keeps reporting while the main thread makes, uses and
// releases adaptors: no event reaches a target after its adaptor went, and
// nothing touches a released adaptor (the sanitised build checks). The
// render thread reports a budget of events per round, so that a slow main
// thread does not pile them up without end.
TEST_F(VideoRenderAdaptorTest, AdaptorsReleasedWhileTheRenderThreadReportsAreNeverReached) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> renderId{0};
  std::atomic<int> budget{0};
  std::thread render([&] {
    while (!stop.load()) {
      const uint32_t id = renderId.load();
      // 0 means that no render has been added yet; real ids start at 1.
      if (id != 0 && budget.load() > 0) {
        // The answer is ignored on purpose: it is true while the adaptor lives and false once it
        // has gone, and this thread cannot know which applies.
        Remote()->Report(id, 4097, id);
        // Counted down after the report, so a lower budget tells the main thread that reports have
        // been completed.
        budget.fetch_sub(1);
      } else {
        std::this_thread::yield();
      }
    }
  });
  constexpr int kRounds = 200;
  constexpr int kBudget = 40;
  int delivered = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Made outside the inner block so that it outlives the adaptor and can still be examined after
    // the release.
    auto target = std::make_shared<RecordingRenderTarget>();
    size_t atRelease = 0;
    {
      VideoRenderManagerAdaptor adaptor;
      ASSERT_TRUE(adaptor.setForRemoteRenderManager());
      const auto id = static_cast<uint32_t>(adaptor.addRender(nullptr, target));
      ASSERT_NE(id, 0u);
      // The id has to be stored before the budget. The other way round, the render thread could
      // spend the new budget on the render of the round before.
      renderId.store(id);
      budget.store(kBudget);
      // Let the render thread report some, deliver those, then release
      // the adaptor while it goes on reporting.
      ASSERT_TRUE(testing_support::WaitUntil([&] { return budget.load() < kBudget / 2; }));
      // A single pass, with the render thread still reporting, so events may be queued when the
      // adaptor is released just below.
      platform::MainLoop::Main().RunOnce();
      // Events are delivered only by this thread while it runs the main loop, so the count cannot
      // move between here and the Drain after the release. Any growth seen there is an event that
      // came too late.
      atRelease = target->got.size();
    }
    Drain();
    EXPECT_EQ(target->got.size(), atRelease) << "round " << round;
    delivered += static_cast<int>(atRelease);
    for (const RenderNotification& n : target->got) EXPECT_EQ(n.nMsgID, 200u);
  }
  // Must come before the join, because the render thread's loop has no other end.
  stop.store(true);
  render.join();
  Drain();
  // Without this, the rounds would also pass if no event were ever delivered.
  EXPECT_GT(delivered, 0);  // events did arrive while the adaptors lived
}

// Once its queues have grown, the road from the render thread's report to
// the target allocates nothing.
TEST_F(VideoRenderAdaptorTest, ASteadyStreamOfEventsAllocatesNothing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's own allocator takes the place of the counting one";
#endif
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  Drain();
  {
    // Checks the counter itself with one known allocation. A counter that never moved would make
    // the final expectation of 0 pass without proving anything.
    const long before = testing_support::HeapAllocations();
    auto* probe = new int(1);
    delete probe;
    ASSERT_GT(testing_support::HeapAllocations(), before) << "the allocation counter is not linked in";
  }
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  // Only counts, because the vectors of RecordingRenderTarget would allocate while storing events
  // and spoil the measurement.
  struct CountingTarget : VideoRenderTarget {
    void onRenderNotify(const RenderNotification&) override { ++count; }
    uint64_t count = 0;
  };
  auto target = std::make_shared<CountingTarget>();
  ASSERT_EQ(adaptor.addRender(nullptr, target), 1u);
  auto round = [&] {
    for (uint32_t e = 0; e < 4; ++e) Remote()->Report(1, e, e);
    // Runs the main loop until a pass finds nothing to do, so each round starts with an empty
    // queue and never needs room for more than its own four events.
    while (platform::MainLoop::Main().RunOnce() != 0) {
    }
  };
  for (int i = 0; i < 10; ++i) round();  // queues reach their size
  const uint64_t countBefore = target->count;
  const long before = testing_support::HeapAllocations();
  for (int i = 0; i < 100; ++i) round();
  // Taken before the checks that follow, so that nothing they allocate is counted. The 100 rounds
  // of four events account for the 400 expected below.
  const long allocations = testing_support::HeapAllocations() - before;
  EXPECT_EQ(target->count, countBefore + 400);
  EXPECT_EQ(allocations, 0);
}


// ---- the engine's own render manager and its decoding thread

class VideoRenderAdaptorEngineRenders : public bridge_media_test::EngineMediaRoomFixture {
 protected:
  void SetUp() override {
    // Set before the base class's set-up, so that the choice is in place when that runs.
    engineRender_ = true;
    ASSERT_NO_FATAL_FAILURE(EngineMediaRoomFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(EnterRoom());
    // Three pictures of 320 by 240. The mask keeps the low 27 bits of the clock, which leaves
    // ample room for adding the frame times without passing 32 bits.
    frames_ = rendertest::EncodePattern(320, 240, 3, WBASELIB::GetTickMs() & 0x7FFFFFFu, 33);
    ASSERT_EQ(frames_.size(), 3u);
  }
  // Whether the engine has decoded a picture of the render.
  static bool Decoded(uint32_t renderId) {
    VideoRenderState state;
    IVideoRenderManager* renders = Box()->GetRemoteRenderManager();
    // The null test has to come first, as the query goes through that pointer. An unknown or not
    // yet decoded render gives false, so the function can be polled; 320 is the width of the test
    // pictures.
    return renders != nullptr && renders->GetRenderState(renderId, &state) == S_OK && state.width == 320;
  }
  std::vector<std::vector<uint8_t>> frames_;
};

TEST_F(VideoRenderAdaptorEngineRenders, ADecodedStreamIsReportedToTheTargetOnTheMainLoop) {
  VideoRenderManagerAdaptor adaptor;
  ASSERT_TRUE(adaptor.setForRemoteRenderManager());
  auto target = std::make_shared<RecordingRenderTarget>();
  const uint64_t renderId = adaptor.addRender(nullptr, target);
  ASSERT_NE(renderId, 0u);
  // A result of 0 says only that the data was taken. Decoding follows on the engine's thread,
  // which is why the event is waited for below.
  for (const auto& frame : frames_) EXPECT_EQ(adaptor.write(renderId, frame.data(), frame.size()), 0);
  ASSERT_TRUE(Pump([&] { return !target->got.empty(); })) << "no render event came";
  EXPECT_EQ(target->got[0].nMsgID, 200u);
  EXPECT_EQ(target->got[0].wParam, wvideo::kRenderEventFormatChanged);
  // The event carries the render's id, which lets a target shared by several renders tell them
  // apart.
  EXPECT_EQ(target->got[0].lParam, renderId);
  for (std::thread::id id : target->threads) EXPECT_EQ(id, std::this_thread::get_id());
  VideoRender_StateObj state;
  // Polled instead of read once, so that the test does not depend on the state being ready at the
  // moment the event is delivered.
  ASSERT_TRUE(Pump([&] { return adaptor.getState(renderId, &state) == 0 && state.dwWidth == 320; }));
  EXPECT_EQ(state.dwHeight, 240u);
  EXPECT_EQ(adaptor.removeRender(renderId), 0);
}

// The adaptor goes while its render still decodes: the engine's report
// finds no adaptor and nothing reaches the target.
TEST_F(VideoRenderAdaptorEngineRenders, AnAdaptorReleasedWhileItsRenderDecodesIsNeverReached) {
  // One target for all four rounds, so an event that slipped through from any of them would be
  // seen at the end.
  auto target = std::make_shared<RecordingRenderTarget>();
  std::vector<uint32_t> renders;
  for (int round = 0; round < 4; ++round) {
    uint64_t renderId = 0;
    {
      VideoRenderManagerAdaptor adaptor;
      ASSERT_TRUE(adaptor.setForRemoteRenderManager());
      renderId = adaptor.addRender(nullptr, target);
      ASSERT_NE(renderId, 0u);
      // The block ends right after these writes, so the adaptor goes without waiting for the
      // decoder.
      for (const auto& frame : frames_) ASSERT_EQ(adaptor.write(renderId, frame.data(), frame.size()), 0);
    }
    // Releasing the adaptor does not remove its render. The id is kept to follow the decoding and
    // to remove the render at the end.
    renders.push_back(static_cast<uint32_t>(renderId));
  }
  // Waits until every render has really decoded a picture. Checked earlier, the empty target would
  // prove nothing, since the engine might not yet have had anything to report.
  for (uint32_t id : renders) EXPECT_TRUE(testing_support::WaitUntil([&] { return Decoded(id); })) << id;
  Drain();
  EXPECT_TRUE(target->got.empty());
  // Done directly on the container's render manager, since the adaptors that added these renders
  // no longer exist.
  for (uint32_t id : renders) Box()->GetRemoteRenderManager()->RemoveRender(id);
}

}  // namespace
}  // namespace bridge
