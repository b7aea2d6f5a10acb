// Our framing against the test server over a loopback session: the server
// cuts its messages into sub-packets and loses, repeats, reorders or holds
// them back; the processor hands on exactly the whole frames.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "framework/memoryallocator.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "wvncmp/vncmpmsgprocessor.h"

namespace {

using servers::screenshare::ScreenShareServer;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kAppId = 48;
// Upper limit for each single wait, not for the whole test; a wait ends as soon as its condition
// holds.
constexpr auto kBound = std::chrono::seconds(20);

// A viewer's framing over one session, pumped by the test thread.
class FramedViewer : public vncmp::IVncMPMsgReader, public vncmp::IVncMPMsgWriter {
 public:
  // The object passes itself as both reader and writer, so the processor's decoded messages and
  // its outgoing bytes both come back to the methods below. The && means the receive buffer is
  // requested only once the session manager has started.
  FramedViewer(IComponentFactory* factory, IMemoryAllocator* alloc) {
    mgr_ = new CWSessionManager(nullptr, nullptr);
    mgr_->NonDelegatingAddRef();
    ok_ = Mgr()->Start(factory, 0) == S_OK && proc_.AllocRecvBuffer(alloc, this, this, 4194304);
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &FramedViewer::OnNotify);
    notify_.user = this;
  }
  ~FramedViewer() override {
    // The processor is reset while the session manager still exists, because its writes go through
    // SendVncData to that manager.
    proc_.Reset();
    Mgr()->Stop();
    mgr_->NonDelegatingRelease();
  }
  bool ok() const { return ok_; }
  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr_); }
  vncmp::CVncMPMsgProcessor& Proc() { return proc_; }

  bool Open(const std::string& link) {
    id_ = Mgr()->CreateSessionEx(link.c_str(), 0, kAppId, &notify_, 0, 0);
    // The comma operator pumps first and then reads created_, so every poll sees the events that
    // have just arrived. An id of 0 counts as failure and skips the wait.
    return id_ != 0 && WaitUntil([&] { return Pump(), created_; }, kBound);
  }
  void Pump() {
    // Drains the queue until no event is left. Each event is released only after its data has been
    // processed, since e->data is read through the event.
    while (SESSION_EVENT2* e = Mgr()->GetSessionEvent(id_)) {
      if (e->event == SESSION_EVENT_CREATED) created_ = true;
      if (e->event == SESSION_EVENT_DATA && e->data != nullptr) proc_.ProcessMsg(e->data, e->length);
      if (e->event == SESSION_EVENT_SEND_READY) proc_.FlushQueue();
      Mgr()->ReleaseSessionEvent(id_, e);
    }
  }
  // Waits for at least n frames, so surplus frames go unnoticed here; the exact count is checked
  // at the end of the test.
  bool WaitFrames(size_t n) { return WaitUntil([&] { return Pump(), frames.size() >= n; }, kBound); }

  HRESULT OnMsg1310(const GUID&, uint32_t, uint16_t, uint8_t) override { return 0; }
  HRESULT OnMsg1301(const GUID&, uint32_t) override { return 0; }
  HRESULT OnLoginResult(const GUID&, uint32_t, uint32_t, uint16_t result) override {
    loginResults.push_back(result);
    return 0;
  }
  HRESULT OnShareStopped(const GUID&, uint32_t, uint32_t) override {
    ++stops;
    return 0;
  }
  HRESULT OnVncData(const uint8_t* data, uint32_t length) override {
    // Copies the bytes, so the stored frame does not depend on the processor's buffer after the
    // call.
    frames.emplace_back(data, data + length);
    return 0;
  }
  HRESULT OnMsg1305(uint16_t, uint16_t, uint16_t, uint16_t) override { return 0; }
  HRESULT SendVncData(const uint8_t* data, uint32_t length) override {
    return Mgr()->SendData(id_, data, length);
  }

  std::vector<uint16_t> loginResults;
  std::vector<Bytes> frames;
  int stops = 0;

 private:
  // Notifications are ignored because Pump polls for events itself.
  static bool OnNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }
  CWSessionManager* mgr_ = nullptr;
  bool ok_ = false;
  WBASE_NOTIFY notify_{};
  uint16_t id_ = 0;
  bool created_ = false;
  vncmp::CVncMPMsgProcessor proc_;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes CutText(const std::string& s) {
  // An RFB cut-text message: type 3, three padding bytes, then a big-endian 32-bit length. Only
  // the lowest length byte is filled in, so the text may have at most 255 characters.
  Bytes m = {3, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(s.size())};
  m.insert(m.end(), s.begin(), s.end());
  return m;
}

TEST(ScreenShareFraming, WholeFramesOnlyThroughALossyServer) {
  testing_support::TempHome home;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  ScreenShareServer server(&factory);
  ASSERT_TRUE(server.Start(kAppId));
  CMemoryAllocator* alloc = new CMemoryAllocator(nullptr, nullptr);
  alloc->NonDelegatingAddRef();
  alloc->Init(128, 0x21C0000, 2);
  {
    // The inner scope destroys the viewer before the server stops and the allocator is released.
    FramedViewer viewer(&factory, alloc);
    ASSERT_TRUE(viewer.ok());
    ASSERT_TRUE(viewer.Open(server.TcpLink()));
    const GUID share = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    viewer.Proc().SendLogin(share, 7, 8, 9);
    ASSERT_TRUE(viewer.WaitFrames(1));  // the version text
    // The login result must already be recorded when the first frame arrives; this also guards the
    // index below.
    ASSERT_EQ(1u, viewer.loginResults.size());
    EXPECT_EQ(0, viewer.loginResults[0]);
    EXPECT_EQ(Text("RFB 003.008\n"), viewer.frames[0]);
    // Our writes reach the server as its frames, in sub-packets it gathers.
    viewer.Proc().SendVncData(Text("RFB 003.008\n").data(), 12);
    ASSERT_TRUE(viewer.WaitFrames(2));
    // The chosen security type, 1 for none, followed further down by the shared flag, 0. Each
    // write waits for the server's previous answer.
    viewer.Proc().SendVncData(Bytes{1}.data(), 1);
    ASSERT_TRUE(viewer.WaitFrames(3));
    viewer.Proc().SendVncData(Bytes{0}.data(), 1);
    ASSERT_TRUE(viewer.WaitFrames(4));  // ServerInit
    EXPECT_EQ("RFB 003.008\n", server.ViewerVersion());
    EXPECT_EQ(1, server.ViewerSecurityType());
    EXPECT_EQ(0, server.ViewerShared());

    // Frames 4 on: cut texts of 18 bytes in sub-packets of 4 data bytes.
    server.SetSubPacketData(4);
    // Returns the sub-packet indexes to send, in order. Each text below gives 8 + 12 = 20 bytes,
    // hence five sub-packets, 0 to 4.
    server.SetFramePlan([](uint32_t frameNo, int count) -> std::vector<int> {
      switch (frameNo) {
        case 4: return {0, 1, 3, 4};           // one lost: dropped whole
        case 5: return {0, 1, 0, 1, 2, 3, 4};  // started over: taken once
        case 6: return {0, 2, 1, 3, 4};        // reordered: dropped
        case 7: return {1, 2, 3, 4};           // beginning lost: dropped
        case 8: return {0, 1, 2, 3, 4, 0, 1, 2, 3, 4};  // the frame again: taken once
        default: break;
      }
      // Other frames go out whole and in order, such as frame 9, the last text.
      std::vector<int> all;
      for (int i = 0; i < count; ++i) all.push_back(i);
      return all;
    });
    // Position matters: texts[0] travels as frame 4 and texts[5] as frame 9, matching the cases
    // above.
    const char* texts[] = {"lost sub-pkt", "started over", "reordered!!!", "no beginning", "sent twice!!",
                           "last, intact"};
    for (const char* t : texts) ASSERT_TRUE(server.SendCutText(t));
    // Four handshake frames plus the three texts that survive: the second, fifth and sixth.
    ASSERT_TRUE(viewer.WaitFrames(7));
    // Frames held back arrive in order once let go.
    server.SetFramePlan(nullptr);
    server.HoldFrames(true);
    ASSERT_TRUE(server.SendCutText("held one"));
    ASSERT_TRUE(server.SendCutText("held two"));
    server.HoldFrames(false);
    server.ReleaseHeld();
    ASSERT_TRUE(viewer.WaitFrames(9));
    ASSERT_TRUE(server.SendStop());
    ASSERT_TRUE(WaitUntil([&] { return viewer.Pump(), viewer.stops == 1; }, kBound));
    // Checked after the stop message, so a dropped or repeated frame that had slipped through
    // earlier would show up as an extra one.
    ASSERT_EQ(9u, viewer.frames.size());
    EXPECT_EQ(CutText("started over"), viewer.frames[4]);
    EXPECT_EQ(CutText("sent twice!!"), viewer.frames[5]);
    EXPECT_EQ(CutText("last, intact"), viewer.frames[6]);
    EXPECT_EQ(CutText("held one"), viewer.frames[7]);
    EXPECT_EQ(CutText("held two"), viewer.frames[8]);
  }
  server.Stop();
  alloc->NonDelegatingRelease();
}

}  // namespace
