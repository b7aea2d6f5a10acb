// The viewer end to end over loopback: a session of our own session layer to
// the test screen-share server, the framing, the RFB connection and the
// decoders, drawing into a recording view window.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sessionmanager/wsessionmanager.h"
#include "testing/capturinglog.h"
#include "testing/screenshareserver.h"
#include "wvncmp/vncmplog.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "vncview/viewwindow.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/viewerconnection.h"
#include "wvncmp/vncmodule.h"

namespace {

using testing_support::ScreenShareServer;
using testing_support::WaitUntil;
using namespace testing_support::screenshare;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kAppId = 52;
constexpr auto kBound = std::chrono::milliseconds(20000);

// A view window that keeps the framebuffer in the connection's format,
// packed row by row, as the server keeps its own.
class RecordingView : public vncview::CViewWindow {
 public:
  static std::mutex mu;
  static RecordingView* current;

  explicit RecordingView(Callback* cb) : cb_(cb) {
    std::lock_guard<std::mutex> lock(mu);
    current = this;
  }
  ~RecordingView() override {
    std::lock_guard<std::mutex> lock(mu);
    if (current == this) current = nullptr;
  }
  static Bytes Pixels() {
    std::lock_guard<std::mutex> lock(mu);
    return current ? current->fb_ : Bytes{};
  }
  static int Updates() {
    std::lock_guard<std::mutex> lock(mu);
    return current ? current->updates_ : 0;
  }

  void setZoomPercent(uint32_t) override {}
  void setAutoScroll(bool) override {}
  rfb::PixelFormat getNativePixelFormat() override { return pf_; }
  void* getViewerWindow() override { return this; }
  void setTitle(const char*) override {}
  void setViewParam(int) override {}
  void setPF(const rfb::PixelFormat& pf) override {
    std::lock_guard<std::mutex> lock(mu);
    pf_ = pf;
    Resize();
  }
  rfb::PixelFormat getPF() override { return pf_; }
  void setSize(int w, int h) override {
    std::lock_guard<std::mutex> lock(mu);
    w_ = w;
    h_ = h;
    sizeChanged_ = true;
    Resize();
  }
  void setColourMapEntry(int, uint16_t, uint16_t, uint16_t) override {}
  void setCursorShape(int, int, const rfb::Point&, const void*, const void*) override {}
  void updateDone() override {
    std::lock_guard<std::mutex> lock(mu);
    ++updates_;
  }
  void showServerCutText(const char*, int) override {}
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override {
    std::lock_guard<std::mutex> lock(mu);
    const int bpp = pf_.bytesPerPixel();
    for (int y = r.tl.y; y < r.br.y; ++y)
      for (int x = r.tl.x; x < r.br.x; ++x) std::memcpy(At(x, y), &pixel, bpp);  // little-endian formats
  }
  int putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) override {
    std::lock_guard<std::mutex> lock(mu);
    const int bpp = pf_.bytesPerPixel();
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (int y = r.tl.y; y < r.br.y; ++y) {
      std::memcpy(At(r.tl.x, y), src, static_cast<size_t>(r.width()) * bpp);
      src += static_cast<size_t>(r.width()) * bpp;
    }
    return 0;
  }
  void copyArea(const rfb::Rect& r, int srcX, int srcY) override {
    std::lock_guard<std::mutex> lock(mu);
    const Bytes before = fb_;
    const int bpp = pf_.bytesPerPixel();
    for (int y = 0; y < r.height(); ++y)
      std::memcpy(At(r.tl.x, r.tl.y + y),
                  before.data() + ((static_cast<size_t>(srcY + y) * w_) + srcX) * bpp,
                  static_cast<size_t>(r.width()) * bpp);
  }
  void updateColourMap(int, int) override {}
  void setViewRect(const vncview::ViewRect&) override {}
  vncview::ViewRect getViewRect() override { return {}; }
  void setParentWindow(void*, uint32_t, vncview::IVncViewDataSink*) override {}
  void getDisplaySize(int* w, int* h) override {
    *w = w_;
    *h = h_;
  }
  bool View(uint32_t* wParam, uint32_t* lParam) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!sizeChanged_) return false;
    sizeChanged_ = false;
    *wParam = (static_cast<uint32_t>(w_) << 16) | static_cast<uint32_t>(h_);
    *lParam = *wParam;
    return true;
  }
  void refresh() override {}
  void setViewExtraFlag(uint8_t) override {}

 private:
  void Resize() { fb_.assign(static_cast<size_t>(w_) * h_ * pf_.bytesPerPixel(), 0); }
  uint8_t* At(int x, int y) { return fb_.data() + (static_cast<size_t>(y) * w_ + x) * pf_.bytesPerPixel(); }

  Callback* cb_;
  rfb::PixelFormat pf_;
  int w_ = 0;
  int h_ = 0;
  bool sizeChanged_ = false;
  int updates_ = 0;
  Bytes fb_;
};
std::mutex RecordingView::mu;
RecordingView* RecordingView::current = nullptr;

vncview::CViewWindow* MakeRecording(uint32_t, void*, vncview::IVncViewDataSink*,
                                    vncview::CViewWindow::Callback* cb) {
  return new RecordingView(cb);
}

size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

struct Owner {
  std::mutex mu;
  std::vector<uint32_t> events;
  std::vector<std::pair<uint32_t, uint64_t>> params;
  static bool Callback(uint32_t, uint32_t wParam, uint64_t lParam, uint64_t event, void* user) {
    auto* self = static_cast<Owner*>(user);
    std::lock_guard<std::mutex> lock(self->mu);
    self->events.push_back(static_cast<uint32_t>(event));
    self->params.emplace_back(wParam, lParam);
    return true;
  }
  bool Has(uint32_t event) {
    std::lock_guard<std::mutex> lock(mu);
    for (uint32_t e : events)
      if (e == event) return true;
    return false;
  }
  std::vector<uint32_t> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
};

class ViewerLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    // The module's start: the decoders, the RFB log channels.
    vncview::ModuleFirstCreate(&factory_);
    vncmp::g_vncmpLog = ModuleLogHandle(&log_, 1);
    vncview::SetViewWindowMaker(&MakeRecording);
    ASSERT_TRUE(server_.Start(kAppId));
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sm_)->Start(&factory_, 0));
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &Owner::Callback);
    notify_.msgId = 207;
    notify_.user = &owner_;
  }
  void TearDown() override {
    if (viewer_) viewer_->NonDelegatingRelease();
    viewer_ = nullptr;
    static_cast<ISessionManager2*>(sm_)->Stop();
    sm_->NonDelegatingRelease();
    server_.Stop();
    vncview::SetViewWindowMaker(nullptr);
    vncmp::g_vncmpLog = ModuleLogHandle();
    vncview::ModuleFrameworkReleased(&factory_);
    if (HasFailure()) {
      std::lock_guard<std::mutex> lock(log_.mu);
      for (const auto& l : log_.lines) printf("LOG %s", l.c_str());
    }
  }
  void Start() {
    HRESULT hr = S_OK;
    auto* obj = vncview::CVncViewMP::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_NE(obj, nullptr);
    obj->NonDelegatingAddRef();
    viewer_ = dynamic_cast<vncview::CVncViewMP*>(obj);
    ASSERT_EQ(S_OK, viewer_->Initialize(static_cast<ISessionManager*>(sm_), &notify_));
    const GUID share = {0xA4A3A2A1, 0xA6A5, 0xA8A7, {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0}};
    VNCViewConfig config;
    config.bSendPointerEvent = 1;
    config.bSendKeyboardEvent = 1;
    ASSERT_EQ(S_OK, viewer_->StartView(share, 0x10, 0x20, 0x3130, kAppId, server_.TcpLink().c_str(), &config));
  }
  bool Shows(const Bytes& expected) {
    if (WaitUntil([&] { return RecordingView::Pixels() == expected; }, kBound)) return true;
    const Bytes got = RecordingView::Pixels();
    size_t diff = 0, first = got.size();
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
      if (got[i] != expected[i]) {
        if (first == got.size()) first = i;
        ++diff;
      }
    ADD_FAILURE() << "view " << got.size() << " bytes, expected " << expected.size() << ", " << diff
                  << " differ from " << first << ", updates " << RecordingView::Updates() << ", events "
                  << owner_.Events().size() << " [" << [&] {
                       std::string t;
                       for (auto e : owner_.Events()) t += std::to_string(e) + " ";
                       return t;
                     }() << "] server updates " << server_.UpdatesSent() << " frames " << server_.FramesSent()
                  << " client messages " << server_.ClientMessages().size() << " version "
                  << server_.ViewerVersion() << " sec " << server_.ViewerSecurityType();
    return false;
  }

  testing_support::CapturingLog log_;
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  ScreenShareServer server_{&factory_};
  CWSessionManager* sm_ = nullptr;
  Owner owner_;
  WBASE_NOTIFY notify_{};
  vncview::CVncViewMP* viewer_ = nullptr;
};

TEST_F(ViewerLoopbackTest, TheViewerDrawsTheSharedDesktopAndFollowsItsChanges) {
  struct Case {
    Format format;
    int32_t encoding;
  };
  const Case cases[] = {{Format::kRgb888, 0}, {Format::kRgb565, 5}, {Format::kBgr233, 16}, {Format::kBgr888, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)) + " encoding " + std::to_string(c.encoding));
    ScreenShareServer::Script s;
    s.format = c.format;
    s.encodings = {c.encoding};
    s.width = 200;
    s.height = 120;
    server_.SetScript(s);
    const size_t logins = server_.Logins().size();
    Start();
    ASSERT_TRUE(server_.WaitForLogins(logins + 1));
    const auto login = server_.Logins().back();
    EXPECT_EQ(login.localUserId, 0x10u);
    EXPECT_EQ(login.remoteUserId, 0x20u);
    EXPECT_EQ(login.shareValue, 0x3130u);
    ASSERT_TRUE(Shows(server_.ExpectedPixels()));
    // The view size went to the owner.
    ASSERT_TRUE(WaitUntil([&] { return owner_.Has(5); }, kBound));
    {
      std::lock_guard<std::mutex> lock(owner_.mu);
      for (size_t i = 0; i < owner_.events.size(); ++i)
        if (owner_.events[i] == 5) EXPECT_EQ(owner_.params[i].first, (200u << 16) | 120u);
    }
    EXPECT_EQ(server_.ViewerVersion(), "RFB 003.008\n");
    EXPECT_EQ(server_.ViewerShared(), 0);
    // An incremental update follows a change.
    ASSERT_TRUE(server_.Change(10, 20, 50, 40, 99));
    ASSERT_TRUE(Shows(server_.ExpectedPixels()));
    ASSERT_TRUE(server_.SendCopyRect(0, 0, 30, 30, 100, 60));
    ASSERT_TRUE(Shows(server_.ExpectedPixels()));
    viewer_->StopView();
    viewer_->NonDelegatingRelease();
    viewer_ = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return server_.OpenSessions() == 0; }, kBound));
    EXPECT_FALSE(owner_.Has(6));
    std::lock_guard<std::mutex> lock(owner_.mu);
    owner_.events.clear();
    owner_.params.clear();
  }
}

TEST_F(ViewerLoopbackTest, TheSharersStopEndsTheViewAndStopViewLeavesNothingBehind) {
  // A first viewer warms the session layer up (its threads and sockets stay
  // for later sessions); what a viewer leaves is counted after it.
  Start();
  ASSERT_TRUE(server_.WaitForUpdateRequests(1));
  viewer_->StopView();
  viewer_->NonDelegatingRelease();
  viewer_ = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return server_.OpenSessions() == 0; }, kBound));
  {
    std::lock_guard<std::mutex> lock(owner_.mu);
    owner_.events.clear();
    owner_.params.clear();
  }
  const size_t threads = CountEntries("/proc/self/task");
  const size_t fds = CountEntries("/proc/self/fd");
  const size_t requests = server_.ClientMessages().size();

  Start();
  ASSERT_TRUE(WaitUntil([&] { return server_.ClientMessages().size() > requests; }, kBound));
  EXPECT_EQ(CountEntries("/proc/self/task"), threads + 1);  // the viewer's own thread
  ASSERT_TRUE(server_.SendStop());
  ASSERT_TRUE(WaitUntil([&] { return owner_.Has(3); }, kBound));
  const auto events = owner_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), 1u);
  EXPECT_FALSE(owner_.Has(6));
  viewer_->StopView();
  viewer_->NonDelegatingRelease();
  viewer_ = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return server_.OpenSessions() == 0; }, kBound));
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }, kBound));
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") <= fds; }, kBound));
}

// A frame that lost a sub-packet is dropped whole: nothing of it is drawn,
// and the frames after it are read as usual.
TEST_F(ViewerLoopbackTest, AFrameMissingASubPacketIsDroppedWhole) {
  ScreenShareServer::Script s;
  s.width = 160;
  s.height = 100;
  server_.SetScript(s);
  server_.SetSubPacketData(4000);
  std::atomic<int> dropped{-1};
  server_.SetFramePlan([&](uint32_t frameNo, int count) {
    std::vector<int> plan;
    for (int i = 0; i < count; ++i)
      if (!(count > 2 && dropped.load() < 0 && i == 1)) plan.push_back(i);
    if (count > 2 && dropped.load() < 0) dropped = static_cast<int>(frameNo);
    return plan;
  });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return dropped.load() >= 0; }, kBound));
  ASSERT_TRUE(server_.WaitForUpdateRequests(1));
  // The whole update was lost: the view is still blank.
  ASSERT_TRUE(server_.SendRect(0, 0, 16, 8, 0));
  ASSERT_TRUE(WaitUntil([&] { return RecordingView::Updates() >= 1; }, kBound));
  Bytes want(static_cast<size_t>(160) * 100 * 4, 0);
  const Bytes all = server_.ExpectedPixels();
  for (int y = 0; y < 8; ++y) std::memcpy(&want[y * 160 * 4], &all[y * 160 * 4], 16 * 4);
  EXPECT_TRUE(Shows(want));
  EXPECT_FALSE(owner_.Has(6));
  server_.SetFramePlan(nullptr);
}

// Bytes that do not fit the protocol make the viewer ask its owner for a
// restart, with the remote user and the configuration it was given.
TEST_F(ViewerLoopbackTest, BadDataAsksForARestart) {
  Start();
  ASSERT_TRUE(server_.WaitForUpdateRequests(1));
  ASSERT_TRUE(server_.SendFrame({200, 0, 0, 0}));  // no such message type
  ASSERT_TRUE(WaitUntil([&] { return owner_.Has(3); }, kBound));
  const auto events = owner_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], 6u);
  std::lock_guard<std::mutex> lock(owner_.mu);
  EXPECT_EQ(owner_.params[events.size() - 2].first, 0x20u);
}

}  // namespace
