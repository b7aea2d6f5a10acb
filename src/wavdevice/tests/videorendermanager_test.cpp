// The video render manager component, made by its class id through the
// framework: renders get stream ids, frames go to the render they are written
// to and come out decoded, and the result codes follow the proxy manager.
#include "wavdevice/videorendermanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "testing/renderbuffertestutil.h"
#include "framework/componentids.h"
#include "framework/wnotify.h"
#include "engine/frameworkobject.h"
#include "mediacommon/videodevice.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"

namespace {

using namespace std::chrono_literals;

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
// Returned when a call on an existing render lacks a pointer it needs. AddRender is different: it
// answers a null notify or id pointer with kFail.
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);

// Filled by OnPicture while the test waits; mu guards the other fields, so the test takes it for
// each read once frames are being written.
struct Pictures {
  std::mutex mu;
  int count = 0;
  BITMAPINFOHEADER format{};
  std::vector<uint8_t> last;
};

// The user pointer is the one given to SetRawDataCallback, which is how each render fills its own
// Pictures. The picture is copied, so the test can look at it after the callback has returned.
void OnPicture(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture, uint32_t length) {
  auto* p = static_cast<Pictures*>(user);
  std::lock_guard<std::mutex> l(p->mu);
  ++p->count;
  p->format = *format;
  p->last.assign(picture, picture + length);
}

class VideoRenderManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the framework starts, so that its threads count as leaks too if they outlive
    // ReleaseFrameWork.
    threadsBefore_ = testing_support::CountThreads();
    const std::string path = home_.path();
    const std::wstring wide(path.begin(), path.end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory_));
    void* out = nullptr;
    ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_VideoRenderManager, IID_IVideoRenderManager, nullptr, &out));
    renders_ = static_cast<IVideoRenderManager*>(out);
    ASSERT_NE(renders_, nullptr);
  }
  void TearDown() override {
    // The component goes before the framework whose factory made it. The pointer is still null if
    // SetUp failed before the component was made.
    if (renders_) renders_->Release();
    EXPECT_EQ(S_OK, ReleaseFrameWork());
    // A thread may take a moment to disappear from the count, so the check polls for up to ten
    // seconds. Fewer threads than before is accepted as well.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (testing_support::CountThreads() > threadsBefore_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    EXPECT_LE(testing_support::CountThreads(), threadsBefore_) << "render threads joined";
  }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  IVideoRenderManager* renders_ = nullptr;
  int threadsBefore_ = 0;
};

TEST_F(VideoRenderManagerTest, IsTheRealComponentAndAnswersItsInterface) {
  // The cast succeeds only if the factory built the real class behind the interface; the next test
  // relies on this to reach ProxyManager.
  EXPECT_NE(dynamic_cast<av_device::CVideoRenderManager*>(renders_), nullptr);
  void* p = nullptr;
  EXPECT_EQ(S_OK, renders_->QueryInterface(IID_IVideoRenderManager, &p));
  // A successful QueryInterface adds a reference, which has to be given back or the component
  // would outlive TearDown.
  static_cast<IUnknown*>(p)->Release();
  // The standard "no such interface" code: a render manager made by itself does not answer as a
  // video device.
  EXPECT_EQ(static_cast<HRESULT>(0x80004002), renders_->QueryInterface(IID_IVideoDevice, &p));
}

TEST_F(VideoRenderManagerTest, RendersGetStreamIdsAndResultCodesFollowTheProxyManager) {
  // A zeroed record is enough: AddRender insists on the pointer, not on a receiver behind it.
  WBASE_NOTIFY notify{};
  uint32_t a = 0, b = 0;
  // A null window with a notify record is fine.
  ASSERT_EQ(S_OK, renders_->AddRender(nullptr, &notify, &a));
  ASSERT_EQ(S_OK, renders_->AddRender2(nullptr, &notify, &b));
  EXPECT_NE(a, 0u);
  EXPECT_GT(b, a);
  const uint32_t sa = renders_->GetRenderStreamID(a);
  const uint32_t sb = renders_->GetRenderStreamID(b);
  EXPECT_NE(sa, 0u);
  EXPECT_GT(sb, sa) << "from the process-wide counter";
  // A null notify or id pointer adds nothing.
  uint32_t c = 0;
  EXPECT_EQ(kFail, renders_->AddRender(nullptr, nullptr, &c));
  EXPECT_EQ(kFail, renders_->AddRender(nullptr, &notify, nullptr));
  auto* real = dynamic_cast<av_device::CVideoRenderManager*>(renders_);
  // Still only a and b: the two refused calls left no half-made render behind.
  EXPECT_EQ(real->ProxyManager().GetRenderCount(), 2u);

  const RenderRect rect{1, 2, 3, 4};
  EXPECT_EQ(S_OK, renders_->SetRenderPos(a, &rect));
  EXPECT_EQ(S_OK, renders_->Show(a, false));
  EXPECT_EQ(S_OK, renders_->SetDisplayMode(a, 2));
  EXPECT_EQ(S_OK, renders_->SetText(a, "x"));
  EXPECT_EQ(S_OK, renders_->ClearText(a));
  EXPECT_EQ(S_OK, renders_->SetRenderWinPos(a, &rect));
  RenderRect got{};
  EXPECT_EQ(S_OK, renders_->GetRenderWinPos(a, &got));
  EXPECT_EQ(got.left, 1);
  EXPECT_EQ(got.bottom, 4);
  // Render a exists, so these codes can come only from the null argument, not from the id.
  EXPECT_EQ(kPointer, renders_->GetRenderWinPos(a, nullptr));
  EXPECT_EQ(kPointer, renders_->SetRenderWinPos(a, nullptr));
  EXPECT_EQ(kPointer, renders_->GetRenderState(a, nullptr));
  EXPECT_EQ(kPointer, renders_->ReadLastKeyFrame(a, nullptr, nullptr));
  EXPECT_EQ(kPointer, renders_->SetRendererOption(a, nullptr));
  uint32_t size = 0;
  // A null buffer is allowed when the size pointer is there, so the failure here has another cause
  // than the kPointer above: nothing has been written to this render yet.
  EXPECT_EQ(kFail, renders_->ReadLastKeyFrame(a, nullptr, &size)) << "no key frame yet";

  // Unknown ids: failures, except the three that always succeed.
  const uint32_t never = 999;
  uint8_t byte = 0;
  EXPECT_EQ(kFail, renders_->Show(never, true));
  // The sample pointer and length are valid, which leaves the unknown id as the only reason to
  // refuse.
  EXPECT_EQ(kFail, renders_->WriteRenderSample(never, &byte, 1, 0));
  EXPECT_EQ(kFail, renders_->SetSyncTime(never, nullptr));
  EXPECT_EQ(kFail, renders_->PauseRender(never, true));
  EXPECT_EQ(S_OK, renders_->SetRenderWnd(never, nullptr));
  EXPECT_EQ(S_OK, renders_->SetRawDataCallback(never, nullptr, nullptr, nullptr));
  EXPECT_EQ(S_OK, renders_->RemoveRender(never));
  EXPECT_EQ(0u, renders_->GetRenderStreamID(never));

  // Removal touches one render only: b keeps its stream id, while a is from now on treated like an
  // id that never existed.
  EXPECT_EQ(S_OK, renders_->RemoveRender(a));
  EXPECT_EQ(0u, renders_->GetRenderStreamID(a)) << "a removed render has no stream";
  EXPECT_EQ(sb, renders_->GetRenderStreamID(b));
  EXPECT_EQ(kFail, renders_->Show(a, true));
}

TEST_F(VideoRenderManagerTest, FramesReachOnlyTheRenderTheyAreWrittenToAndAreDecoded) {
  WBASE_NOTIFY notify{};
  uint32_t a = 0, b = 0;
  ASSERT_EQ(S_OK, renders_->AddRender(nullptr, &notify, &a));
  ASSERT_EQ(S_OK, renders_->AddRender(nullptr, &notify, &b));
  Pictures pa, pb;
  ASSERT_EQ(S_OK, renders_->SetRawDataCallback(a, &pa, &OnPicture, nullptr));
  ASSERT_EQ(S_OK, renders_->SetRawDataCallback(b, &pb, &OnPicture, nullptr));
  // Encodes six pictures of 320x240. The mask keeps the low 27 bits of the clock, at most
  // 134217727, far from the 32-bit limit.
  auto frames = rendertest::EncodePattern(320, 240, 6, WBASELIB::GetTickMs() & 0x7FFFFFFu, 33);
  ASSERT_EQ(frames.size(), 6u);
  // The frames are written back to back without waiting for pictures, so the render has to take
  // them in faster than they may be decoded.
  for (const auto& f : frames)
    ASSERT_EQ(S_OK, renders_->WriteRenderSample(a, f.data(), static_cast<uint32_t>(f.size()), 0));
  const auto end = std::chrono::steady_clock::now() + 20s;
  // The lock covers only the look at the count and is free during the sleep; held any longer, it
  // would block OnPicture, and the count could not grow.
  for (;;) {
    {
      std::lock_guard<std::mutex> l(pa.mu);
      if (pa.count >= 6) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "pictures did not come";
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard<std::mutex> l(pa.mu);
    EXPECT_EQ(pa.format.biWidth, 320);
    EXPECT_EQ(pa.format.biHeight, 240);
    // I420 has a full luma plane and two quarter-size chroma planes: 76800 + 2 * 19200 = 115200
    // bytes. CheckI420 gets no length, so the size must be right before it reads.
    ASSERT_EQ(pa.last.size(), 320u * 240 * 3 / 2);
    auto check = rendertest::CheckI420(pa.last.data(), 320, 240);
    EXPECT_TRUE(check.pass) << check.reason;
  }
  {
    // Looked at only after all six pictures have reached a, so a frame sent to the wrong render
    // has had time to show up here.
    std::lock_guard<std::mutex> l(pb.mu);
    EXPECT_EQ(pb.count, 0);
  }
  VideoRenderState st;
  ASSERT_EQ(S_OK, renders_->GetRenderState(a, &st));
  EXPECT_EQ(st.codecId, 3u);
  EXPECT_EQ(st.width, 320u);
  EXPECT_EQ(st.height, 240u);
  uint32_t size = 0;
  // The call fails for want of a buffer but still fills in the size, so a caller can ask first and
  // then allocate. Five frames came after frame 0, and it is still the last key frame.
  EXPECT_EQ(kFail, renders_->ReadLastKeyFrame(a, nullptr, &size));
  EXPECT_EQ(size, frames[0].size()) << "the size of the last key frame";
  std::vector<uint8_t> pic(320 * 240 * 3 / 2);
  BITMAPINFOHEADER fmt{};
  EXPECT_EQ(S_OK, renders_->ReadDecodedPicture(a, pic.data(), static_cast<uint32_t>(pic.size()), &size, &fmt));
  // The same buffer was large enough for a; b fails because no frame was ever written to it, so it
  // has no picture to give.
  EXPECT_EQ(kFail, renders_->ReadDecodedPicture(b, pic.data(), static_cast<uint32_t>(pic.size()), &size, &fmt));
}

}  // namespace
