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
#include <thread>
#include <vector>

#include "sessionmanager/wsessionmanager.h"
#include "testing/capturinglog.h"
#include "testing/recordingview.h"
#include "servers/screenshare/screenshareserver.h"
#include "wvncmp/vncmplog.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "vncview/viewwindow.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/viewerconnection.h"
#include "wvncmp/vncmodule.h"

namespace {

using testing_support::MakeRecordingView;
using testing_support::RecordingView;
using servers::screenshare::ScreenShareServer;
using testing_support::WaitUntil;
using namespace servers::screenshare;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kAppId = 52;
// The upper limit handed to each wait on another thread's work. It bounds a test that fails, so it
// can be generous.
constexpr auto kBound = std::chrono::milliseconds(20000);

// Returns the number of names in the directory that do not start with a dot, or 0 when it cannot
// be opened. Counting /proc/self/fd includes the descriptor that opendir itself holds, but each
// count has that same extra one, so two counts can still be compared.
size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Collects the viewer's notifications, which may come from another thread. Entry i of events and
// entry i of params belong to the same notification: both are appended under one lock, and both
// have to be cleared together.
struct Owner {
  std::mutex mu;
  std::vector<uint32_t> events;
  std::vector<std::pair<uint32_t, uint64_t>> params;
  // Static because the notify record takes a plain function; the Owner comes back through the user
  // pointer that SetUp put in the record. The message id is not kept.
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
  // Returns a copy, so a caller can walk it without holding the mutex while further notifications
  // arrive.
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
    // The handle points at this fixture's log_, so TearDown has to put an empty one back before
    // log_ is destroyed.
    vncmp::g_vncmpLog = ModuleLogHandle(&log_, 1);
    vncview::SetViewWindowMaker(&MakeRecordingView);
    ASSERT_TRUE(server_.Start(kAppId));
    // A raw pointer whose reference, taken on the next line, is given back in TearDown.
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sm_)->Start(&factory_, 0));
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &Owner::Callback);
    notify_.msgId = 207;
    notify_.user = &owner_;
  }
  void TearDown() override {
    // The viewer goes first, because it was initialised with the session manager and with a notify
    // record that points to owner_. Only then are the session manager and the server stopped.
    if (viewer_) viewer_->NonDelegatingRelease();
    viewer_ = nullptr;
    static_cast<ISessionManager2*>(sm_)->Stop();
    sm_->NonDelegatingRelease();
    server_.Stop();
    vncview::SetViewWindowMaker(nullptr);
    vncmp::g_vncmpLog = ModuleLogHandle();
    vncview::ModuleFrameworkReleased(&factory_);
    // The captured log is printed only for a test that failed, where it helps to see how far the
    // connection got.
    if (HasFailure()) {
      std::lock_guard<std::mutex> lock(log_.mu);
      for (const auto& l : log_.lines) printf("LOG %s", l.c_str());
    }
  }
  // Makes a viewer and starts it against the test server. The fixture holds one reference in
  // viewer_; a test that releases it must also set viewer_ to null, or TearDown would release it a
  // second time.
  void Start() {
    HRESULT hr = S_OK;
    auto* obj = vncview::CVncViewMP::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_NE(obj, nullptr);
    obj->NonDelegatingAddRef();
    viewer_ = dynamic_cast<vncview::CVncViewMP*>(obj);
    ASSERT_EQ(S_OK, viewer_->Initialize(static_cast<ISessionManager*>(sm_), &notify_));
    const GUID share = {0xA4A3A2A1, 0xA6A5, 0xA8A7, {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0}};
    VNCViewConfig config;
    // Both kinds of input are on because ViewInputReachesTheSharerOverTheSession expects pointer
    // and key events to arrive at the server.
    config.bSendPointerEvent = 1;
    config.bSendKeyboardEvent = 1;
    // The three numbers come back elsewhere: the login carries 0x10 as local user, 0x20 as remote
    // user and 0x3130 as share value, and a restart request names 0x20 again.
    ASSERT_EQ(S_OK, viewer_->StartView(share, 0x10, 0x20, 0x3130, kAppId, server_.TcpLink().c_str(), &config));
  }
  // Waits until the view's pixels equal the expected ones. On a timeout it takes one snapshot and
  // reports how it differs, together with what the owner and the server saw, so that a stalled
  // connection can be told from a wrong decode.
  bool Shows(const Bytes& expected) {
    if (WaitUntil([&] { return RecordingView::Pixels() == expected; }, kBound)) return true;
    const Bytes got = RecordingView::Pixels();
    // The value got.size() in first means that no difference was found. Only the common length is
    // compared, so an empty view is reported as 0 bytes with 0 differing, and the two sizes tell
    // the story.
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

  // Members are destroyed in reverse order. The server is built on the factory, so the factory has
  // to be declared before it.
  testing_support::CapturingLog log_;
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::screenshare::ScreenShareServer server_{&factory_};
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
  // Each case pairs a pixel format with one encoding and runs a complete viewer against the same
  // running server.
  const Case cases[] = {{Format::kRgb888, 0}, {Format::kRgb565, 5}, {Format::kBgr233, 16}, {Format::kBgr888, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)) + " encoding " + std::to_string(c.encoding));
    servers::screenshare::ScreenShareServer::Script s;
    s.format = c.format;
    s.encodings = {c.encoding};
    s.width = 200;
    s.height = 120;
    server_.SetScript(s);
    // Counted before the viewer starts, so the wait below needs one new login and is not satisfied
    // by that of an earlier case.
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
      // Locked by hand because events and params are read side by side. Has() and Events() take
      // the same non-recursive mutex and must not be called inside this block.
      std::lock_guard<std::mutex> lock(owner_.mu);
      for (size_t i = 0; i < owner_.events.size(); ++i) {
        if (owner_.events[i] == 5) {
          // Width is in the high half and height in the low half: 200 by 120 gives 0x00C80078.
          EXPECT_EQ(owner_.params[i].first, (200u << 16) | 120u);
        }
      }
    }
    EXPECT_EQ(server_.ViewerVersion(), "RFB 003.008\n");
    EXPECT_EQ(server_.ViewerShared(), 0);
    // An incremental update follows a change.
    ASSERT_TRUE(server_.Change(10, 20, 50, 40, 99));
    // The expected picture is asked for again after each change, because the server's desktop has
    // moved on.
    ASSERT_TRUE(Shows(server_.ExpectedPixels()));
    ASSERT_TRUE(server_.SendCopyRect(0, 0, 30, 30, 100, 60));
    ASSERT_TRUE(Shows(server_.ExpectedPixels()));
    viewer_->StopView();
    viewer_->NonDelegatingRelease();
    viewer_ = nullptr;
    // The next case must not begin while the server still holds this viewer's session.
    ASSERT_TRUE(WaitUntil([&] { return server_.OpenSessions() == 0; }, kBound));
    EXPECT_FALSE(owner_.Has(6));
    std::lock_guard<std::mutex> lock(owner_.mu);
    // Without this, event 5 of this case would satisfy the wait of the next one. The lock is taken
    // after Has(6), which needs the same mutex.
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
  // The server's list still holds the first viewer's messages, so the second viewer is known to be
  // talking only when the list grows past this count.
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
  // Waited for, since threads and descriptors may take a moment to go, and compared with "at
  // most", since the session layer may also hold fewer than before.
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }, kBound));
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") <= fds; }, kBound));
}

// A frame that lost a sub-packet is dropped whole: nothing of it is drawn,
// and the frames after it are read as usual.
TEST_F(ViewerLoopbackTest, AFrameMissingASubPacketIsDroppedWhole) {
  servers::screenshare::ScreenShareServer::Script s;
  s.width = 160;
  s.height = 100;
  server_.SetScript(s);
  // Small sub-packets make the large first update span more than two of them, which the plan below
  // needs.
  server_.SetSubPacketData(4000);
  // Holds -1 until a frame has been damaged, then that frame's number.
  std::atomic<int> dropped{-1};
  // The plan lists the sub-packets to send. The first frame with more than two loses index 1, so a
  // count of 4 gives 0, 2, 3. Shorter frames, and every frame after the damaged one, go out
  // complete.
  server_.SetFramePlan([&](uint32_t frameNo, int count) {
    std::vector<int> plan;
    for (int i = 0; i < count; ++i)
      if (!(count > 2 && dropped.load() < 0 && i == 1)) plan.push_back(i);
    // Set after the loop, because the loop's condition reads it: set earlier, index 1 would be put
    // into the plan after all.
    if (count > 2 && dropped.load() < 0) dropped = static_cast<int>(frameNo);
    return plan;
  });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return dropped.load() >= 0; }, kBound));
  ASSERT_TRUE(server_.WaitForUpdateRequests(1));
  // The whole update was lost: the view is still blank.
  ASSERT_TRUE(server_.SendRect(0, 0, 16, 8, 0));
  ASSERT_TRUE(WaitUntil([&] { return RecordingView::Updates() >= 1; }, kBound));
  // A blank view of 64000 bytes. The loop below copies in just the small rectangle: 64 bytes at
  // the start of each of the first 8 rows, which lie 640 bytes apart.
  Bytes want(static_cast<size_t>(160) * 100 * 4, 0);
  const Bytes all = server_.ExpectedPixels();
  for (int y = 0; y < 8; ++y) std::memcpy(&want[y * 160 * 4], &all[y * 160 * 4], 16 * 4);
  EXPECT_TRUE(Shows(want));
  EXPECT_FALSE(owner_.Has(6));
  // The plan refers to a local of this test, while the server lives on until TearDown.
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
  // The restart request comes directly before the end of the view, so it is the last event but
  // one.
  EXPECT_EQ(events[events.size() - 2], 6u);
  std::lock_guard<std::mutex> lock(owner_.mu);
  EXPECT_EQ(owner_.params[events.size() - 2].first, 0x20u);
}

// The user at the view, on a thread of its own: the viewer's thread writes
// the events into the session, in order.
TEST_F(ViewerLoopbackTest, ViewInputReachesTheSharerOverTheSession) {
  servers::screenshare::ScreenShareServer::Script s;
  s.width = 120;
  s.height = 80;
  server_.SetScript(s);
  Start();
  ASSERT_TRUE(Shows(server_.ExpectedPixels()));
  vncview::CViewWindow::Callback* input = RecordingView::Input();
  ASSERT_NE(input, nullptr);
  std::thread user([&] {
    input->sendPointerEvent(rfb::Point(7, 300), 0x01);  // y beyond the desktop: the last row
    input->sendKeyEvent(0x61, true);
    input->sendPointerEvent(rfb::Point(119, 0), 0x00);
  });
  user.join();
  // Keeps only key (4) and pointer (5) messages, in order of arrival, since update requests arrive
  // among them.
  auto sent = [&] {
    std::vector<Bytes> out;
    for (const auto& m : server_.ClientMessages())
      if (m.type == 4 || m.type == 5) out.push_back(m.bytes);
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return sent().size() == 3; }, kBound)) << sent().size();
  // Coordinates and key codes travel high byte first. The y of 300 lies outside the 80 rows and is
  // sent as 79.
  const std::vector<Bytes> want = {{5, 0x01, 0, 7, 0, 79}, {4, 1, 0, 0, 0, 0, 0, 0x61}, {5, 0x00, 0, 119, 0, 0}};
  EXPECT_EQ(sent(), want);
}

}  // namespace
