/*
 * Plays the service platform towards a client, in both directions. Requests are copied into record
 * lists and answered at once with a scripted or fixed value; no reply event follows by itself, so
 * the test calls the matching Fire method to reach the registered listeners. Three locks split the
 * state, one each for the string values, the listeners and the records, and single numbers and
 * flags are atomics. Events run with the listener lock held, and a listener may send requests from
 * inside one, because recording takes only the record lock.
 */
#pragma once
// A scriptable service-platform connection and its stream business for
// tests: it records every request the client sends to the platform and lets
// the test fire the platform's events (login, group, grants, receive
// replies, pause replies, ticks) on the test's own thread. Logins, other
// businesses and raw sends are refused; Logout and the group operations are
// only recorded (Calls).
//
// The object is owned by the test (a member or a local); its reference
// count is only tracked, so a test can check that users released it.
#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "onlinemanager/kvpconnection.h"

namespace testing_support {

// Connection and stream business are one object with one reference count. A client registers on
// each side separately: AddListener keeps a list for connection events, SetListener a single
// receiver for stream events.
class FakeKvpConnection : public nerova::IKvpConnection, public nerova::IKvpAv {
 public:
  // RecvOperate (guid: the group id, userId: the front user id).
  struct RecvRequest {
    int32_t mediaType;
    std::string mediaId, guid, userId;
    // The platform call passes an int32_t; the record keeps only whether it was non-zero, so a 2
    // shows as true. The pause and send flags in the structs below are reduced the same way.
    bool recv;
    std::string srcUserId;
  };
  // PauseRecv.
  struct PauseRequest {
    int32_t mediaType;
    std::string mediaId, guid, userId, srcUserId;
    bool pause;
  };
  // EnableSend.
  struct SendEnableAnswer {
    int32_t mediaType;
    std::string mediaId, guid, userId;
    bool send;
  };
  // ReplyMediaSend.
  struct SendResult {
    int32_t result;
    std::string streamId;
    bool send;
  };
  // Arguments of ReportStreamSize, stored unchecked, so a zero or negative size shows up just as
  // the client sent it.
  struct StreamSize {
    std::string streamId;
    int32_t width, height, channelType, reportType;
  };

  FakeKvpConnection() = default;
  FakeKvpConnection(const FakeKvpConnection&) = delete;
  FakeKvpConnection& operator=(const FakeKvpConnection&) = delete;
  virtual ~FakeKvpConnection() = default;

  // ---- values the connection answers (set by the test) ----
  void SetStatus(uint32_t status) { status_ = status; }
  // Setting the server type, status or app id fires no event. A test that mimics a real change
  // sets the value first and then calls the matching Fire method, so a listener that reads it back
  // sees the new one.
  void SetServerType(uint32_t type) { serverType_ = type; }
  void SetDestAppId(uint16_t id) { destAppId_ = id; }
  // The strings need a lock where the numbers do not: a client thread may read one while the test
  // replaces it, and a std::string cannot be swapped atomically.
  void SetServerAddr(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); serverAddr_ = v; }
  void SetAppId(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); appId_ = v; }
  void SetUserId(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); userId_ = v; }
  void SetGroupId(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); guid_ = v; }
  // Answer of the request operations (true = sent).
  void SetRequestsSucceed(bool ok) { requestsSucceed_ = ok; }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The stream business is not answered here; IID_IKvpAv goes through QueryBusiness.
    if (iid == IID_IUnknown || iid == nerova::IID_IKvpConnection) {
      *out = static_cast<nerova::IKvpConnection*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counting starts at 0 and nothing is deleted at 0, so the object may be a local variable. After
  // a client has let go of everything, RefCount() should be back at the value it had before.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  // References taken by users (the test's own ownership is not counted).
  uint32_t RefCount() const { return refs_.load(); }

  // ---- IKvpConnection ----
  HRESULT AddListener(nerova::IKvpConnectionListener* listener) override {
    if (!listener) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    // Adding the same listener twice keeps one entry, so it gets each event once and a single
    // RemoveListener is enough.
    for (auto* l : listeners_)
      if (l == listener) return S_OK;
    listeners_.push_back(listener);
    return S_OK;
  }
  HRESULT RemoveListener(nerova::IKvpConnectionListener* listener) override {
    if (!listener) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    // Removing a listener that was not added is no error; the list stays as it is and the answer
    // is S_OK.
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (*it == listener) {
        listeners_.erase(it);
        break;
      }
    }
    return S_OK;
  }
  HRESULT Login(const char*, nerova::IKvpHttpClient*, const char*, const char*, const char*, const char*, const char*,
                const char*, const char*, bool, bool) override {
    // Just the name is recorded, the arguments are dropped. The call is refused, so a test brings
    // the client online with SetStatus and FireLoginResult instead.
    Record("Login");
    return E_NOTIMPL;
  }
  HRESULT LoginOldGw(const GUID&, const char*, uint32_t, uint16_t, const char*) override {
    Record("LoginOldGw");
    return E_NOTIMPL;
  }
  HRESULT Logout() override {
    Record("Logout");
    return S_OK;
  }
  uint32_t GetStatus() override { return status_.load(); }
  uint32_t GetServerType() override { return serverType_.load(); }
  // Returns a copy made under the lock, so the caller's string stays unchanged when the test sets
  // a new value.
  std::string GetServerAddr() override { std::lock_guard<std::mutex> g(valueMutex_); return serverAddr_; }
  std::string GetAppId() override { std::lock_guard<std::mutex> g(valueMutex_); return appId_; }
  std::string GetUserId() override { std::lock_guard<std::mutex> g(valueMutex_); return userId_; }
  std::string GetGroupId() override { std::lock_guard<std::mutex> g(valueMutex_); return guid_; }
  uint16_t GetDestAppId() override { return destAppId_.load(); }
  std::string GetMixerUserId() override { return std::string(); }
  int32_t JoinGroup(const char* groupId) override {
    // The id is part of the entry, for example "JoinGroup:42", and a null id gives "JoinGroup:".
    // The code returned means the request was taken; the outcome arrives when the test calls
    // FireJoinGroupResult.
    Record("JoinGroup:" + S(groupId));
    return nerova::kKvpCodeOk;
  }
  HRESULT LeaveGroup() override {
    Record("LeaveGroup");
    return S_OK;
  }
  HRESULT AddBusiness(nerova::IKvpBusinessBase*) override { return E_NOTIMPL; }
  HRESULT RemoveBusiness(nerova::IKvpBusinessBase*) override { return E_NOTIMPL; }
  HRESULT QueryBusiness(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Unlike QueryInterface, this hands out the pointer without AddRef, so it does not change
    // RefCount() and the caller has no reference to give back for it.
    if (iid == nerova::IID_IKvpAv) {
      *out = static_cast<nerova::IKvpAv*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SendJson(const rapidjson::Document&) override { return E_FAIL; }
  HRESULT SendData(const uint8_t*, uint32_t) override { return E_FAIL; }

  // ---- IKvpAv ----
  int32_t OnJsonMessage(const char*, int32_t, const rapidjson::Value&) override { return 0; }
  void SetListener(nerova::IKvpAvListener* listener) override {
    // Waits while another thread is delivering an event, so after a switch to null that thread no
    // longer uses the old listener.
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    avListener_ = listener;
  }
  bool RecvOperate(int32_t mediaType, const char* mediaId, const char* groupId, const char* frontUserId,
                   int32_t recv, const char* srcUserId) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    // Recorded whatever the scripted answer is, so a test can also check requests that were
    // reported as not sent. Null texts are stored as empty strings.
    recvRequests_.push_back({mediaType, S(mediaId), S(groupId), S(frontUserId), recv != 0, S(srcUserId)});
    return requestsSucceed_.load();
  }
  bool PauseRecv(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                 const char* srcUserId, int32_t pause) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    // The braces fill PauseRequest by position, and srcUserId comes before the flag there. The ids
    // are all strings, so swapping two of them would still compile and mix up the record.
    pauseRequests_.push_back({mediaType, S(mediaId), S(meetingGuid), S(frontUserId), S(srcUserId), pause != 0});
    return requestsSucceed_.load();
  }
  bool EnableSend(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                  int32_t send) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    sendEnableAnswers_.push_back({mediaType, S(mediaId), S(meetingGuid), S(frontUserId), send != 0});
    return requestsSucceed_.load();
  }
  bool ReplyMediaSend(int32_t result, const char* streamId, int32_t send) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    sendResults_.push_back({result, S(streamId), send != 0});
    return requestsSucceed_.load();
  }
  bool ReportStreamSize(const char* streamId, int32_t width, int32_t height, int32_t channelType,
                        int32_t reportType) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    streamSizes_.push_back({S(streamId), width, height, channelType, reportType});
    return requestsSucceed_.load();
  }

  // ---- what was recorded (copies) ----
  std::vector<RecvRequest> RecvRequests() { std::lock_guard<std::mutex> g(recordMutex_); return recvRequests_; }
  std::vector<PauseRequest> PauseRequests() { std::lock_guard<std::mutex> g(recordMutex_); return pauseRequests_; }
  std::vector<SendEnableAnswer> SendEnableAnswers() {
    std::lock_guard<std::mutex> g(recordMutex_);
    return sendEnableAnswers_;
  }
  std::vector<SendResult> SendResults() { std::lock_guard<std::mutex> g(recordMutex_); return sendResults_; }
  std::vector<StreamSize> StreamSizes() { std::lock_guard<std::mutex> g(recordMutex_); return streamSizes_; }
  // Logout, JoinGroup:<id>, LeaveGroup, Login, LoginOldGw, in call order.
  std::vector<std::string> Calls() { std::lock_guard<std::mutex> g(recordMutex_); return calls_; }
  // Empties the six lists under one lock, so no request can land between two of them. Values,
  // listeners and the reference count stay, which lets a test check a later phase on the same
  // connection.
  void ClearRecords() {
    std::lock_guard<std::mutex> g(recordMutex_);
    recvRequests_.clear();
    pauseRequests_.clear();
    sendEnableAnswers_.clear();
    sendResults_.clear();
    streamSizes_.clear();
    calls_.clear();
  }
  // Lets a test check that a client has removed its listeners on shutdown; the stream listener is
  // not counted and is seen through AvListener().
  size_t ListenerCount() {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    return listeners_.size();
  }
  nerova::IKvpAvListener* AvListener() {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    return avListener_;
  }

  // ---- platform events, delivered on the caller's thread ----
  void FireLoginResult(int32_t code, const char* conflictClientGuid = nullptr,
                       const char* conflictCustomState = nullptr, const char* conflictExtendInfo = nullptr) {
    // The arguments go to each listener as given, including the null defaults, so listeners must
    // cope with null texts.
    ForEach([&](nerova::IKvpConnectionListener* l) {
      l->OnLoginResult(code, conflictClientGuid, conflictCustomState, conflictExtendInfo);
    });
  }
  void FireJoinGroupResult(int32_t result) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnJoinGroupResult(result); });
  }
  void FireLeaveGroupResult(int32_t result) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnLeaveGroupResult(result); });
  }
  void FireLogouted(int32_t code) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnLogouted(code); });
  }
  // The votes of every listener, in order.
  std::vector<int32_t> FireReconnectStart() {
    // Entry i is the answer of the i-th listener in the order of registration. The votes are only
    // collected; the connection does not act on them, so the test decides which event follows.
    std::vector<int32_t> answers;
    ForEach([&](nerova::IKvpConnectionListener* l) { answers.push_back(l->OnReconnectStart()); });
    return answers;
  }
  void FireReconnectSucess() {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnReconnectSucess(); });
  }
  void FireReconnectFailed(int32_t code, const char* conflictClientGuid = nullptr) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnReconnectFailed(code, conflictClientGuid); });
  }
  void FireGroupUserJoined(const char* userId) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnGroupUserJoined(userId); });
  }
  void FireGroupUserLeaved(const char* userId) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnGroupUserLeaved(userId); });
  }
  void FireGroupMediaList(const std::vector<std::string>& userIds, const std::vector<nerova::KvpMediaItem>& items,
                          bool complete) {
    // `complete` is passed on as given, so a test can deliver a list in several parts by calling
    // this with false and then once with true.
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnGroupMediaList(userIds, items, complete); });
  }
  void FireRecvRep(uint32_t result, const char* srcUserId, uint8_t type, const char* mediaId, uint32_t channelId,
                   uint32_t checkCode, bool recv) {
    WithAv([&](nerova::IKvpAvListener* l) { l->OnRecvRep(result, srcUserId, type, mediaId, channelId, checkCode, recv); });
  }
  void FireRecvOperateRep(uint32_t result, const char* srcUserId, uint8_t type, const char* mediaId, bool recv,
                          const char* streamServer, const char* streamId, const char* subscribeToken) {
    WithAv([&](nerova::IKvpAvListener* l) {
      l->OnRecvOperateRep(result, srcUserId, type, mediaId, recv, streamServer, streamId, subscribeToken);
    });
  }
  void FireSendEnable(uint8_t type, const char* mediaId, uint32_t channelId, uint32_t checkCode, bool send) {
    // An EnableSend the listener makes inside the callback is already in SendEnableAnswers() when
    // this returns, since delivery is synchronous.
    WithAv([&](nerova::IKvpAvListener* l) { l->OnSendEnable(type, mediaId, channelId, checkCode, send); });
  }
  void FireMediaSendReq(uint8_t type, const char* mediaId, bool send, const char* streamServer,
                        const char* streamId, const char* publishToken) {
    // The counterpart on the client side is ReplyMediaSend, whose arguments are found in
    // SendResults().
    WithAv([&](nerova::IKvpAvListener* l) {
      l->OnMediaSendReq(type, mediaId, send, streamServer, streamId, publishToken);
    });
  }
  void FirePauseRecvRep(uint8_t result, const char* srcUserId, uint8_t type, const char* mediaId, bool pause) {
    WithAv([&](nerova::IKvpAvListener* l) { l->OnPauseRecvRep(result, srcUserId, type, mediaId, pause); });
  }
  // One tick of the connection's reconnect timer.
  void Tick() {
    // No timer runs here: time passes for the client only as often as the test calls this, so ten
    // ticks take ten calls and no waiting.
    WithAv([&](nerova::IKvpAvListener* l) { l->OnTick(); });
  }

 private:
  // Guards the records against null, from which a std::string must not be built.
  static std::string S(const char* s) { return s ? std::string(s) : std::string(); }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> g(recordMutex_);
    calls_.push_back(call);
  }

  // Listeners are called under the listener lock, so once RemoveListener or
  // SetListener(null) returns, no call is under way any more.
  template <typename F>
  void ForEach(F&& f) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    // The loop runs over a copy, so a listener may add or remove listeners from inside its
    // callback without invalidating the iteration. One added that way gets its first call with the
    // next event.
    std::vector<nerova::IKvpConnectionListener*> copy = listeners_;
    for (auto* l : copy) f(l);
  }
  template <typename F>
  void WithAv(F&& f) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    // Without a stream listener the event is dropped, not queued, so a test has to fire after the
    // client has called SetListener.
    if (avListener_) f(avListener_);
  }

  std::atomic<uint32_t> refs_{0};
  std::atomic<uint32_t> status_{0};
  std::atomic<uint32_t> serverType_{nerova::KVP_SERVER_GW};
  std::atomic<uint16_t> destAppId_{1};
  // Shared by the five stream requests; it does not affect JoinGroup, Logout or the refused calls.
  std::atomic<bool> requestsSucceed_{true};
  std::mutex valueMutex_;
  std::string serverAddr_ = "127.0.0.1:1";
  std::string appId_ = "app";
  std::string userId_ = "1000";
  std::string guid_ = "00000000-0000-0000-0000-000000000001";

  // Recursive because callbacks run with it held and may call AddListener, RemoveListener or
  // SetListener on the same thread, which would deadlock on a plain mutex. A callback must not
  // wait for another thread that needs one of these calls, since that thread is blocked until the
  // event ends.
  std::recursive_mutex listenerMutex_;
  std::vector<nerova::IKvpConnectionListener*> listeners_;
  nerova::IKvpAvListener* avListener_ = nullptr;

  // Held only while a record is added, copied or cleared, and no listener is called under it. It
  // may thus be taken inside a callback, after the listener lock; taking the two in the opposite
  // order elsewhere could deadlock.
  std::mutex recordMutex_;
  std::vector<RecvRequest> recvRequests_;
  std::vector<PauseRequest> pauseRequests_;
  std::vector<SendEnableAnswer> sendEnableAnswers_;
  std::vector<SendResult> sendResults_;
  std::vector<StreamSize> streamSizes_;
  std::vector<std::string> calls_;
};

}  // namespace testing_support
