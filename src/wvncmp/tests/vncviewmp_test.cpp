// The viewer component and its render manager, driven with a scripted session
// manager and a stand-in RFB connection that records what the viewer asks of
// it. Packets are written by hand in the screen-share message layout.
#include "wvncmp/cvncviewmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/memoryallocator.h"
#include "platform/mainloop.h"
#include "rdr/exception.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/inertsessionmanager.h"
#include "vnchost/vncdatasink.h"
#include "wvncmp/viewerconnection.h"
#include "wvncmp/vncrendermanager.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vncview::CVncViewMP;

// The limit of a wait in milliseconds; a wait ends as soon as its condition holds.
constexpr uint32_t kWait = 10000;

// Takes the mutex itself and runs the predicate with it held. The predicate may therefore read the
// guarded fields directly, but must not call helpers such as Has(), Kinds() or SentCount(), which
// lock the same non-recursive mutex. Returns false if the condition still does not hold when the
// time is up.
template <typename Pred>
bool WaitFor(std::mutex& mu, std::condition_variable& cv, Pred pred, uint32_t ms = kWait) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

// ------------------------------------------------------------ stand-in connection

struct FakeConnection;

// What every stand-in connection of a test did, in order.
struct ConnectionLog {
  // Guards the fields below, which the viewer's thread writes while the test reads them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<Bytes> data;
  std::vector<VNCViewConfig> applied;
  std::vector<bool> late;
  std::vector<bool> upright;
  // Equal values of made and deleted mean that no connection is left alive.
  int made = 0;
  int deleted = 0;
  // The sink that the viewer passed to Start. Tests send through it to play the part of a
  // connection that has something to say.
  vnchost::IVncDataSink* out = nullptr;
  // Runs inside PutData on the viewer thread (may throw or block).
  std::function<void(const Bytes&)> onData;
  // Tells the next CheckViewSizeChanged to report a change; that call clears it again, so one
  // setting gives one report.
  bool sizeChanged = false;
  bool isLate = false;

  void Add(const std::string& c) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(c);
    cv.notify_all();
  }
  // Looks once, at what has been recorded so far. For a call that the viewer's thread may still
  // have to make, use WaitCall.
  bool Has(const std::string& c) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& x : calls)
      if (x == c) return true;
    return false;
  }
  bool WaitCall(const std::string& c) {
    return WaitFor(mu, cv, [&] {
      for (auto& x : calls)
        if (x == c) return true;
      return false;
    });
  }
};

ConnectionLog* g_log = nullptr;

// Decodes nothing: each call is written to g_log, and the answers come from there or are fixed
// values the tests compare with.
struct FakeConnection : vncview::IViewerConnection {
  FakeConnection() {
    std::lock_guard<std::mutex> lock(g_log->mu);
    ++g_log->made;
  }
  ~FakeConnection() override {
    std::lock_guard<std::mutex> lock(g_log->mu);
    ++g_log->deleted;
    g_log->cv.notify_all();
  }
  // The sink is stored before "Start" is recorded, so a test that has waited for "Start" finds
  // log.out set. The inner scope ends first because Add takes the same mutex.
  int Start(vnchost::IVncDataSink* out) override {
    {
      std::lock_guard<std::mutex> lock(g_log->mu);
      g_log->out = out;
    }
    g_log->Add("Start");
    return 1;
  }
  void Close(const char* reason) override { g_log->Add(std::string("Close ") + reason); }
  // The configuration is stored before the call is recorded, with the lock released in between
  // because Add locks again.
  void ApplyConfig(const VNCViewConfig& config, uint32_t mode, vncview::IVncViewDataSink*) override {
    {
      std::lock_guard<std::mutex> lock(g_log->mu);
      g_log->applied.push_back(config);
    }
    g_log->Add("ApplyConfig " + std::to_string(mode));
  }
  void RefreshView() override { g_log->Add("RefreshView"); }
  void GetConfig(VNCViewConfig* out) override {
    std::lock_guard<std::mutex> lock(g_log->mu);
    if (!g_log->applied.empty()) *out = g_log->applied.back();
    // A made-up window value that is only ever compared. Finding it in a GetConfig result proves
    // that the answer came through the connection and not from the viewer's own copy.
    out->hWndViewer = reinterpret_cast<void*>(0x5000);
  }
  // Records the bytes, then runs the test's hook. The hook is copied under the lock but called
  // without it, because it may block for seconds or throw, and meanwhile the test still needs the
  // log.
  void PutData(const uint8_t* data, uint32_t length) override {
    Bytes b(data, data + length);
    {
      std::lock_guard<std::mutex> lock(g_log->mu);
      g_log->data.push_back(b);
      g_log->cv.notify_all();
    }
    std::function<void(const Bytes&)> f;
    {
      std::lock_guard<std::mutex> lock(g_log->mu);
      f = g_log->onData;
    }
    if (f) f(b);
  }
  void SetLate(bool late) override {
    std::lock_guard<std::mutex> lock(g_log->mu);
    g_log->late.push_back(late);
    g_log->isLate = late;
    g_log->cv.notify_all();
  }
  bool IsLate() const override {
    std::lock_guard<std::mutex> lock(g_log->mu);
    return g_log->isLate;
  }
  // Reports a size once for each time a test sets sizeChanged. Both values are packed with the
  // first dimension in the high half, such as 640 above 480.
  bool CheckViewSizeChanged(uint32_t* w, uint32_t* l) override {
    std::lock_guard<std::mutex> lock(g_log->mu);
    if (!g_log->sizeChanged) return false;
    g_log->sizeChanged = false;
    *w = (640u << 16) | 480u;
    *l = (320u << 16) | 240u;
    return true;
  }
  // Does not touch the reserved field, and ARenderIsAViewerFedByItsOwner relies on that when it
  // checks that its 77 survives.
  void GetVideoStatus(VncVideoStatus* out) override {
    out->framesPerSecond = 25;
    out->bitsPerSecond = 1000;
    out->width = 64;
    out->height = 48;
  }
  void SetNetImageUpright(bool upright) override {
    std::lock_guard<std::mutex> lock(g_log->mu);
    g_log->upright.push_back(upright);
  }
};

// The new connection belongs to the viewer; the tests follow its end through the deleted count.
vncview::IViewerConnection* MakeFake() { return new FakeConnection; }

// ------------------------------------------------------------ scripted session manager

struct FakeSessionManager : testing_support::InertSessionManager1 {
  std::mutex mu;
  std::condition_variable cv;
  // The id handed out by CreateSession. A test sets it to 0 to make the creation fail.
  uint16_t nextId = 7;
  // A copy of the viewer's notify record, filled by CreateSession. Push calls through it, so a
  // session has to be created before the first Push.
  WBASE_NOTIFY notify{};
  std::string link;
  uint16_t appId = 0;
  std::vector<Bytes> sent;
  std::vector<uint16_t> closed;
  std::deque<SESSION_EVENT2*> events;
  int released = 0;
  std::vector<Bytes> payloads;  // storage of queued data events

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_ISessionManager) {
      *out = static_cast<ISessionManager*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint16_t CreateSession(const char* addr, uint16_t, uint16_t app, const WBASE_NOTIFY* n) override {
    std::lock_guard<std::mutex> lock(mu);
    link = addr;
    appId = app;
    notify = *n;
    return nextId;
  }
  HRESULT SendData(uint16_t, const uint8_t* data, uint32_t len) override {
    std::lock_guard<std::mutex> lock(mu);
    sent.emplace_back(data, data + len);
    cv.notify_all();
    return S_OK;
  }
  // Hands over the front of the queue, or null when nothing waits. The session id is ignored, so
  // an event queued for another session also comes out here, which
  // EventsOfAnotherSessionAreLeftAlone makes use of.
  SESSION_EVENT2* GetSessionEvent(uint16_t) override {
    std::lock_guard<std::mutex> lock(mu);
    if (events.empty()) return nullptr;
    SESSION_EVENT2* e = events.front();
    events.pop_front();
    return e;
  }
  // Ends the life of an event allocated in Push. The released count tells a test that the viewer
  // has finished with an event and not merely fetched it.
  HRESULT ReleaseSessionEvent(uint16_t, SESSION_EVENT2* e) override {
    std::lock_guard<std::mutex> lock(mu);
    delete e;
    ++released;
    cv.notify_all();
    return S_OK;
  }
  HRESULT CloseSession(uint16_t id) override {
    std::lock_guard<std::mutex> lock(mu);
    closed.push_back(id);
    cv.notify_all();
    return S_OK;
  }

  // Queues an event of the session and tells the viewer.
  void Push(uint32_t event, const Bytes& data = {}, uint16_t sid = 0) {
    auto* e = new SESSION_EVENT2{};
    e->event = event;
    {
      std::lock_guard<std::mutex> lock(mu);
      // A sid of 0 stands for the viewer's own session.
      e->sessionId = sid ? sid : nextId;
      if (!data.empty()) {
        // Growing the outer vector moves the inner ones without moving their bytes, so the data
        // pointers of events already queued stay valid. Nothing is removed here before the manager
        // goes.
        payloads.push_back(data);
        e->data = payloads.back().data();
        e->length = static_cast<uint32_t>(data.size());
      }
      events.push_back(e);
    }
    // Called with the mutex released: the viewer reacts by calling GetSessionEvent, which takes
    // it, possibly on this very thread.
    WBASELIB::NotifyFunction(notify)(notify.msgId, 0, sid ? sid : nextId, 0, notify.user);
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> lock(mu);
    return sent.size();
  }
  // Deletes the events that no viewer has pulled; those that were pulled are deleted in
  // ReleaseSessionEvent.
  ~FakeSessionManager() {
    for (auto* e : events) delete e;
  }
};

// ------------------------------------------------------------ owner and factory

struct Owner {
  // One notification as received. The config member is filled only for event 6 and is a copy of
  // the record that lParam pointed to.
  struct Event {
    uint32_t msgId, event, wParam;
    uint64_t lParam;
    VNCViewConfig config;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;

  static bool Callback(uint32_t msgId, uint32_t wParam, uint64_t lParam, uint64_t event, void* user) {
    auto* self = static_cast<Owner*>(user);
    Event e{msgId, static_cast<uint32_t>(event), wParam, lParam, {}};
    // For event 6 lParam is the address of a configuration, while for event 5 it is a packed size,
    // so it may be followed only after checking the event. The copy is made during the call and
    // shows what the owner was given at that moment.
    if (event == 6 && lParam) e.config = *reinterpret_cast<const VNCViewConfig*>(lParam);
    std::lock_guard<std::mutex> lock(self->mu);
    self->events.push_back(e);
    self->cv.notify_all();
    return true;
  }
  // Builds the record that leads notifications to this object. It holds a bare pointer, so the
  // Owner has to outlive the viewer that uses it.
  WBASE_NOTIFY Notify() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Callback);
    n.msgId = 207;
    n.user = this;
    return n;
  }
  std::vector<uint32_t> Kinds() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<uint32_t> k;
    for (auto& e : events) k.push_back(e.event);
    return k;
  }
  // Events that arrived before the call count as well. A test that runs several views with one
  // Owner clears the list in between, or an old event would end the wait.
  bool WaitKind(uint32_t kind) {
    return WaitFor(mu, cv, [&] {
      for (auto& e : events)
        if (e.event == kind) return true;
      return false;
    });
  }
};

// Memory allocator and configuration centre; creates viewers for the render
// manager.
struct Factory : IComponentFactory {
  CMemoryAllocator* alloc;
  CConfigCenter* config;
  // Holds one reference to each of the two components for the factory's whole life; the destructor
  // gives them back.
  Factory() : alloc(new CMemoryAllocator(nullptr, nullptr)), config(new CConfigCenter(nullptr, nullptr)) {
    alloc->NonDelegatingAddRef();
    alloc->Init(128, 0x21C0000, 2);
    config->NonDelegatingAddRef();
  }
  ~Factory() {
    config->NonDelegatingRelease();
    alloc->NonDelegatingRelease();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IMemoryAllocator) return alloc->NonDelegatingQueryInterface(iid, out);
    if (iid == IID_IConfigCenter) return config->NonDelegatingQueryInterface(iid, out);
    return E_NOINTERFACE;
  }
  // The count is fixed because the factory is a member of the fixture: its life ends with the
  // test, not with a last Release.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Makes viewers only and refuses other classes.
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    if (!(clsid == CLSID_VncViewMP)) return E_FAIL;
    HRESULT hr = S_OK;
    auto* obj = CVncViewMP::CreateInstance(outer, this, &hr);
    if (obj == nullptr) return hr;
    // A temporary reference that keeps the object alive through the query. If the query succeeds,
    // the caller's own reference remains after the release below; if it fails, that release
    // destroys the object.
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(iid, out);
    obj->NonDelegatingRelease();
    return hr;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
};

// Hand-written messages of the screen-share layer.
void Le16(Bytes& b, uint16_t v) {
  // Low byte first, so 0x1312 is written as 12 13.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Builds the server's answer to a login, where 0 means accepted and another value, such as the 3
// used below, means refused. The length is 2 + 2 + 2 + 16 + 4 + 4 = 30 bytes, and the viewer is
// expected to ignore any other length.
Bytes LoginResult(uint16_t result) {
  Bytes b;
  Le16(b, 0x1312);
  Le16(b, 0);
  Le16(b, result);
  b.resize(b.size() + 16, 0xAB);
  Le32(b, 11);
  Le32(b, 22);
  return b;  // 30 bytes
}
// Puts the 6-byte header before the data: type, sequence number, number of sub-packets in the
// frame, and index of this one. SubPacket(0, 1, 0, {1}) gives 04 13 00 00 01 00 01, a frame
// complete in one piece.
Bytes SubPacket(uint16_t seq, uint8_t count, uint8_t index, const Bytes& data) {
  Bytes b;
  Le16(b, 0x1304);
  Le16(b, seq);
  b.push_back(count);
  b.push_back(index);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Expected messages copy these 16 bytes as they lie in memory, so the viewer has to send the GUID
// in the same layout.
const GUID kShare = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the connection maker are in place before a viewer exists, so a connection it
    // makes is a recording one.
    g_log = &log;
    vncview::SetViewerConnectionMaker(&MakeFake);
    HRESULT hr = S_OK;
    auto* obj = CVncViewMP::CreateInstance(nullptr, &factory, &hr);
    ASSERT_NE(obj, nullptr);
    obj->NonDelegatingAddRef();
    viewer = dynamic_cast<CVncViewMP*>(obj);
    notify = owner.Notify();
  }
  void TearDown() override {
    // The release comes before g_log is cleared, because ending the viewer may delete a
    // connection, and its destructor writes to the log.
    if (viewer) viewer->NonDelegatingRelease();
    vncview::SetViewerConnectionMaker(nullptr);
    // Only the late-message test replaces the clock, but resetting it here keeps it from leaking
    // into later tests when that one returns early.
    vncview::SetViewerClock(nullptr);
    g_log = nullptr;
  }
  // Network mode, session created and logged in.
  void StartNetwork(const VNCViewConfig& config = {}) {
    ASSERT_EQ(S_OK, viewer->Initialize(&sm, &notify));
    ASSERT_EQ(S_OK, viewer->StartView(kShare, 11, 22, 33, 5, "tcp:127.0.0.1:1;", &config));
    // The connection is started without SESSION_EVENT_CREATED, which this helper does not push. A
    // test that wants the login message sent pushes that event itself.
    ASSERT_TRUE(log.WaitCall("Start"));
  }
  // No-network mode with a sink attached.
  struct Sink : ICommonDataSink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Bytes> packets;
    HRESULT OnCommonData(void*, const uint8_t* data, uint32_t length) override {
      std::lock_guard<std::mutex> lock(mu);
      packets.emplace_back(data, data + length);
      cv.notify_all();
      return S_OK;
    }
  };
  void StartNoNet(const VNCViewConfig& config = {}) {
    // Without a session manager there is no session to log in to. The connection starts only once
    // a sink is attached, which the tests do themselves.
    ASSERT_EQ(S_OK, viewer->Initialize(nullptr, &notify));
    ASSERT_EQ(S_OK, viewer->StartNoNetView(&config));
  }

  ConnectionLog log;
  Factory factory;
  FakeSessionManager sm;
  Owner owner;
  WBASE_NOTIFY notify{};
  CVncViewMP* viewer = nullptr;
};

// ------------------------------------------------------------ network mode

TEST_F(ViewerTest, StartViewWithoutASessionFailsWithoutAnyOwnerEvent) {
  // The session manager answers the creation with id 0, which StartView has to report as a
  // failure.
  sm.nextId = 0;
  ASSERT_EQ(S_OK, viewer->Initialize(&sm, &notify));
  VNCViewConfig config;
  EXPECT_EQ(E_FAIL, viewer->StartView(kShare, 11, 22, 33, 5, "tcp:127.0.0.1:1;", &config));
  EXPECT_TRUE(owner.Kinds().empty());
  // Stopping a viewer that never started has to succeed, and quietly.
  EXPECT_EQ(S_OK, viewer->StopView());
  EXPECT_TRUE(owner.Kinds().empty());
}

TEST_F(ViewerTest, StartViewArgumentsAreChecked) {
  VNCViewConfig config;
  // No session manager given to Initialize.
  ASSERT_EQ(S_OK, viewer->Initialize(nullptr, &notify));
  EXPECT_EQ(E_POINTER, viewer->StartView(kShare, 1, 2, 3, 4, "x", &config));
  ASSERT_EQ(S_OK, viewer->Initialize(&sm, &notify));
  EXPECT_EQ(E_POINTER, viewer->StartView(kShare, 1, 2, 3, 4, nullptr, &config));
  EXPECT_EQ(E_POINTER, viewer->StartView(kShare, 1, 2, 3, 4, "x", nullptr));
  EXPECT_EQ(E_POINTER, viewer->SetConfig(nullptr));
  EXPECT_EQ(E_POINTER, viewer->GetConfig(nullptr));
  // A session source that is no session manager.
  struct NotASessionManager : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
  } other;
  // Initialize asks the object it is given for the session manager interface and passes on the
  // error of that query.
  EXPECT_EQ(E_NOINTERFACE, viewer->Initialize(&other, &notify));
}

TEST_F(ViewerTest, StartViewLogsInAtOnceAndSendsTheLoginWhenTheSessionIsCreated) {
  VNCViewConfig config;
  config.nZoomPercent = 120;
  StartNetwork(config);
  // Event 1 came before the session was even created.
  EXPECT_EQ(owner.Kinds(), std::vector<uint32_t>{1});
  EXPECT_EQ(sm.link, "tcp:127.0.0.1:1;");
  EXPECT_EQ(sm.appId, 5);
  ASSERT_EQ(log.applied.size(), 1u);
  EXPECT_EQ(log.applied[0].nZoomPercent, 120u);
  // The login may go out only after the session exists; sending it inside StartView would be
  // caught here.
  EXPECT_EQ(sm.SentCount(), 0u);

  sm.Push(SESSION_EVENT_CREATED);
  ASSERT_TRUE(WaitFor(sm.mu, sm.cv, [&] { return sm.sent.size() == 1; }));
  // The expected login is 32 bytes: type, a second field of 1, the share GUID, then the numbers
  // 11, 22 and 33 in the order they were given to StartView.
  Bytes login;
  Le16(login, 0x1302);
  Le16(login, 1);
  login.insert(login.end(), reinterpret_cast<const uint8_t*>(&kShare), reinterpret_cast<const uint8_t*>(&kShare) + 16);
  Le32(login, 11);
  Le32(login, 22);
  Le32(login, 33);
  EXPECT_EQ(sm.sent[0], login);

  // RFB data in a sub-packet reaches the connection.
  sm.Push(SESSION_EVENT_DATA, SubPacket(0, 1, 0, {'R', 'F', 'B'}));
  ASSERT_TRUE(WaitFor(log.mu, log.cv, [&] { return log.data.size() == 1; }));
  EXPECT_EQ(log.data[0], (Bytes{'R', 'F', 'B'}));

  // What the connection sends goes out as a sub-packet of the session.
  {
    std::lock_guard<std::mutex> lock(log.mu);
    ASSERT_NE(log.out, nullptr);
  }
  const uint8_t reply[3] = {1, 2, 3};
  // The viewer wraps the three bytes in the framing, and its own sequence numbers start at 0,
  // whatever numbers the other side uses.
  log.out->SendVncData(reply, 3);
  ASSERT_TRUE(WaitFor(sm.mu, sm.cv, [&] { return sm.sent.size() == 2; }));
  EXPECT_EQ(sm.sent[1], SubPacket(0, 1, 0, {1, 2, 3}));

  // The view's size change is told after the batch of events.
  {
    std::lock_guard<std::mutex> lock(log.mu);
    // Only raises the flag. The viewer looks at it after handling session events, so the harmless
    // SEND_READY below gives it a reason to look.
    log.sizeChanged = true;
  }
  sm.Push(SESSION_EVENT_SEND_READY);
  ASSERT_TRUE(owner.WaitKind(5));
  {
    std::lock_guard<std::mutex> lock(owner.mu);
    EXPECT_EQ(owner.events.back().wParam, (640u << 16) | 480u);
    EXPECT_EQ(owner.events.back().lParam, (320u << 16) | 240u);
    EXPECT_EQ(owner.events.back().msgId, 207u);
  }
  // GetConfig answers the connection's view of the configuration.
  VNCViewConfig got;
  ASSERT_EQ(S_OK, viewer->GetConfig(&got));
  EXPECT_EQ(got.hWndViewer, reinterpret_cast<void*>(0x5000));
  EXPECT_EQ(got.nZoomPercent, 120u);
}

TEST_F(ViewerTest, LoginResultsFromTheServer) {
  struct Case {
    const char* name;
    Bytes message;
    bool failed;
  };
  // The same refusal with one byte missing and with one byte too many. The viewer must judge a
  // result by its exact length before it reads the field inside.
  Bytes shortResult = LoginResult(3);
  shortResult.pop_back();
  Bytes longResult = LoginResult(3);
  longResult.push_back(0);
  const std::vector<Case> cases = {
      {"refused", LoginResult(3), true},
      {"29 bytes are ignored", shortResult, false},
      {"31 bytes are ignored", longResult, false},
      {"accepted", LoginResult(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(owner.mu);
      // The same Owner serves each case, so without clearing it event 2 of the refused login would
      // be seen again.
      owner.events.clear();
    }
    StartNetwork();
    sm.Push(SESSION_EVENT_DATA, c.message);
    ASSERT_TRUE(WaitFor(sm.mu, sm.cv, [&] { return sm.events.empty() && sm.released > 0; }));
    if (c.failed) {
      ASSERT_TRUE(owner.WaitKind(2));
      std::lock_guard<std::mutex> lock(sm.mu);
      // A refused login makes the viewer close the session on its own, before any StopView.
      EXPECT_EQ(sm.closed, std::vector<uint16_t>{7});
    } else {
      // A later event proves the message was handled before it.
      sm.Push(SESSION_EVENT_SEND_READY);
      ASSERT_TRUE(WaitFor(sm.mu, sm.cv, [&] { return sm.events.empty(); }));
      std::lock_guard<std::mutex> lock(sm.mu);
      // Checked before StopView, which closes the session as well and would hide a wrong close.
      EXPECT_TRUE(sm.closed.empty());
    }
    viewer->StopView();
    std::lock_guard<std::mutex> lock(sm.mu);
    // Cleared after StopView so that its close and the events released so far are not counted in
    // the next case.
    sm.closed.clear();
    sm.released = 0;
  }
}

// A session whose "created" is told while StartView is still in
// CreateSession, as a fast connect does; the id is handed back once the
// worker has read an event, or after a short bound when the worker waits for
// the session to be set up, as it must.
struct EarlyCreatedSessionManager : FakeSessionManager {
  uint16_t CreateSession(const char* addr, uint16_t type, uint16_t app, const WBASE_NOTIFY* n) override {
    // The base call comes first because it stores the notify record through which Push reaches the
    // viewer.
    const uint16_t id = FakeSessionManager::CreateSession(addr, type, app, n);
    Push(SESSION_EVENT_CREATED);
    // The result is not used. If the worker reads the event at once, it does so while StartView
    // does not know the session id yet; if it waits for the setup, the time runs out and the id is
    // returned. Both orders must work.
    WaitFor(mu, cv, [&] { return read; }, 300);
    return id;
  }
  SESSION_EVENT2* GetSessionEvent(uint16_t id) override {
    SESSION_EVENT2* e = FakeSessionManager::GetSessionEvent(id);
    if (e != nullptr) {
      // The base method has released the mutex by now, so it can be taken again here.
      std::lock_guard<std::mutex> lock(mu);
      read = true;
      cv.notify_all();
    }
    return e;
  }
  bool read = false;
};

TEST_F(ViewerTest, CreatedToldBeforeStartViewReturnsStillSendsTheLogin) {
  // Lives only in this test body, so it is destroyed before TearDown would release the viewer.
  EarlyCreatedSessionManager early;
  // The viewer holds the session manager: it goes first.
  struct ReleaseFirst {
    CVncViewMP*& viewer;
    ~ReleaseFirst() {
      if (viewer != nullptr) viewer->NonDelegatingRelease();
      viewer = nullptr;
    }
  } releaseFirst{viewer};
  // Locals are destroyed in reverse order, so releaseFirst runs before early goes away, also when
  // an assertion leaves the test early. It sets the fixture's pointer to null through its
  // reference, which keeps TearDown from releasing again.
  ASSERT_EQ(S_OK, viewer->Initialize(&early, &notify));
  VNCViewConfig config;
  ASSERT_EQ(S_OK, viewer->StartView(kShare, 11, 22, 33, 5, "tcp:127.0.0.1:1;", &config));
  // "created" was neither dropped nor left unread: the login went out once.
  ASSERT_TRUE(WaitFor(early.mu, early.cv, [&] { return early.sent.size() == 1 && early.released == 1; }));
  Bytes login;
  Le16(login, 0x1302);
  Le16(login, 1);
  login.insert(login.end(), reinterpret_cast<const uint8_t*>(&kShare), reinterpret_cast<const uint8_t*>(&kShare) + 16);
  Le32(login, 11);
  Le32(login, 22);
  Le32(login, 33);
  std::lock_guard<std::mutex> lock(early.mu);
  EXPECT_EQ(early.sent[0], login);
  EXPECT_TRUE(early.events.empty());
}

TEST_F(ViewerTest, StopViewSendsTheStopTwiceClosesTheSessionAndTellsNobody) {
  StartNetwork();
  sm.Push(SESSION_EVENT_CREATED);
  ASSERT_TRUE(WaitFor(sm.mu, sm.cv, [&] { return sm.sent.size() == 1; }));
  const size_t before = owner.Kinds().size();
  EXPECT_EQ(S_OK, viewer->StopView());
  // The stop message has the login's layout without the last number and with a second field of 0,
  // which makes 28 bytes.
  Bytes stop;
  Le16(stop, 0x1303);
  Le16(stop, 0);
  stop.insert(stop.end(), reinterpret_cast<const uint8_t*>(&kShare), reinterpret_cast<const uint8_t*>(&kShare) + 16);
  Le32(stop, 11);
  Le32(stop, 22);
  {
    std::lock_guard<std::mutex> lock(sm.mu);
    // The login and two identical stops. No wait is needed, because StopView returns only after
    // they were sent and the session was closed.
    ASSERT_EQ(sm.sent.size(), 3u);
    EXPECT_EQ(sm.sent[1], stop);
    EXPECT_EQ(sm.sent[2], stop);
    EXPECT_EQ(sm.closed, std::vector<uint16_t>{7});
  }
  EXPECT_TRUE(log.Has("Close Close"));
  EXPECT_EQ(log.deleted, 1);
  // The owner asked for the stop itself, so it is not told that the view ended.
  EXPECT_EQ(owner.Kinds().size(), before);
  // A second stop is harmless.
  EXPECT_EQ(S_OK, viewer->StopView());
  std::lock_guard<std::mutex> lock(sm.mu);
  EXPECT_EQ(sm.sent.size(), 3u);
  EXPECT_EQ(sm.closed.size(), 1u);
}

TEST_F(ViewerTest, SessionEndings) {
  struct Case {
    const char* name;
    uint32_t event;
    std::vector<uint32_t> kinds;  // after event 1
    const char* close;            // the connection's close reason, or null
  };
  // A failed creation is told as event 2, a closed session as event 3. A reconnected session is
  // told as event 6, a request to start again, since the RFB stream cannot simply go on.
  const std::vector<Case> cases = {
      {"create failed", SESSION_EVENT_CREATE_FAILED, {2}, "Close LoginFailed"},
      {"closed", SESSION_EVENT_CLOSED, {3}, nullptr},
      {"reconnected", SESSION_EVENT_RECONNECTED, {6}, "Close Reconnect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(owner.mu);
      owner.events.clear();
    }
    {
      std::lock_guard<std::mutex> lock(log.mu);
      // One viewer and one log serve all cases, so a close reason left from an earlier case could
      // otherwise pass for this one.
      log.calls.clear();
    }
    VNCViewConfig config;
    config.nZoomPercent = 90;
    StartNetwork(config);
    sm.Push(c.event);
    ASSERT_TRUE(owner.WaitKind(c.kinds.back()));
    std::vector<uint32_t> want = {1};
    want.insert(want.end(), c.kinds.begin(), c.kinds.end());
    EXPECT_EQ(owner.Kinds(), want);
    if (c.close) EXPECT_TRUE(log.Has(c.close));
    if (c.event == SESSION_EVENT_RECONNECTED) {
      std::lock_guard<std::mutex> lock(owner.mu);
      // The restart request carries the remote user id from StartView and the configuration of
      // this view, so the owner can start again from it.
      EXPECT_EQ(owner.events.back().wParam, 22u);
      EXPECT_EQ(owner.events.back().config.nZoomPercent, 90u);
      // The connection is gone: data has nowhere to go.
      EXPECT_EQ(log.made, log.deleted);
    }
    if (c.event != SESSION_EVENT_RECONNECTED) {
      std::lock_guard<std::mutex> lock(sm.mu);
      // Earlier cases have left their ids in the list, so only the newest entry is looked at.
      EXPECT_EQ(sm.closed.back(), 7);
    }
    viewer->StopView();
  }
}

TEST_F(ViewerTest, EventsOfAnotherSessionAreLeftAlone) {
  StartNetwork();
  // The notification names another session: nothing is pulled.
  auto* e = new SESSION_EVENT2{};
  e->event = SESSION_EVENT_CLOSED;
  e->sessionId = 9;
  {
    std::lock_guard<std::mutex> lock(sm.mu);
    sm.events.push_back(e);
  }
  // The id in the notification is 9, while the viewer's session is 7.
  WBASELIB::NotifyFunction(sm.notify)(sm.notify.msgId, 0, 9, 0, sm.notify.user);
  // A notification for the viewer's own session afterwards is handled.
  sm.Push(SESSION_EVENT_SEND_READY);
  ASSERT_TRUE(WaitFor(sm.mu, sm.cv, [&] { return sm.released >= 1; }));
  viewer->StopView();
  EXPECT_EQ(owner.Kinds(), std::vector<uint32_t>{1});
}

TEST_F(ViewerTest, BadDataAsksTheOwnerForARestartAndEndsTheView) {
  VNCViewConfig config;
  config.bSendKeyboardEvent = 1;
  StartNetwork(config);
  {
    std::lock_guard<std::mutex> lock(log.mu);
    // Thrown on the viewer's thread in the middle of PutData, where a decoder would throw it.
    log.onData = [](const Bytes&) { throw rdr::BadDataException("bad rectangle"); };
  }
  sm.Push(SESSION_EVENT_DATA, SubPacket(0, 1, 0, {1}));
  ASSERT_TRUE(owner.WaitKind(3));
  // First the login, then the restart request, then the end of the view. The order lets the owner
  // note the restart before it is told that the view is over.
  EXPECT_EQ(owner.Kinds(), (std::vector<uint32_t>{1, 6, 3}));
  const VNCViewConfig* pointed;
  {
    std::lock_guard<std::mutex> lock(owner.mu);
    EXPECT_EQ(owner.events[1].wParam, 22u);
    EXPECT_EQ(owner.events[1].config.bSendKeyboardEvent, 1);
    // Unlike the copy that the Owner made, this is the address itself, kept to look at the
    // viewer's record later.
    pointed = reinterpret_cast<const VNCViewConfig*>(owner.events[1].lParam);
  }
  // The record event 6 pointed to stays what it was, whatever the owner
  // sets afterwards, as long as the viewer lives.
  VNCViewConfig later;
  later.bSendKeyboardEvent = 0;
  later.nZoomPercent = 10;
  viewer->SetConfig(&later);
  viewer->StopView();
  // Read after SetConfig and StopView. The record still has to hold what the view was started
  // with, so the viewer cannot point the owner at its current, changeable configuration.
  EXPECT_EQ(pointed->bSendKeyboardEvent, 1);
  EXPECT_EQ(pointed->nZoomPercent, 0u);
  // Other failures end the view without a restart.
  {
    std::lock_guard<std::mutex> lock(owner.mu);
    owner.events.clear();
  }
  {
    std::lock_guard<std::mutex> lock(log.mu);
    // Not a BadDataException, so event 6 must be missing from the list below.
    log.onData = [](const Bytes&) { throw rdr::EndOfStream(); };
  }
  StartNetwork();
  sm.Push(SESSION_EVENT_DATA, SubPacket(1, 1, 0, {1}));
  ASSERT_TRUE(owner.WaitKind(3));
  EXPECT_EQ(owner.Kinds(), (std::vector<uint32_t>{1, 3}));
  // The viewer whose thread ended takes no more packets.
  viewer->StopView();
}

TEST_F(ViewerTest, ShareStoppedBySharerEndsTheView) {
  StartNetwork();
  Bytes stop;
  Le16(stop, 0x1303);
  Le16(stop, 0);
  // Fills the 16 bytes of the share GUID with zeros. The view ends all the same, so the stop is
  // accepted without matching kShare.
  stop.resize(20, 0);
  // The user ids stand the other way round than in the viewer's own messages, because here the
  // sharer is the sender.
  Le32(stop, 22);
  Le32(stop, 11);
  sm.Push(SESSION_EVENT_DATA, stop);
  ASSERT_TRUE(owner.WaitKind(3));
  EXPECT_EQ(owner.Kinds(), (std::vector<uint32_t>{1, 3}));
  viewer->StopView();
}

// ------------------------------------------------------------ configuration

TEST_F(ViewerTest, SetConfigEqualToTheRequestedOneDoesNothing) {
  VNCViewConfig config;
  config.nZoomPercent = 100;
  StartNetwork(config);
  VNCViewConfig same = config;
  // Equal to what is already requested, so no work may reach the connection.
  EXPECT_EQ(S_OK, viewer->SetConfig(&same));
  VNCViewConfig other = config;
  other.nZoomPercent = 150;
  EXPECT_EQ(S_OK, viewer->SetConfig(&other));
  // The first entry comes from the login, the second from the changed zoom.
  ASSERT_TRUE(WaitFor(log.mu, log.cv, [&] { return log.applied.size() == 2; }));
  EXPECT_TRUE(log.WaitCall("RefreshView"));
  viewer->StopView();
  std::lock_guard<std::mutex> lock(log.mu);
  // Counted again after StopView has ended the viewer's thread, so an equal configuration applied
  // late would be found too.
  EXPECT_EQ(log.applied.size(), 2u);
  EXPECT_EQ(log.applied[1].nZoomPercent, 150u);
}

TEST_F(ViewerTest, SetConfigBeforeTheLoginIsAppliedAtTheLogin) {
  VNCViewConfig config;
  config.nZoomPercent = 100;
  // No-network mode leaves a gap between the start and the login, which comes with the sink. The
  // new configuration is set in that gap.
  StartNoNet(config);
  VNCViewConfig later = config;
  later.nZoomPercent = 200;
  EXPECT_EQ(S_OK, viewer->SetConfig(&later));
  Sink sink;
  EXPECT_EQ(S_OK, viewer->AttachNoNetSink(&sink));
  ASSERT_TRUE(log.WaitCall("Start"));
  viewer->StopView();
  std::lock_guard<std::mutex> lock(log.mu);
  // One entry with 200: the first value of 100 was replaced before it ever reached a connection.
  ASSERT_EQ(log.applied.size(), 1u);
  EXPECT_EQ(log.applied[0].nZoomPercent, 200u);
}

// Each SetConfig hands the worker its own copy: a change the worker has not
// applied yet is not overwritten by a later one.
TEST_F(ViewerTest, EveryConfigurationChangeIsAppliedAsGiven) {
  StartNetwork();
  // A gate that holds the viewer's thread inside PutData. The hook reports that it is inside and
  // then waits for open, but never longer than kWait.
  std::mutex gate;
  std::condition_variable gateCv;
  bool open = false;
  bool inside = false;
  {
    std::lock_guard<std::mutex> lock(log.mu);
    log.onData = [&](const Bytes&) {
      std::unique_lock<std::mutex> g(gate);
      inside = true;
      gateCv.notify_all();
      gateCv.wait_for(g, std::chrono::milliseconds(kWait), [&] { return open; });
    };
  }
  sm.Push(SESSION_EVENT_DATA, SubPacket(0, 1, 0, {1}));
  {
    std::unique_lock<std::mutex> g(gate);
    // Only when the worker is known to be held are the two configurations set; otherwise it could
    // apply the first before the second arrives, and the test would prove nothing.
    ASSERT_TRUE(gateCv.wait_for(g, std::chrono::milliseconds(kWait), [&] { return inside; }));
  }
  VNCViewConfig a;
  a.nZoomPercent = 111;
  VNCViewConfig b;
  b.nZoomPercent = 222;
  viewer->SetConfig(&a);
  viewer->SetConfig(&b);
  {
    std::lock_guard<std::mutex> g(gate);
    open = true;
  }
  gateCv.notify_all();
  ASSERT_TRUE(WaitFor(log.mu, log.cv, [&] { return log.applied.size() == 3; }));
  viewer->StopView();
  std::lock_guard<std::mutex> lock(log.mu);
  // Entry 0 is the login's configuration. If both changes shared one buffer, 222 would appear here
  // as well.
  EXPECT_EQ(log.applied[1].nZoomPercent, 111u);
  EXPECT_EQ(log.applied[2].nZoomPercent, 222u);
}

TEST_F(ViewerTest, TheNetImageSettingGoesToThisViewersConnection) {
  // Set before the view starts, since the viewer passes the setting on to the connection it makes.
  factory.config->LocalSet("nerova.vnc.netimage.upright", nullptr, 0, "TRUE");
  StartNetwork();
  viewer->StopView();
  std::lock_guard<std::mutex> lock(log.mu);
  // Passed on exactly once, to the single connection of this viewer.
  EXPECT_EQ(log.upright, std::vector<bool>{true});
}

// ------------------------------------------------------------ late messages

std::atomic<uint32_t> g_now{100000};
// Stands still unless a test moves it, so the age of a message depends on the test and not on the
// machine's speed. The value is atomic because the viewer's thread reads it.
uint32_t TestClock() { return g_now.load(); }

// A message that waited more than 999 ms marks the connection late; once
// the queue has caught up the flag is cleared, which sends the update
// request the late update skipped.
TEST_F(ViewerTest, ALateMessageIsFollowedByCatchingUpWhenTheQueueRunsEmpty) {
  vncview::SetViewerClock(&TestClock);
  StartNetwork();
  std::mutex gate;
  std::condition_variable gateCv;
  bool open = false;
  bool inside = false;
  {
    std::lock_guard<std::mutex> lock(log.mu);
    log.onData = [&](const Bytes& b) {
      // Only the message with payload 1 is held at the gate; payload 2 passes straight through
      // once its turn comes.
      if (b[0] != 1) return;
      std::unique_lock<std::mutex> g(gate);
      inside = true;
      gateCv.notify_all();
      gateCv.wait_for(g, std::chrono::milliseconds(kWait), [&] { return open; });
    };
  }
  sm.Push(SESSION_EVENT_DATA, SubPacket(0, 1, 0, {1}));
  {
    std::unique_lock<std::mutex> g(gate);
    ASSERT_TRUE(gateCv.wait_for(g, std::chrono::milliseconds(kWait), [&] { return inside; }));
  }
  // Posted now, handled 1500 ms later on the viewer's clock.
  sm.Push(SESSION_EVENT_DATA, SubPacket(1, 1, 0, {2}));
  // Moved after the message was queued and before the worker is let go. The message was queued at
  // 100000 and is handled at 101500, an age of 1500 ms against the limit of 999. Moved before the
  // Push, the age would be 0.
  g_now += 1500;
  {
    std::lock_guard<std::mutex> g(gate);
    open = true;
  }
  gateCv.notify_all();
  // Waits for the clearing too: both payloads delivered, the flag off again, and at least three
  // reports made.
  ASSERT_TRUE(WaitFor(log.mu, log.cv, [&] { return log.data.size() == 2 && !log.isLate && log.late.size() >= 3; }));
  viewer->StopView();
  std::lock_guard<std::mutex> lock(log.mu);
  // Timely, late, then cleared once nothing waited.
  ASSERT_GE(log.late.size(), 3u);
  // The first message was handled at the clock value it was queued at.
  EXPECT_FALSE(log.late[0]);
  EXPECT_TRUE(log.late[1]);
  EXPECT_FALSE(log.late[2]);
}

// ------------------------------------------------------------ main thread

// A worker that waits for the main thread (a view drawing there) while the
// main thread stops the viewer: the stop must not wait for ever.
TEST_F(ViewerTest, StopViewOnTheMainThreadWhileTheViewerWaitsForIt) {
  StartNetwork();
  std::atomic<bool> waiting{false};
  std::atomic<bool> timedOut{false};
  {
    std::lock_guard<std::mutex> lock(log.mu);
    log.onData = [&](const Bytes&) {
      std::mutex m;
      std::condition_variable c;
      bool ran = false;
      // The posted function can run only while the main thread serves its loop. That thread will
      // be inside StopView, so StopView has to keep serving the loop while it waits for the
      // worker.
      platform::MainLoop::Main().Post([&] {
        std::lock_guard<std::mutex> g(m);
        ran = true;
        c.notify_all();
      });
      // Set after the post, so that the main thread does not call StopView before there is
      // something for it to run.
      waiting = true;
      std::unique_lock<std::mutex> g(m);
      if (!c.wait_for(g, std::chrono::milliseconds(kWait), [&] { return ran; })) timedOut = true;
    };
  }
  sm.Push(SESSION_EVENT_DATA, SubPacket(0, 1, 0, {1}));
  while (!waiting.load()) std::this_thread::yield();
  EXPECT_EQ(S_OK, viewer->StopView());
  // A returning StopView alone proves little: the worker's wait is bounded, so it would give up
  // after kWait and the stop would go through then. This tells the two apart.
  EXPECT_FALSE(timedOut.load());
}

// ------------------------------------------------------------ no-network mode

TEST_F(ViewerTest, WriteVncDataSizes) {
  StartNoNet();
  Sink sink;
  viewer->AttachNoNetSink(&sink);
  ASSERT_TRUE(log.WaitCall("Start"));
  struct Case {
    uint32_t length;
    HRESULT result;
  };
  // A packet needs at least its 6-byte header and may have 64518 bytes at most. The lengths 5 and
  // 64519 lie just outside the range, 6 and 64518 exactly on its ends.
  const std::vector<Case> cases = {{5, E_FAIL}, {64519, E_FAIL}, {6, S_OK}, {7, S_OK}, {64518, S_OK}};
  uint16_t seq = 0;
  size_t delivered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // For length 5 a bare header is built and then cut by one byte. The sequence number advances
    // for refused packets too, so the first accepted one carries 2.
    Bytes packet = SubPacket(seq++, 1, 0, Bytes(c.length >= 6 ? c.length - 6 : 0, 0x5A));
    packet.resize(c.length);
    EXPECT_EQ(c.result, viewer->WriteVncData(packet.data(), c.length));
    if (c.result != S_OK) continue;
    ++delivered;
    ASSERT_TRUE(WaitFor(log.mu, log.cv, [&] { return log.data.size() == delivered; }));
    std::lock_guard<std::mutex> lock(log.mu);
    // The header is taken off before delivery. A packet of 6 bytes therefore still reaches the
    // connection, with no data, and one of 64518 bring 64512.
    EXPECT_EQ(log.data.back().size(), c.length - 6);
  }
  EXPECT_EQ(E_POINTER, viewer->WriteVncData(nullptr, 10));
  viewer->StopView();
  // Stopped: no buffers are handed out any more.
  Bytes packet = SubPacket(9, 1, 0, {1});
  EXPECT_EQ(E_FAIL, viewer->WriteVncData(packet.data(), static_cast<uint32_t>(packet.size())));
}

TEST_F(ViewerTest, NoNetworkPacketsBeforeTheSinkAreNotDecoded) {
  StartNoNet();
  Bytes packet = SubPacket(0, 1, 0, {1, 2});
  // Accepted, though it will not be decoded: the caller is not told that the viewer has no sink
  // yet.
  EXPECT_EQ(S_OK, viewer->WriteVncData(packet.data(), static_cast<uint32_t>(packet.size())));
  Sink sink;
  viewer->AttachNoNetSink(&sink);
  ASSERT_TRUE(log.WaitCall("Start"));
  packet = SubPacket(1, 1, 0, {3});
  EXPECT_EQ(S_OK, viewer->WriteVncData(packet.data(), static_cast<uint32_t>(packet.size())));
  ASSERT_TRUE(WaitFor(log.mu, log.cv, [&] { return !log.data.empty(); }));
  viewer->StopView();
  std::lock_guard<std::mutex> lock(log.mu);
  // The first packet was dropped and not kept for later, since only the payload of the second one
  // arrived.
  ASSERT_EQ(log.data.size(), 1u);
  EXPECT_EQ(log.data[0], Bytes{3});
}

TEST_F(ViewerTest, NoNetworkOutputGoesToTheSinkAndWithoutOneIsBadData) {
  StartNoNet();
  Sink sink;
  viewer->AttachNoNetSink(&sink);
  ASSERT_TRUE(log.WaitCall("Start"));
  // Attaching the sink takes the place of a session login, so event 1 is told here.
  EXPECT_EQ(owner.Kinds(), std::vector<uint32_t>{1});
  // The connection answers what it reads; the answer goes to the sink.
  {
    std::lock_guard<std::mutex> lock(log.mu);
    // Echoes each payload through the viewer's output, so the same framing can be checked in both
    // directions.
    log.onData = [&](const Bytes& b) { log.out->SendVncData(b.data(), static_cast<uint32_t>(b.size())); };
  }
  Bytes packet = SubPacket(0, 1, 0, {4, 5});
  viewer->WriteVncData(packet.data(), static_cast<uint32_t>(packet.size()));
  ASSERT_TRUE(WaitFor(sink.mu, sink.cv, [&] { return sink.packets.size() == 1; }));
  EXPECT_EQ(sink.packets[0], SubPacket(0, 1, 0, {4, 5}));
  // Without a sink the answer cannot go anywhere: the stream is unusable.
  viewer->DetachNoNetSink();
  packet = SubPacket(1, 1, 0, {6});
  viewer->WriteVncData(packet.data(), static_cast<uint32_t>(packet.size()));
  ASSERT_TRUE(owner.WaitKind(3));
  // The packet after the detach was still decoded; it is the failed answer that the viewer treats
  // like bad data, with a restart request followed by the end.
  EXPECT_EQ(owner.Kinds(), (std::vector<uint32_t>{1, 6, 3}));
  // The viewer whose thread ended takes the packet without queueing it.
  EXPECT_EQ(S_OK, viewer->WriteVncData(packet.data(), static_cast<uint32_t>(packet.size())));
  viewer->StopView();
  std::lock_guard<std::mutex> lock(log.mu);
  EXPECT_EQ(log.data.size(), 2u);
}

// ------------------------------------------------------------ render manager

class RenderManagerTest : public ViewerTest {
 protected:
  void SetUp() override {
    // The base comes first because it sets the connection maker and the log that the manager's
    // viewers will use. It also makes a viewer of its own, which these tests leave unstarted.
    ViewerTest::SetUp();
    HRESULT hr = S_OK;
    auto* obj = vncview::CVNCRenderManager::CreateInstance(nullptr, &factory, &hr);
    ASSERT_NE(obj, nullptr);
    obj->NonDelegatingAddRef();
    manager = dynamic_cast<vncview::CVNCRenderManager*>(obj);
  }
  void TearDown() override {
    // Goes before the base TearDown, because viewers still held by the manager delete their
    // connections, which write to g_log.
    if (manager) manager->NonDelegatingRelease();
    ViewerTest::TearDown();
  }
  vncview::CVNCRenderManager* manager = nullptr;
};

TEST_F(RenderManagerTest, UnknownRenders) {
  VNCViewConfig config;
  VncVideoStatus status;
  Sink sink;
  const uint8_t data[8] = {};
  // Destroying an unknown render counts as success, unlike the other calls with an unknown id, so
  // an owner may destroy the same id twice.
  EXPECT_EQ(S_OK, manager->DestroyRender(42));
  EXPECT_EQ(E_FAIL, manager->WriteRenderSample(42, data, 8));
  // The fourth argument selects the other overload of WriteRenderSample, which must refuse an
  // unknown id as well.
  EXPECT_EQ(E_FAIL, manager->WriteRenderSample(42u, data, 8u, 0u));
  EXPECT_EQ(E_FAIL, manager->GetRenderStatus(42, &status));
  EXPECT_EQ(E_FAIL, manager->SetRenderWindow(42, nullptr));
  EXPECT_EQ(E_FAIL, manager->SetRenderSink(42, &sink));
  EXPECT_EQ(E_FAIL, manager->SetRenderConfig(42, &config));
  EXPECT_EQ(E_FAIL, manager->GetRenderConfig(42, &config));
  EXPECT_EQ(E_FAIL, manager->DetachRenderSink(42));
  EXPECT_EQ(E_FAIL, manager->SetRenderCallback(42, 1, nullptr));
  EXPECT_EQ(E_NOTIMPL, manager->RenderReserved());
  uint32_t id = 0;
  // Each of the three calls leaves out one required pointer. None of them may leave a render
  // behind, which the count below checks.
  EXPECT_EQ(E_FAIL, manager->AddRender2(nullptr, nullptr, &id, &config));
  EXPECT_EQ(E_FAIL, manager->AddRender2(nullptr, &notify, nullptr, &config));
  EXPECT_EQ(E_FAIL, manager->AddRender2(nullptr, &notify, &id, nullptr));
  EXPECT_EQ(manager->RenderCount(), 0u);
}

TEST_F(RenderManagerTest, ARenderIsAViewerFedByItsOwner) {
  VNCViewConfig config;
  config.nZoomPercent = 80;
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(S_OK, manager->AddRender2(nullptr, &notify, &first, &config));
  ASSERT_EQ(S_OK, manager->AddRender2(nullptr, &notify, &second, &config));
  // Ids start at 1 and count upwards.
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(manager->DestroyRender(second), S_OK);

  Sink sink;
  // Attaching the sink is what starts the connection of a render.
  ASSERT_EQ(S_OK, manager->SetRenderSink(first, &sink));
  ASSERT_TRUE(log.WaitCall("Start"));
  EXPECT_TRUE(owner.WaitKind(1));
  {
    std::lock_guard<std::mutex> lock(log.mu);
    log.onData = [&](const Bytes& b) { log.out->SendVncData(b.data(), static_cast<uint32_t>(b.size())); };
  }
  // The sequence number 3 is accepted as the first one seen. The answer below carries 0, because
  // the viewer numbers its own output separately.
  const Bytes packet = SubPacket(3, 1, 0, {9, 8, 7});
  // The media transport's entry.
  ASSERT_EQ(S_OK, static_cast<IVideoRenderManager*>(manager)->WriteRenderSample(
                      first, packet.data(), static_cast<uint32_t>(packet.size()), 0));
  ASSERT_TRUE(WaitFor(sink.mu, sink.cv, [&] { return sink.packets.size() == 1; }));
  EXPECT_EQ(sink.packets[0], SubPacket(0, 1, 0, {9, 8, 7}));

  // Window and configuration reach the viewer.
  int window = 0;
  // Only the address of the local is used, as an opaque window handle to be found again in the
  // applied configuration.
  ASSERT_EQ(S_OK, manager->SetRenderWindow(first, &window));
  ASSERT_TRUE(WaitFor(log.mu, log.cv, [&] { return log.applied.size() == 2; }));
  EXPECT_EQ(log.applied[1].hWndParent, &window);
  VncVideoStatus status;
  // Set beforehand to check that the query leaves the field as the caller had it.
  status.reserved = 77;
  EXPECT_EQ(S_OK, manager->GetRenderStatus(first, &status));
  EXPECT_EQ(status.framesPerSecond, 25u);
  EXPECT_EQ(status.reserved, 77u);

  // The stream stopped: the owner hears the view ended.
  EXPECT_EQ(S_OK, manager->DetachRenderSink(first));
  ASSERT_TRUE(owner.WaitKind(3));
  EXPECT_EQ(S_OK, manager->DestroyRender(first));
  EXPECT_EQ(manager->RenderCount(), 0u);
  // Checked without waiting: once DestroyRender has returned, no connection may be left.
  EXPECT_EQ(log.made, log.deleted);
}

TEST_F(RenderManagerTest, RendersLeftRegisteredGoWithTheManager) {
  VNCViewConfig config;
  uint32_t id = 0;
  ASSERT_EQ(S_OK, manager->AddRender2(nullptr, &notify, &id, &config));
  Sink sink;
  manager->SetRenderSink(id, &sink);
  ASSERT_TRUE(log.WaitCall("Start"));
  // Drops the only reference the test holds. The viewer's thread and connection must be gone when
  // this returns, since the counts are compared right after it and the local sink goes away next.
  manager->NonDelegatingRelease();
  manager = nullptr;
  std::lock_guard<std::mutex> lock(log.mu);
  EXPECT_EQ(log.made, log.deleted);
}

}  // namespace
