// The viewer in no-network mode, end to end in process: the test
// screen-share server serves it over a link that carries each framing
// message straight into WriteVncData, and the viewer's upstream sink hands
// what it sends back to the server. The RFB connection, the decoders and the
// recording view window are the real ones.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/capturinglog.h"
#include "testing/recordingview.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/vncmodule.h"
#include "wvncmp/vncmplog.h"
#include "wvncmp/vncrendermanager.h"

namespace {

using testing_support::MakeRecordingView;
using testing_support::RecordingView;
using servers::screenshare::ScreenShareServer;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr auto kBound = std::chrono::milliseconds(20000);

// The viewer's upstream: every message goes to the server, and the thread
// that sent it is noted. Told to, it holds the next call until released.
class LinkSink : public ICommonDataSink {
 public:
  explicit LinkSink(servers::screenshare::ScreenShareServer* server) : server_(server) {}
  HRESULT OnCommonData(void*, const uint8_t* data, uint32_t length) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      threads_.push_back(pthread_self());
      if (holdNext_) {
        holdNext_ = false;
        holding_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, kBound, [&] { return !holding_; });
        holding_ = false;
      }
    }
    server_->LinkPacket(data, length);
    return S_OK;
  }
  void HoldNext() {
    std::lock_guard<std::mutex> lock(mu_);
    holdNext_ = true;
  }
  bool WaitHolding() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    holding_ = false;
    cv_.notify_all();
  }
  // Whether any message was sent on this thread.
  bool SentOn(pthread_t thread) {
    std::lock_guard<std::mutex> lock(mu_);
    for (pthread_t t : threads_)
      if (pthread_equal(t, thread)) return true;
    return false;
  }
  size_t Sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_.size();
  }

 private:
  servers::screenshare::ScreenShareServer* server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holdNext_ = false;
  bool holding_ = false;
  std::vector<pthread_t> threads_;
};

bool NoEvents(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

class NoNetViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    vncview::ModuleFirstCreate(&factory_);
    vncmp::g_vncmpLog = ModuleLogHandle(&log_, 1);
    vncview::SetViewWindowMaker(&MakeRecordingView);
    HRESULT hr = S_OK;
    auto* obj = vncview::CVncViewMP::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_NE(obj, nullptr);
    obj->NonDelegatingAddRef();
    viewer_ = dynamic_cast<vncview::CVncViewMP*>(obj);
    WBASE_NOTIFY notify{};
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &NoEvents);
    ASSERT_EQ(S_OK, viewer_->Initialize(nullptr, &notify));
  }
  void TearDown() override {
    if (viewer_) {
      viewer_->StopView();
      viewer_->NonDelegatingRelease();
    }
    server_.CloseLink();
    vncview::SetViewWindowMaker(nullptr);
    vncmp::g_vncmpLog = ModuleLogHandle();
    vncview::ModuleFrameworkReleased(&factory_);
    if (HasFailure()) {
      std::lock_guard<std::mutex> lock(log_.mu);
      for (const auto& l : log_.lines) printf("LOG %s", l.c_str());
    }
  }
  // Starts the viewer with pointer, key and cut-text input on and opens the
  // link.
  void Start(const servers::screenshare::ScreenShareServer::Script& script) {
    server_.SetScript(script);
    VNCViewConfig config;
    config.bSendPointerEvent = 1;
    config.bSendKeyboardEvent = 1;
    config.bSendClipboard = 1;
    ASSERT_EQ(S_OK, viewer_->StartNoNetView(&config));
    ASSERT_EQ(S_OK, viewer_->AttachNoNetSink(&sink_));
    ASSERT_TRUE(server_.OpenLink([this](const uint8_t* p, uint32_t n) { viewer_->WriteVncData(p, n); }));
  }
  bool Shows(const Bytes& expected) {
    if (WaitUntil([&] { return RecordingView::Pixels() == expected; }, kBound)) return true;
    ADD_FAILURE() << "view has " << RecordingView::Pixels().size() << " bytes, expected " << expected.size()
                  << ", updates " << RecordingView::Updates() << ", client messages "
                  << server_.ClientMessages().size();
    return false;
  }
  std::vector<servers::screenshare::ScreenShareServer::ClientMessage> Messages(uint8_t type) {
    std::vector<servers::screenshare::ScreenShareServer::ClientMessage> out;
    for (auto& m : server_.ClientMessages())
      if (m.type == type) out.push_back(m);
    return out;
  }

  testing_support::CapturingLog log_;
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::screenshare::ScreenShareServer server_{&factory_};
  LinkSink sink_{&server_};
  vncview::CVncViewMP* viewer_ = nullptr;
};

TEST_F(NoNetViewerTest, TheViewerDrawsWhatTheLinkCarriesAndAnswersThroughItsSink) {
  servers::screenshare::ScreenShareServer::Script s;
  s.width = 180;
  s.height = 90;
  s.encodings = {5, 16};
  Start(s);
  ASSERT_TRUE(Shows(server_.ExpectedPixels()));
  EXPECT_EQ(server_.ViewerVersion(), "RFB 003.008\n");
  ASSERT_TRUE(server_.Change(20, 10, 60, 30, 7));
  ASSERT_TRUE(Shows(server_.ExpectedPixels()));
}

// Input from the view's thread while updates stream in: every event reaches
// the sharer whole and in order, and none is written on the view's thread
// (the writer and the framing belong to the viewer's thread).
TEST_F(NoNetViewerTest, ViewInputFromAnotherThreadIsWrittenOnTheViewersThreadInOrder) {
  servers::screenshare::ScreenShareServer::Script s;
  s.width = 160;
  s.height = 120;
  s.encodings = {0, 5};
  Start(s);
  ASSERT_TRUE(Shows(server_.ExpectedPixels()));
  vncview::CViewWindow::Callback* input = RecordingView::Input();
  ASSERT_NE(input, nullptr);

  constexpr int kEvents = 300;
  std::atomic<bool> inputDone{false};
  pthread_t inputThread{};
  std::thread user([&] {
    inputThread = pthread_self();
    for (int i = 0; i < kEvents; ++i) {
      input->sendPointerEvent(rfb::Point(i % 160, (i * 7) % 120), i & 7);
      if (i % 50 == 0) input->sendKeyEvent(0xFF0D + static_cast<uint32_t>(i / 50), (i / 50) % 2 == 0);
      if (i == kEvents / 2) {
        // The view's own buffer is gone once the call returns.
        std::string text = "copied at the view";
        input->sendClientCutText(text.data(), static_cast<int>(text.size()));
        text.assign(text.size(), 'x');
      }
    }
    inputDone = true;
  });
  // The desktop keeps changing meanwhile, so update requests and updates
  // cross the input.
  uint32_t seed = 100;
  while (!inputDone.load()) {
    if (!server_.Change(static_cast<int>(seed % 100), static_cast<int>(seed % 60), 40, 30, seed)) {
      ADD_FAILURE() << "the server lost its viewer";
      break;
    }
    ++seed;
    std::this_thread::yield();
  }
  user.join();

  ASSERT_TRUE(WaitUntil([&] { return Messages(5).size() >= kEvents; }, kBound)) << Messages(5).size();
  const auto pointers = Messages(5);
  ASSERT_EQ(pointers.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    const uint16_t x = static_cast<uint16_t>(i % 160), y = static_cast<uint16_t>((i * 7) % 120);
    const Bytes want = {5, static_cast<uint8_t>(i & 7), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x),
                        static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y)};
    ASSERT_EQ(pointers[i].bytes, want) << "event " << i;
  }
  const auto keys = Messages(4);
  ASSERT_EQ(keys.size(), static_cast<size_t>(kEvents / 50));
  for (size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(keys[k].key, 0xFF0Du + k);
    EXPECT_EQ(keys[k].flag, k % 2 == 0 ? 1 : 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return Messages(6).size() == 1; }, kBound));
  EXPECT_EQ(Messages(6)[0].text, "copied at the view");
  EXPECT_GT(sink_.Sent(), static_cast<size_t>(kEvents));
  EXPECT_FALSE(sink_.SentOn(inputThread));
  // The picture is still whole after the crossing.
  ASSERT_TRUE(Shows(server_.ExpectedPixels()));
}

// The sink's owner may go as soon as the detach returns (the media receiver
// is destroyed right after it), so a call into the sink that is under way
// must end first.
TEST_F(NoNetViewerTest, DetachingTheSinkWaitsForACallUnderWay) {
  servers::screenshare::ScreenShareServer::Script s;
  s.width = 64;
  s.height = 48;
  Start(s);
  ASSERT_TRUE(Shows(server_.ExpectedPixels()));
  sink_.HoldNext();
  RecordingView::Input()->sendPointerEvent(rfb::Point(3, 4), 1);
  ASSERT_TRUE(sink_.WaitHolding());
  std::atomic<bool> detached{false};
  std::thread owner([&] {
    viewer_->DetachNoNetSink();
    detached = true;
  });
  // Only the absence of a return is looked for here: the bound can but miss
  // a fault, never report a false one.
  EXPECT_FALSE(WaitUntil([&] { return detached.load(); }, std::chrono::milliseconds(300)));
  sink_.Release();
  owner.join();
  EXPECT_TRUE(detached.load());
  EXPECT_EQ(viewer_->NoNetSink(), nullptr);
}

}  // namespace
