// The media processor over a real framework (real session manager), a
// scripted service-platform connection and the loopback media server:
// grants and sources in either order, the receive path, pause, the data
// sink, listen ports, clearing on connection loss, the test-only entry
// points and a publish -> receive run end to end.
#include "wmultiavmp/multiavmpimpl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/frameworkobject.h"
#include "testing/capturinglog.h"
#include "servers/media/fakeencoders.h"
#include "testing/fakekvp.h"
#include "servers/media/fakemedia.h"
#include "servers/media/mediaserver.h"
#include "testing/temphome.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/mediasession.h"
#include "wmultiavmp/sessionexecutor.h"
#include "wmultiavmp/testhooks.h"

namespace wmultiavmp {
namespace {

using testing_support::FakeKvpConnection;
using servers::media::MediaServer;
using testing_support::WaitUntil;

// A camera as the processor sees it: a video device whose encoded side
// pushes the frames the test gives it to the registered sink.
class FakeVideoSource : public IVideoDevice, public servers::media::FakeVideoEncSource {
 public:
  explicit FakeVideoSource(uint32_t stmId) : servers::media::FakeVideoEncSource(0, 0), stmId_(stmId) {}
  // Casts through IVideoDevice, the same base QueryInterface uses for IID_IUnknown, so both ways
  // give one identity pointer.
  IUnknown* Unknown() { return static_cast<IVideoDevice*>(this); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Only these two ids are answered here; any other goes on to the encoded source, which then
    // decides both the result and what is written to out.
    if (iid == IID_IUnknown || iid == IID_IVideoDevice) {
      *out = static_cast<IVideoDevice*>(this);
      AddRef();
      return S_OK;
    }
    return servers::media::FakeVideoEncSource::QueryInterface(iid, out);
  }
  // One pair of overrides serves both bases, so references taken through either interface land in
  // the same count.
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t GetStmID() override { return stmId_; }
  // The capture side is a stub: there are no devices, device queries fail, and start and stop
  // succeed without doing anything. Frames come only from a test calling Deliver.
  uint32_t GetCapDevicesCount() override { return 0; }
  HRESULT GetCapDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_FAIL; }
  int32_t GetCapDeviceInfo(VideoCapDeviceDesc*, int32_t) override { return 0; }
  HRESULT NotifyCapDeviceChange() override { return S_OK; }
  HRESULT StartCapture(const Video_CapEnc_Param*) override { return S_OK; }
  HRESULT StopCapture() override { return S_OK; }
  HRESULT SetParam(const Video_CapEnc_Param*) override { return S_OK; }
  HRESULT GetParam(Video_CapEnc_Param* p) override { return servers::media::FakeVideoEncSource::GetParam(p); }
  uint32_t GetVideoInputCount() override { return 0; }
  HRESULT GetVideoInputInfo(uint32_t, wchar_t*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Enable(bool) override { return S_OK; }

 private:
  uint32_t stmId_;
};

// A remote-video render manager that keeps what it is given to play.
class FakeRenderManager : public IVideoRenderManager {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IVideoRenderManager) {
      *out = static_cast<IVideoRenderManager*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counts but does not delete at zero, because the object is a member of the fixture and not on
  // the heap.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Render id 5 gives stream id 105, while 0 stays 0, so a missing render window does not turn
  // into a usable stream id.
  uint32_t GetRenderStreamID(uint32_t renderId) override { return renderId ? renderId + 100 : 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t) override {
    std::lock_guard<std::mutex> g(mu);
    // Copies the bytes, as the caller's buffer need not outlive the call. The lock is needed
    // because a test polls FrameCount while frames may be arriving.
    frames.emplace_back(renderId, std::vector<uint8_t>(frame, frame + length));
    return S_OK;
  }
  HRESULT GetRenderWinPos(uint32_t, RenderRect* rect) override {
    // The rectangle is cleared even though the call fails, so the caller does not read
    // uninitialised values.
    if (rect) *rect = RenderRect();
    return E_FAIL;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
  std::atomic<uint32_t> refs{0};
  // Guards frames; code that reads the vector directly instead of through FrameCount has to take
  // it too.
  std::mutex mu;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
};

// Records the source user id of each delivery and ignores the payload, which is enough to tell
// whose media passed through. The lock lets a test poll Saw while data is still being delivered.
class CountingSink : public IMediaDataSink {
 public:
  void OnMediaData(uint8_t, uint8_t, const uint8_t*, uint32_t, uint64_t srcUserId, void*) override {
    std::lock_guard<std::mutex> g(mu);
    users.push_back(srcUserId);
  }
  bool Saw(uint64_t user) {
    std::lock_guard<std::mutex> g(mu);
    for (uint64_t u : users)
      if (u == user) return true;
    return false;
  }
  std::mutex mu;
  std::vector<uint64_t> users;
};

// Widens each char by itself without decoding, so the result is right only for ASCII text such as
// a plain temporary path.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A UDP socket bound to the port on any address; -1 when the port is taken.
int BindUdp(uint16_t port) {
  // SO_REUSEADDR is not set, so bind refuses a port that another socket holds, which is what makes
  // this usable as a probe. A failed socket call also ends in -1, since bind then rejects the bad
  // descriptor. The caller owns a returned descriptor and must close it.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Adds up the sessions on executor threads 1 and 2. A thread that does not exist counts as zero,
// so the sum is also 0 when no executor is running. Tests poll it, because sessions may end some
// time after the call that closes them.
uint32_t ExecutorSessions() {
  auto& center = CSessionExecutorCenter::GetInstance();
  uint32_t n = 0;
  for (uint32_t i = 1; i <= 2; ++i)
    if (center.GetThread(i)) n += center.GetThread(i)->SessionCount();
  return n;
}

// Gives each test a framework, a captured log and a fake connection. A test calls StartServer if
// media must flow, then Create, then fires platform events on conn_. The processor reaches the
// test twice: avmp_ is the public interface and owns the reference, impl_ shows the internal
// counters.
class MultiAVMPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because it fills factory_, which both the media server and the processor are
    // built from.
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
    // The log handle is global to the process, so the old value is kept and put back in TearDown
    // before log_ is destroyed.
    savedLog_ = g_avNetLog;
    g_avNetLog.mgr = &log_;
    g_avNetLog.id = 1;
    // Logged in is the default, so Create opens the listen ports at once. A test that needs them
    // closed has to change the status before it calls Create.
    conn_.SetStatus(nerova::kKvpStatusLoggedIn);
  }
  void TearDown() override {
    // The order matters: the processor goes first, while the server, log, executors and framework
    // it uses still exist, and the framework goes last. Destroy does nothing if the test has
    // already called it.
    Destroy();
    if (server_) server_->Stop();
    server_.reset();
    g_avNetLog = savedLog_;
    // The switch outlives the processor, so it is turned off here to keep one test from opening
    // the entry points for the next.
    EnableMediaTestHooks(false);
    // The executors hold the session manager that goes with the framework.
    CSessionExecutorCenter::GetInstance().Uninitialize();
    EXPECT_EQ(S_OK, ReleaseFrameWork());
  }

  void StartServer() {
    server_ = std::make_unique<servers::media::MediaServer>(factory_);
    // A failed ASSERT in a helper leaves only the helper, not the test that called it; the test
    // goes on with the failure recorded.
    ASSERT_TRUE(server_->Start());
    // From here on the fake platform hands out this server's address, so grants lead the sessions
    // to the loopback server.
    conn_.SetServerAddr(server_->AddrLink());
    conn_.SetDestAppId(server_->AppId());
  }

  // Creates the processor; Initialize with the fake connection when asked.
  void Create(bool initialize = true, IVideoRenderManager* render = nullptr) {
    HRESULT hr = E_FAIL;
    FRAMEWORKSDK::INonDelegatingUnknown* nd = CMultiAVMPImpl::CreateInstance(nullptr, factory_, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, nd);
    void* out = nullptr;
    // The reference taken here is the one Destroy releases.
    ASSERT_EQ(S_OK, nd->NonDelegatingQueryInterface(IID_IMultiAVMP, &out));
    avmp_ = static_cast<IMultiAVMP*>(out);
    // A second view of the same object without a reference of its own, valid only as long as avmp_
    // is.
    impl_ = static_cast<CMultiAVMPImpl*>(nd);
    if (initialize) {
      ASSERT_EQ(S_OK, avmp_->Initialize(&conn_, nullptr, render, nullptr, nullptr));
    }
  }
  // Clearing both pointers makes a second call harmless. Tests with a local source or sink call
  // this before they return, because locals are gone by the time TearDown runs.
  void Destroy() {
    if (avmp_) avmp_->Release();
    avmp_ = nullptr;
    impl_ = nullptr;
  }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  FakeRenderManager render_;
  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  FakeKvpConnection conn_;
  std::unique_ptr<servers::media::MediaServer> server_;
  IMultiAVMP* avmp_ = nullptr;
  CMultiAVMPImpl* impl_ = nullptr;
};

TEST_F(MultiAVMPTest, QueryAnswersOnlyTheProcessorInterface) {
  Create(false);
  void* out = nullptr;
  EXPECT_EQ(S_OK, avmp_->QueryInterface(IID_IMultiAVMP, &out));
  // The successful query added a reference; without this Release, the one in Destroy would not be
  // the last.
  static_cast<IMultiAVMP*>(out)->Release();
  EXPECT_EQ(E_NOINTERFACE, avmp_->QueryInterface(nerova::IID_IKvpConnection, &out));
  EXPECT_EQ(E_POINTER, avmp_->QueryInterface(IID_IMultiAVMP, nullptr));
  // A null connection is refused before anything is registered, which the listener count of 0
  // confirms.
  EXPECT_EQ(E_POINTER, avmp_->Initialize(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, conn_.ListenerCount());
}

TEST_F(MultiAVMPTest, InitializeRegistersAndDestroyUnregisters) {
  Create();
  EXPECT_EQ(1u, conn_.ListenerCount());
  EXPECT_NE(nullptr, conn_.AvListener());
  EXPECT_NE(0u, impl_->GetAudioListenId());  // status was "logged in"
  EXPECT_NE(0u, impl_->GetVideoListenId());
  // Initialize works once per processor; a second call fails even with the same connection.
  EXPECT_EQ(E_FAIL, avmp_->Initialize(&conn_, nullptr, nullptr, nullptr, nullptr));
  // The fake returns the listeners' answers as a list, so a single 1 shows that exactly one
  // listener was asked and that it replied 1.
  EXPECT_EQ(std::vector<int32_t>{1}, conn_.FireReconnectStart());
  Destroy();
  EXPECT_EQ(0u, conn_.ListenerCount());
  EXPECT_EQ(nullptr, conn_.AvListener());
  // The processor has given back its references on the connection, not just its listener entries.
  EXPECT_EQ(0u, conn_.RefCount());
}

TEST_F(MultiAVMPTest, ListensOpenOnlyOnceConnected) {
  // Must precede Create, since the fixture's logged-in status would open the ports during
  // Initialize.
  conn_.SetStatus(nerova::kKvpStatusUnconnected);
  Create();
  EXPECT_EQ(0u, impl_->GetAudioListenId());
  conn_.FireLoginResult(1);  // failed login: nothing
  EXPECT_EQ(0u, impl_->GetAudioListenId());
  conn_.FireLoginResult(0);
  // Kept so that the later checks can tell an untouched listen from one that was closed and opened
  // again under another id.
  const uint32_t audio = impl_->GetAudioListenId();
  EXPECT_NE(0u, audio);
  EXPECT_NE(0u, impl_->GetVideoListenId());
  conn_.FireJoinGroupResult(0);  // already open: kept
  EXPECT_EQ(audio, impl_->GetAudioListenId());
  // Reconnect and group events leave the media resources alone.
  conn_.FireReconnectFailed(nerova::kKvpCodeNetwork, "other-device");
  conn_.FireReconnectSucess();
  conn_.FireGroupUserJoined("2000");
  conn_.FireGroupUserLeaved("2000");
  conn_.FireGroupMediaList({"2000"}, {nerova::KvpMediaItem{"2000", 2, "1"}}, true);
  EXPECT_EQ(audio, impl_->GetAudioListenId());
  conn_.FireLeaveGroupResult(1);  // failed leave: nothing
  EXPECT_EQ(audio, impl_->GetAudioListenId());
  conn_.FireLeaveGroupResult(0);
  EXPECT_EQ(0u, impl_->GetAudioListenId());
  EXPECT_EQ(0u, impl_->GetVideoListenId());
}

TEST_F(MultiAVMPTest, PortSearchSkipsTakenPorts) {
  conn_.SetStatus(nerova::kKvpStatusUnconnected);
  Create();
  // Hold 10000 and 10001 (or find them held by someone else already).
  const int a = BindUdp(10000);
  const int b = BindUdp(10001);
  // Either bind above may have failed because another program holds the port. What counts is that
  // the port is taken now, so each one is probed again and the probe must fail.
  for (uint16_t port : {10000, 10001}) {
    const int probe = BindUdp(port);
    if (probe >= 0) close(probe);
    ASSERT_LT(probe, 0) << port;
  }
  // The first two free ports from 10002 are where the listens must go. Other
  // test programs running at the same time open listens in this range, so a
  // port seen free may be taken before the search reaches it: the search is
  // repeated until one attempt runs without such interference.
  bool placed = false;
  for (int attempt = 0; attempt < 25 && !placed; ++attempt) {
    // Collects the two lowest free ports in ascending order. If 10002 is taken and the next two
    // are free, the list is 10003 and 10004.
    std::vector<uint16_t> expected;
    for (uint16_t p = 10002; p < 10100 && expected.size() < 2; ++p) {
      const int fd = BindUdp(p);
      if (fd >= 0) {
        close(fd);
        expected.push_back(p);
      }
    }
    ASSERT_EQ(2u, expected.size());
    conn_.FireLoginResult(0);
    EXPECT_NE(0u, impl_->GetAudioListenId());
    EXPECT_NE(0u, impl_->GetVideoListenId());
    EXPECT_NE(impl_->GetAudioListenId(), impl_->GetVideoListenId());
    // If the listens went to the expected ports, both binds fail and give -1. A bind that succeeds
    // means a listen ended up elsewhere, and the attempt is repeated.
    const int c = BindUdp(expected[0]);
    const int d = BindUdp(expected[1]);
    placed = c < 0 && d < 0;
    for (int fd : {c, d})
      if (fd >= 0) close(fd);
    // Runs after a missed attempt as well, so that the next login starts a new search instead of
    // keeping the open ports.
    conn_.FireLogouted(0);  // closes both
    // The freed ports may be taken by others at once, so the close is
    // checked through the listen ids, not by binding.
    EXPECT_EQ(0u, impl_->GetAudioListenId());
    EXPECT_EQ(0u, impl_->GetVideoListenId());
  }
  EXPECT_TRUE(placed);
  for (int fd : {a, b})
    if (fd >= 0) close(fd);
}

TEST_F(MultiAVMPTest, ReuseUdpPortOffGivesListenIdZero) {
  Create();
  ASSERT_NE(0u, impl_->GetAudioListenId());
  // Media type 1 maps to the audio listen and 2 to the video listen; type 0 has none and gives 0
  // even with port reuse on.
  EXPECT_EQ(impl_->GetAudioListenId(), impl_->ListenIdFor(1));
  EXPECT_EQ(impl_->GetVideoListenId(), impl_->ListenIdFor(2));
  EXPECT_EQ(0u, impl_->ListenIdFor(0));
  EXPECT_EQ(S_OK, avmp_->EnableReuseUdpPort(false));
  for (uint8_t t : {0, 1, 2}) EXPECT_EQ(0u, impl_->ListenIdFor(t));
}

TEST_F(MultiAVMPTest, SourceArgumentsAndDuplicates) {
  Create();
  FakeVideoSource cam(11);
  EXPECT_EQ(E_POINTER, avmp_->AddSource(2, "1", nullptr));
  // Media type 3 is refused, and the failed call leaves no sender behind.
  EXPECT_EQ(E_FAIL, avmp_->AddSource(3, "1", cam.Unknown()));
  EXPECT_EQ(0u, impl_->SenderCount());
  EXPECT_EQ(S_OK, avmp_->AddSource(2, "1", cam.Unknown()));
  // Adding the same type and id again reports success but keeps the one sender; the only trace is
  // a log line.
  EXPECT_EQ(S_OK, avmp_->AddSource(2, "1", cam.Unknown()));
  EXPECT_EQ(1u, impl_->SenderCount());
  EXPECT_TRUE(log_.Count("has been added") == 1);
  EXPECT_EQ(S_OK, avmp_->EnableSend(2, "1", false));
  // Senders are found by type and id together, so type 1 with id 1 is unknown although type 2 with
  // id 1 exists.
  EXPECT_EQ(E_FAIL, avmp_->EnableSend(1, "1", false));
  EXPECT_EQ(S_OK, avmp_->EnableWinSizeAdaptive(2, "1", true));
  EXPECT_EQ(E_FAIL, avmp_->EnableWinSizeAdaptive(2, "2", true));
  VideoMaxParam p;
  EXPECT_EQ(E_POINTER, avmp_->SetVideoSourceMaxParam("1", nullptr));
  EXPECT_EQ(S_OK, avmp_->SetVideoSourceMaxParam("1", &p));
  EXPECT_EQ(E_FAIL, avmp_->SetVideoSourceMaxParam("9", &p));
  EXPECT_EQ(S_OK, avmp_->RemoveSource(2, "1"));
  // Removing a source that is already gone counts as success.
  EXPECT_EQ(S_OK, avmp_->RemoveSource(2, "1"));
  EXPECT_EQ(0u, impl_->SenderCount());
  EXPECT_EQ(1u, cam.Refs());  // only the test's own reference is left
  Destroy();  // before the local sources go
}

TEST_F(MultiAVMPTest, ReceiverArgumentsDuplicatesAndScreenShareLog) {
  Create(true, &render_);
  EXPECT_EQ(S_OK, avmp_->StartRecvMedia("2000", 2, "1", 5));
  // Unlike AddSource, a second start for the same user, type and id is an error.
  EXPECT_EQ(E_FAIL, avmp_->StartRecvMedia("2000", 2, "1", 5));
  EXPECT_EQ(E_FAIL, avmp_->StartRecvMedia("2000", 3, "1", 5));
  EXPECT_EQ(1u, impl_->ReceiverCount());
  ASSERT_EQ(1u, conn_.RecvRequests().size());
  const auto req = conn_.RecvRequests()[0];
  EXPECT_EQ(2, req.mediaType);
  EXPECT_EQ("1", req.mediaId);
  EXPECT_EQ("2000", req.srcUserId);
  // The user id the fake connection has by default, as this test sets none.
  EXPECT_EQ("1000", req.userId);
  EXPECT_TRUE(req.recv);
  EXPECT_EQ(0, log_.Count("Get Stm Fail"));

  // Type 0 ends up with stream id 0. That is logged as a failure, yet the call succeeds and the
  // receiver is kept, so the count goes to 2.
  EXPECT_EQ(S_OK, avmp_->StartRecvMedia("2000", 0, "1", 5));
  EXPECT_EQ(1, log_.Count("MediaType = VNC, dwStmID = 0"));
  EXPECT_EQ(1, log_.Count("Get Stm Fail"));
  EXPECT_EQ(2u, impl_->ReceiverCount());

  EXPECT_EQ(S_OK, avmp_->StopRecvMedia("2000", 2, "1"));
  // The repeated stop succeeds but sends nothing, which is why there are three requests below and
  // not four.
  EXPECT_EQ(S_OK, avmp_->StopRecvMedia("2000", 2, "1"));
  EXPECT_EQ(1u, impl_->ReceiverCount());
  const auto reqs = conn_.RecvRequests();
  ASSERT_EQ(3u, reqs.size());  // start, start, stop
  EXPECT_FALSE(reqs[2].recv);
  // A reply for a stream that is gone is ignored.
  conn_.FireRecvRep(0, "2000", 2, "1", 55, 7, true);
}

TEST_F(MultiAVMPTest, PauseTellsThePlatformOnlyOnChange) {
  Create(true, &render_);
  ASSERT_EQ(S_OK, avmp_->StartRecvMedia("2000", 2, "1", 5));
  EXPECT_EQ(S_OK, avmp_->PauseRecvMedia("2000", 2, "1", true));
  // Pausing a paused receiver succeeds without a message, so one request stands after two calls.
  EXPECT_EQ(S_OK, avmp_->PauseRecvMedia("2000", 2, "1", true));
  ASSERT_EQ(1u, conn_.PauseRequests().size());
  EXPECT_TRUE(conn_.PauseRequests()[0].pause);
  EXPECT_EQ(S_OK, avmp_->PauseRecvMedia("2000", 2, "1", false));
  ASSERT_EQ(2u, conn_.PauseRequests().size());
  EXPECT_FALSE(conn_.PauseRequests()[1].pause);
  EXPECT_EQ(S_OK, avmp_->PauseRecvMedia("3000", 2, "1", true));  // unknown: nothing
  EXPECT_EQ(2u, conn_.PauseRequests().size());
  conn_.FirePauseRecvRep(0, "2000", 2, "1", false);
}

TEST_F(MultiAVMPTest, TestEntryPointsNeedHooks) {
  Create(true, &render_);
  ASSERT_EQ(S_OK, avmp_->StartRecvMedia("2000", 2, "1", 5));
  const uint8_t data[16] = {};
  // The standard COM access-denied code, cast because the literal does not fit a signed 32-bit
  // HRESULT.
  const HRESULT denied = static_cast<HRESULT>(0x80070005);
  EXPECT_EQ(denied, avmp_->SimulationLogin("2000", 2, "1"));
  EXPECT_EQ(denied, avmp_->WriteMediaSample("2000", 2, "1", data, sizeof(data)));
  EnableMediaTestHooks(true);
  // With the hooks on, the receiver must still exist: user 2001 was never started, so the result
  // changes from denied to plain failure.
  EXPECT_EQ(E_FAIL, avmp_->SimulationLogin("2001", 2, "1"));
  EXPECT_EQ(1, log_.Count("SimulationLogin FindReceiver(2001,2,1) Fail"));
  EXPECT_EQ(E_FAIL, avmp_->WriteMediaSample("2001", 2, "1", data, sizeof(data)));
  EXPECT_EQ(S_OK, avmp_->SimulationLogin("2000", 2, "1"));
  // The receiver is known here, so it is the null, empty sample that is refused.
  EXPECT_EQ(E_FAIL, avmp_->WriteMediaSample("2000", 2, "1", nullptr, 0));
}

TEST_F(MultiAVMPTest, GrantAfterAndBeforeAddSourceStartsTheSession) {
  StartServer();
  Create();
  FakeVideoSource cam1(11), cam2(12);
  // Source first: a sender without a session until the grant comes.
  ASSERT_EQ(S_OK, avmp_->AddSource(2, "1", cam1.Unknown()));
  EXPECT_EQ(0u, server_->LoginCount());
  conn_.FireSendEnable(2, "1", 55, 7, true);
  EXPECT_TRUE(server_->WaitForPublishers("55", 1));
  ASSERT_EQ(1u, conn_.SendEnableAnswers().size());
  EXPECT_TRUE(conn_.SendEnableAnswers()[0].send);
  // Grant first: AddSource uses it.
  conn_.FireSendEnable(2, "2", 56, 8, true);
  EXPECT_TRUE(impl_->HasGrant(2, "2"));
  // The grant for id 2 has no sender yet, so it opens nothing and leaves the first session alone.
  EXPECT_EQ(1u, server_->Publishers("55"));
  ASSERT_EQ(S_OK, avmp_->AddSource(2, "2", cam2.Unknown()));
  EXPECT_TRUE(server_->WaitForPublishers("56", 1));
  bool found = false;
  // Each login with key 56 overwrites the flag, so the last one decides. The grant's 56 and 8 must
  // arrive at the server as channel id and check code.
  for (const auto& l : server_->Logins())
    if (l.key == "56") found = l.channelId == 56 && l.checkCode == 8;
  EXPECT_TRUE(found);
  // A grant for a stream without sender is stored and logged.
  conn_.FireSendEnable(1, "9", 60, 1, true);
  EXPECT_EQ(1, log_.Count("ERROR: mediasender has been removed, bMediaType 1, strMediaId 9"));
  Destroy();  // before the local sources go
}

TEST_F(MultiAVMPTest, SendFlagClearStopsTheSenderAndDropsTheGrant) {
  StartServer();
  Create();
  FakeVideoSource cam(11);
  ASSERT_EQ(S_OK, avmp_->AddSource(2, "1", cam.Unknown()));
  conn_.FireSendEnable(2, "1", 55, 7, true);
  ASSERT_TRUE(server_->WaitForPublishers("55", 1));
  conn_.FireSendEnable(2, "1", 55, 7, false);
  // Checked without waiting, because the grant is dropped within the event call; the server sees
  // the session end later and has to be polled.
  EXPECT_FALSE(impl_->HasGrant(2, "1"));
  // The sender itself stays, so a later grant can start it without another AddSource.
  EXPECT_EQ(1u, impl_->SenderCount());
  EXPECT_TRUE(server_->WaitForPublishers("55", 0));
  ASSERT_EQ(2u, conn_.SendEnableAnswers().size());
  EXPECT_FALSE(conn_.SendEnableAnswers()[1].send);
  // A new grant starts it again.
  conn_.FireSendEnable(2, "1", 55, 7, true);
  EXPECT_TRUE(server_->WaitForPublishers("55", 1));
  Destroy();  // before the local sources go
}

TEST_F(MultiAVMPTest, PlatformModeUsesStreamIdTokenAndLoginText) {
  StartServer();
  // Set before any stream starts; with this server type a session logs in with a stream id and
  // token instead of a channel number and check code.
  conn_.SetServerType(nerova::KVP_SERVER_CP);
  conn_.SetStatus(nerova::kKvpStatusGroupJoined);
  // The three values make up the login text: app A, group g and user 1000 give {A;g};1000.
  conn_.SetAppId("A");
  conn_.SetGroupId("g");
  conn_.SetUserId("1000");
  Create(true, &render_);
  FakeVideoSource cam(11);
  ASSERT_EQ(S_OK, avmp_->AddSource(2, "1", cam.Unknown()));
  conn_.FireMediaSendReq(2, "1", true, server_->AddrLink().c_str(), "stream-1", "tok");
  ASSERT_TRUE(server_->WaitForPublishers("stream-1", 1));
  const auto logins = server_->Logins();
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ("stream-1", logins[0].text1);
  EXPECT_EQ("tok", logins[0].text2);
  EXPECT_EQ("{A;g};1000", logins[0].text3);
  // The receive side in stream form: subscribe token and the same login text.
  ASSERT_EQ(S_OK, avmp_->StartRecvMedia("2000", 2, "1", 5));
  conn_.FireRecvOperateRep(0, "2000", 2, "1", true, server_->AddrLink().c_str(), "stream-1", "sub");
  ASSERT_TRUE(server_->WaitForSubscribers("stream-1", 1));
  // Publisher logins are in the same list, so only those from the receiving side are looked at.
  bool subscribed = false;
  for (const auto& l : server_->Logins())
    if (l.side == servers::media::MediaServer::Side::kRecv) subscribed = l.text2 == "sub" && l.text3 == "{A;g};1000";
  EXPECT_TRUE(subscribed);
  conn_.FireMediaSendReq(2, "1", false, server_->AddrLink().c_str(), "stream-1", "tok");
  // A send request with the flag false acts like a cleared grant: the grant and the session go,
  // the sender remains.
  EXPECT_FALSE(impl_->HasGrant(2, "1"));
  EXPECT_TRUE(server_->WaitForPublishers("stream-1", 0));
  EXPECT_EQ(1u, impl_->SenderCount());
  Destroy();  // before the local sources go
}

TEST_F(MultiAVMPTest, ConnectionLossClearsEverythingAndAddSourceWorksAgain) {
  StartServer();
  Create(true, &render_);
  FakeVideoSource cam(11);
  CountingSink sink;
  ASSERT_EQ(S_OK, avmp_->SetDataSink("0", nullptr, 0, "", &sink));
  ASSERT_EQ(S_OK, avmp_->AddSource(2, "1", cam.Unknown()));
  conn_.FireSendEnable(2, "1", 55, 7, true);
  ASSERT_TRUE(server_->WaitForPublishers("55", 1));
  ASSERT_EQ(S_OK, avmp_->StartRecvMedia("2000", 2, "1", 5));
  // The counts below are read straight after this call, so senders, receivers, grants and listens
  // must be cleared before it returns.
  conn_.FireLogouted(nerova::kKvpCodeForcedLogout);
  EXPECT_EQ(0u, impl_->SenderCount());
  EXPECT_EQ(0u, impl_->ReceiverCount());
  EXPECT_EQ(0u, impl_->GrantCount());
  EXPECT_EQ(0u, impl_->GetAudioListenId());
  EXPECT_EQ(1u, cam.Refs());  // only the test's own reference is left
  // The server's view and the executors' view of a closed session are updated separately, so each
  // gets its own wait.
  EXPECT_TRUE(server_->WaitForOpenSessions(0));
  EXPECT_TRUE(WaitUntil([] { return ExecutorSessions() == 0; }));
  // Back again: sources and grants have to come anew.
  conn_.FireLoginResult(0);
  EXPECT_NE(0u, impl_->GetAudioListenId());
  ASSERT_EQ(S_OK, avmp_->AddSource(2, "1", cam.Unknown()));
  EXPECT_EQ(1u, impl_->SenderCount());
  conn_.FireSendEnable(2, "1", 55, 7, true);
  EXPECT_TRUE(server_->WaitForPublishers("55", 1));
  Destroy();  // before the local sources go
}

TEST_F(MultiAVMPTest, QosStateNeedsAnOutRecordAndIsZeroWithoutClients) {
  Create();
  EXPECT_EQ(E_POINTER, avmp_->GetQosState(nullptr));
  MultiavQosState s;
  // Starts from non-zero values so that the zeros below prove the call wrote the record.
  s.nUpMaxLostRate = 9;
  s.nDownAvgLostRate = 9;
  EXPECT_EQ(S_OK, avmp_->GetQosState(&s));
  EXPECT_EQ(0, s.nUpMaxLostRate);
  EXPECT_EQ(0, s.nDownAvgLostRate);
}

TEST_F(MultiAVMPTest, TickReRequestsAFailedReceiverOnlyWhenReady) {
  Create(true, &render_);
  ASSERT_EQ(S_OK, avmp_->StartRecvMedia("2000", 2, "1", 5));
  // A non-zero first argument is a refusal. The receiver stays in the list as failed, which makes
  // it a candidate for the retry on the next tick.
  conn_.FireRecvRep(1, "2000", 2, "1", 55, 7, true);  // refused: connect failed
  conn_.SetStatus(nerova::kKvpStatusConnecting);
  // The failed receiver is due, but the connection is not ready, so no request goes out and the
  // count stays at 1.
  conn_.Tick();
  EXPECT_EQ(1u, conn_.RecvRequests().size());
  conn_.SetStatus(nerova::kKvpStatusLoggedIn);
  conn_.Tick();
  ASSERT_EQ(2u, conn_.RecvRequests().size());
  EXPECT_TRUE(conn_.RecvRequests()[1].recv);
  EXPECT_EQ(1, log_.Count("start to reconnect receiver: srcuserid:2000, meidatype:2, mediaid:1"));
  conn_.Tick();  // connecting again: no second request
  EXPECT_EQ(2u, conn_.RecvRequests().size());
  // A reply with the receive flag clear stops the retries.
  conn_.FireRecvRep(0, "2000", 2, "1", 55, 7, false);
  conn_.Tick();
  EXPECT_EQ(2u, conn_.RecvRequests().size());
}

TEST_F(MultiAVMPTest, ModuleSetUpAndUnload) {
  Create();  // the executors run
  Destroy();
  const ModuleLogHandle capture = g_avNetLog;
  // Puts the capturing handle aside so that ModuleFirstCreate finds an empty one to fill; it is
  // restored at the end of the test.
  g_avNetLog = ModuleLogHandle();
  ModuleFirstCreate(factory_);
  EXPECT_NE(0u, g_avNetLog.id);
  const uint64_t id = g_avNetLog.id;
  ModuleFirstCreate(factory_);  // once only
  EXPECT_EQ(id, g_avNetLog.id);
  // With false the answer is no and nothing is touched: the log id stays and the executors, which
  // outlived the processor, keep running. With true both are taken down.
  EXPECT_FALSE(ModuleCanUnload(false));
  EXPECT_EQ(id, g_avNetLog.id);
  EXPECT_TRUE(CSessionExecutorCenter::GetInstance().IsInitialized());
  EXPECT_TRUE(ModuleCanUnload(true));
  EXPECT_EQ(0u, g_avNetLog.id);
  EXPECT_FALSE(CSessionExecutorCenter::GetInstance().IsInitialized());
  // TearDown will uninitialise the executors once more, so that call has to tolerate executors
  // that are already stopped.
  g_avNetLog = capture;
}

// Publish a camera and receive it back through the media server: frames
// arrive at the render manager, and the processor-wide sink set before the
// sessions existed sees both sides.
TEST_F(MultiAVMPTest, PublishAndReceiveEndToEnd) {
  StartServer();
  Create(true, &render_);
  CountingSink sink;
  ASSERT_EQ(S_OK, avmp_->SetDataSink("0", nullptr, 0, "", &sink));
  FakeVideoSource cam(11);
  ASSERT_EQ(S_OK, avmp_->AddSource(2, "1", cam.Unknown()));
  conn_.FireSendEnable(2, "1", 55, 7, true);
  ASSERT_TRUE(server_->WaitForPublishers("55", 1));

  ASSERT_EQ(S_OK, avmp_->StartRecvMedia("2000", 2, "1", 5));
  // The receiver gets the channel the camera publishes on, 55, so the server passes the camera's
  // own frames back.
  conn_.FireRecvRep(0, "2000", 2, "1", 55, 7, true);
  ASSERT_TRUE(server_->WaitForSubscribers("55", 1));

  auto source = servers::media::FakeMediaFrameSource::Video(320, 240, 40, 10, 600);
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Each poll sends one more frame, so the stream keeps flowing until three have been
        // rendered or 20 seconds are over. LastWasKeyFrame refers to the frame Next has just
        // returned, so the order of the two calls matters.
        const auto& frame = source.Next();
        cam.Deliver(frame, source.LastWasKeyFrame());
        usleep(10000);  // paces the fake camera, not a wait for the outcome
        return render_.FrameCount() >= 3;
      },
      std::chrono::milliseconds(20000)));
  {
    // Frames may still be arriving, so the vector is read under its lock. The id is the render id
    // 5 given to StartRecvMedia, not the stream id 105 derived from it.
    std::lock_guard<std::mutex> g(render_.mu);
    ASSERT_FALSE(render_.frames.empty());
    EXPECT_EQ(5u, render_.frames[0].first);
  }
  EXPECT_TRUE(sink.Saw(1000));  // the sender's frames (own user)
  // Polled, because a rendered frame does not prove that the sink has been called for the
  // receiving side yet.
  EXPECT_TRUE(WaitUntil([&] { return sink.Saw(2000); }));  // the receiver's

  // Called while cam and sink still exist; the checks after it show that sessions, source
  // references and connection listeners have all been given back.
  Destroy();
  EXPECT_TRUE(server_->WaitForOpenSessions(0));
  EXPECT_TRUE(WaitUntil([] { return ExecutorSessions() == 0; }));
  EXPECT_EQ(1u, cam.Refs());  // only the test's own reference is left
  EXPECT_EQ(0u, conn_.RefCount());
  EXPECT_EQ(0u, conn_.ListenerCount());
}

}  // namespace
}  // namespace wmultiavmp
