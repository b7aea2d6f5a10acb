/*
 * Checks how CGlobalInterface takes services from the objects it is given, what it still holds
 * after success, failure and release, and how it hands out play clocks by name. The fakes count
 * references from 1, the test's own, so whatever a count shows above 1 is held by the object under
 * test, and a return to 1 means nothing leaked. The last test is separate: it feeds frames from
 * the fake source to the fake sink, in order and then damaged, because other tests trust the
 * sink's verdict.
 */
#include "wmultiavmp/mediainterfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "servers/media/fakemedia.h"

using namespace wmultiavmp;

namespace {

// An object that answers a fixed set of interface ids with itself.
class FakeService : public IComponentFactory {
 public:
  explicit FakeService(std::vector<GUID> ids) : ids_(std::move(ids)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    for (const auto& id : ids_)
      if (id == iid) {
        // Each successful query hands the caller a reference of its own, which is what makes the
        // counts in the tests rise.
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
      }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, since the fakes live on the test's stack.
  uint32_t Release() override { return --refs; }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_NOTIMPL; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_NOTIMPL; }
  std::atomic<int> refs{1};

 private:
  std::vector<GUID> ids_;
};

TEST(GlobalInterfaceTest, InitializesWithoutDevicesAndReleasesEverything) {
  FakeService factory({IID_ITimerAllocator, IID_IConfigCenter});
  FakeService sessions({IID_ISessionManager2});
  CGlobalInterface g;
  // Null device arguments do not make it fail; the matching member simply stays null.
  ASSERT_EQ(0, g.Initialize(&factory, nullptr, nullptr, nullptr, &sessions));
  EXPECT_NE(nullptr, g.m_pSessionManager);
  EXPECT_NE(nullptr, g.m_pTimerAllocator);
  EXPECT_NE(nullptr, g.m_pConfigCenter);
  EXPECT_EQ(nullptr, g.m_pAudioDevice);
  // One reference of the test's own, one for the timer allocator and one for the configuration
  // centre.
  EXPECT_EQ(3, factory.refs.load());
  EXPECT_EQ(2, sessions.refs.load());
  g.Release();
  EXPECT_EQ(1, factory.refs.load());
  EXPECT_EQ(1, sessions.refs.load());
  EXPECT_EQ(nullptr, g.m_pConfigCenter);
}

TEST(GlobalInterfaceTest, StopsAtTheFirstMissingServiceKeepingWhatItTook) {
  FakeService factory({IID_ITimerAllocator});  // no configuration centre
  FakeService sessions({IID_ISessionManager2});
  FakeService notADevice({});
  {
    CGlobalInterface g;
    // An object that is passed but lacks the wanted interface is an error, unlike a null one, and
    // it stops the work before the session manager is taken.
    EXPECT_EQ(1, g.Initialize(&factory, &notADevice, nullptr, nullptr, &sessions));
    EXPECT_EQ(nullptr, g.m_pSessionManager);
  }
  {
    CGlobalInterface g;
    EXPECT_EQ(1, g.Initialize(&factory, nullptr, nullptr, nullptr, &sessions));
    EXPECT_NE(nullptr, g.m_pTimerAllocator);
    // The test's own reference plus the timer allocator, which was taken before the query for the
    // configuration centre failed.
    EXPECT_EQ(2, factory.refs.load());
  }  // destruction releases what was taken
  EXPECT_EQ(1, factory.refs.load());
  EXPECT_EQ(1, sessions.refs.load());
}

TEST(GlobalInterfaceTest, OneClockPerGroupUntilRelease) {
  CGlobalInterface g;
  CAVPlaySyncTime* a = g.GetPlaySyncTime("user1");
  EXPECT_EQ(a, g.GetPlaySyncTime("user1"));
  EXPECT_NE(a, g.GetPlaySyncTime("user2"));
  EXPECT_EQ(2u, g.PlayClockCount());
  g.Release();
  EXPECT_EQ(0u, g.PlayClockCount());
}

// The frame fakes must tell an intact frame from a damaged one, or the
// session tests built on them prove nothing.
TEST(FakeMediaTest, SinkSeesOrderKeyFramesAndDamage) {
  auto video = servers::media::FakeMediaFrameSource::Video(320, 240, 40, 3, 50);
  video.SetStartTime(1000);
  video.SetExtBytes(2);
  servers::media::FakeMediaFrameSink sink(false, 50);
  for (int i = 0; i < 4; ++i) {
    const auto& f = video.Next();
    sink.OnFrame(f.data(), f.size());
  }
  // A copy, not a reference as in the loop, so the flipped bit touches only this frame.
  auto damaged = video.Next();
  damaged[30] ^= 1;
  sink.OnFrame(damaged.data(), damaged.size());
  const auto& last = video.Next();
  sink.OnFrame(last.data(), last.size() - 1);
  auto got = sink.Frames();
  ASSERT_EQ(6u, got.size());
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(got[i].intact) << i;
    EXPECT_EQ(i, got[i].seq);
    // Frame 3 is due at 1000 + 40 * 3 = 1120 ms.
    EXPECT_EQ(1000 + 40 * i, got[i].timestampMs);
    EXPECT_EQ(i % 3 == 0, got[i].keyFrame) << i;
  }
  EXPECT_FALSE(got[4].intact);
  EXPECT_FALSE(got[5].intact);

  auto audio = servers::media::FakeMediaFrameSource::Audio(48000, 20, 30);
  servers::media::FakeMediaFrameSink audioSink(true, 30);
  for (int i = 0; i < 3; ++i) {
    const auto& f = audio.Next();
    audioSink.OnFrame(f.data(), f.size());
  }
  got = audioSink.Frames();
  ASSERT_EQ(3u, got.size());
  EXPECT_TRUE(got[2].intact);
  EXPECT_EQ(2u, got[2].seq);
  // No start time was set, so the third frame stands at 2 * 20 ms.
  EXPECT_EQ(40u, got[2].timestampMs);
}

}  // namespace
