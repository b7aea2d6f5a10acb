// The media link watch against the process's conference data container
// whose media processor is a fake that keeps the listener it was given: the
// changes the processor tells on its own threads reach the receiver on the
// main loop, in order; a stopped watch gives the slot back and drops what
// was still on its way; a processor the container no longer holds is not
// called.
#include "bridge/medialinkwatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conference/confdatacontainer.h"
#include "framework/componentids.h"
#include "platform/mainloop.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"
#include "wmultiavmp/multiavmp.h"

namespace bridge {
namespace {

// A media processor that keeps the listener of its link (or refuses one).
class LinkSlotProcessor : public testing_support::FakeMultiAVMP {
 public:
  HRESULT SetMediaLinkNotify(IMediaLinkNotify* notify) override {
    ++slotCalls;
    if (refuse) return E_NOTIMPL;
    listener = notify;
    return S_OK;
  }
  IMediaLinkNotify* listener = nullptr;
  int slotCalls = 0;
  bool refuse = false;
};

// Makes only the media processor; every processor made is kept, so a test
// can still read one after the container let go of it.
class LinkSlotFactory : public IComponentFactory, public testing_support::FakeRefCount {
 public:
  std::vector<std::unique_ptr<LinkSlotProcessor>> processors;
  bool refuse = false;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_MultiAVMP) return E_NOINTERFACE;
    auto made = std::make_unique<LinkSlotProcessor>();
    made->refuse = refuse;
    const HRESULT hr = made->QueryInterface(iid, out);
    made->ReleaseImpl();
    if (hr < 0) return hr;
    processors.push_back(std::move(made));
    return S_OK;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
  LinkSlotProcessor* processor() { return processors.empty() ? nullptr : processors.back().get(); }
};

class MediaLinkWatchTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(testing_support::WriteFile(home_.path() + "config.xml",
                                           "<root><AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                                           "</AppCustomParam></root>"));
    ASSERT_EQ(Box()->LoadDevPriorList((home_.path() + "config.xml").c_str(), (home_.path() + "data").c_str()), 1);
    Box()->AttachServices(&factory_, nullptr, nullptr);
    attached_ = true;
  }
  void TearDown() override {
    if (attached_) Box()->Release();
    Drain();
  }
  void EnterRoom() {
    Box()->CreateComponent();
    ASSERT_NE(Box()->GetMultiAVMP(), nullptr);
    ASSERT_NE(factory_.processor(), nullptr);
  }
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  static void Drain() {
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, kWaitMs);
  }

  testing_support::TempHome home_;
  LinkSlotFactory factory_;
  bool attached_ = false;
  std::vector<bool> seen_;
};

TEST_F(MediaLinkWatchTest, ChangesToldOnTheProcessorsThreadsReachTheReceiverOnTheMainLoopInOrder) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  MediaLinkWatch watch;
  const std::thread::id mainThread = std::this_thread::get_id();
  bool onMain = true;
  ASSERT_TRUE(watch.start([&](bool back) {
    onMain = onMain && std::this_thread::get_id() == mainThread;
    seen_.push_back(back);
  }));
  EXPECT_TRUE(watch.running());
  IMediaLinkNotify* listener = factory_.processor()->listener;
  ASSERT_NE(listener, nullptr);
  std::thread session([listener] {
    listener->OnMediaLinkLost();
    listener->OnMediaLinkBack();
    listener->OnMediaLinkLost();
  });
  session.join();
  EXPECT_TRUE(seen_.empty());  // nothing is delivered on the session's thread
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return seen_.size() == 3; }, kWaitMs));
  EXPECT_EQ(seen_, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(onMain);
}

TEST_F(MediaLinkWatchTest, AStoppedWatchGivesTheSlotBackAndDropsWhatWasOnItsWay) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  auto watch = std::make_unique<MediaLinkWatch>();
  ASSERT_TRUE(watch->start([&](bool back) { seen_.push_back(back); }));
  LinkSlotProcessor* processor = factory_.processor();
  ASSERT_NE(processor->listener, nullptr);
  const size_t before = platform::MainLoop::Main().Pending();
  processor->listener->OnMediaLinkLost();
  ASSERT_EQ(platform::MainLoop::Main().Pending(), before + 1);  // on its way
  watch.reset();  // stops
  EXPECT_EQ(processor->listener, nullptr);
  Drain();
  EXPECT_TRUE(seen_.empty());
}

TEST_F(MediaLinkWatchTest, StartsOnlyOnAProcessorThatTakesTheListenerAndOnlyOnce) {
  MediaLinkWatch watch;
  // Outside a room there is no processor.
  EXPECT_FALSE(watch.start([](bool) {}));
  EXPECT_FALSE(watch.running());
  factory_.refuse = true;
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  EXPECT_FALSE(watch.start([](bool) {}));
  EXPECT_EQ(factory_.processor()->slotCalls, 1);
  EXPECT_FALSE(watch.running());
  factory_.processor()->refuse = false;
  ASSERT_TRUE(watch.start([](bool) {}));
  EXPECT_FALSE(watch.start([](bool) {}));  // the slot is this watch's already
  EXPECT_EQ(factory_.processor()->slotCalls, 2);
}

TEST_F(MediaLinkWatchTest, AProcessorTheContainerLetGoOfIsNotCalledAtTheStop) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  MediaLinkWatch watch;
  ASSERT_TRUE(watch.start([&](bool back) { seen_.push_back(back); }));
  LinkSlotProcessor* old = factory_.processor();
  Box()->ExitRoom();
  ASSERT_EQ(Box()->GetMultiAVMP(), nullptr);
  watch.stop();
  EXPECT_EQ(old->slotCalls, 1);
  EXPECT_FALSE(watch.running());
  // A new room's processor is free for a new watch.
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  EXPECT_TRUE(watch.start([&](bool back) { seen_.push_back(back); }));
  EXPECT_NE(factory_.processor()->listener, nullptr);
}

}  // namespace
}  // namespace bridge
