#pragma once
// A scriptable service-platform connection and its audio/video business for
// tests: it records every request the client sends to the platform and lets
// the test fire the platform's events (login, group, grants, receive
// replies, pause replies, ticks) on the test's own thread.
//
// The object is owned by the test (a member or a local); its reference
// count is only tracked, so a test can check that users released it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "onlinemanager/kvpconnection.h"

namespace testing_support {

class FakeKvpConnection : public nerova::IKvpConnection, public nerova::IKvpAv {
 public:
  struct RecvRequest {
    uint8_t mediaType;
    std::string mediaId, guid, userId;
    bool recv;
    std::string srcUserId;
  };
  struct PauseRequest {
    uint8_t mediaType;
    std::string mediaId, guid, userId, srcUserId;
    bool pause;
  };
  struct SendEnableAnswer {
    uint8_t mediaType;
    std::string mediaId, guid, userId;
    bool send;
  };
  struct SendResult {
    int32_t result;
    std::string streamId;
    bool send;
  };
  struct StreamSize {
    std::string streamId;
    uint32_t width, height, channelType, reportType;
  };

  FakeKvpConnection() = default;
  FakeKvpConnection(const FakeKvpConnection&) = delete;
  FakeKvpConnection& operator=(const FakeKvpConnection&) = delete;
  virtual ~FakeKvpConnection() = default;

  // ---- values the connection answers (set by the test) ----
  void SetStatus(uint32_t status) { status_ = status; }
  void SetLoginMode(uint32_t mode) { loginMode_ = mode; }
  void SetMediaAppId(uint16_t id) { mediaAppId_ = id; }
  void SetServerAddr(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); serverAddr_ = v; }
  void SetAppId(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); appId_ = v; }
  void SetUserId(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); userId_ = v; }
  void SetGuidText(const std::string& v) { std::lock_guard<std::mutex> g(valueMutex_); guid_ = v; }
  // Answer of the request operations (true = sent).
  void SetRequestsSucceed(bool ok) { requestsSucceed_ = ok; }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == nerova::IID_IKvpConnection) {
      *out = static_cast<nerova::IKvpConnection*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  // References taken by users (the test's own ownership is not counted).
  uint32_t RefCount() const { return refs_.load(); }

  // ---- IKvpConnection ----
  void AddListener(nerova::IKvpConnectionListener* listener) override {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    for (auto* l : listeners_)
      if (l == listener) return;
    listeners_.push_back(listener);
  }
  void RemoveListener(nerova::IKvpConnectionListener* listener) override {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (*it == listener) {
        listeners_.erase(it);
        return;
      }
    }
  }
  uint32_t GetStatus() override { return status_.load(); }
  uint32_t GetLoginMode() override { return loginMode_.load(); }
  std::string GetServerAddr() override { std::lock_guard<std::mutex> g(valueMutex_); return serverAddr_; }
  std::string GetAppId() override { std::lock_guard<std::mutex> g(valueMutex_); return appId_; }
  std::string GetUserId() override { std::lock_guard<std::mutex> g(valueMutex_); return userId_; }
  std::string GetGuidText() override { std::lock_guard<std::mutex> g(valueMutex_); return guid_; }
  uint16_t GetMediaAppId() override { return mediaAppId_.load(); }
  HRESULT QueryBusiness(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == nerova::IID_IKvpAv) {
      *out = static_cast<nerova::IKvpAv*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // ---- IKvpAv ----
  void SetListener(nerova::IKvpAvListener* listener) override {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    avListener_ = listener;
  }
  bool RecvMedia(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId, bool recv,
                 const char* srcUserId) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    recvRequests_.push_back({mediaType, S(mediaId), S(guid), S(userId), recv, S(srcUserId)});
    return requestsSucceed_.load();
  }
  bool PauseMedia(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId,
                  const char* srcUserId, bool pause) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    pauseRequests_.push_back({mediaType, S(mediaId), S(guid), S(userId), S(srcUserId), pause});
    return requestsSucceed_.load();
  }
  bool SendEnableRsp(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId,
                     bool send) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    sendEnableAnswers_.push_back({mediaType, S(mediaId), S(guid), S(userId), send});
    return requestsSucceed_.load();
  }
  bool ReportSendResult(int32_t result, const char* streamId, bool send) override {
    std::lock_guard<std::mutex> g(recordMutex_);
    sendResults_.push_back({result, S(streamId), send});
    return requestsSucceed_.load();
  }
  bool ReportStreamSize(const char* streamId, uint32_t width, uint32_t height, uint32_t channelType,
                        uint32_t reportType) override {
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
  void ClearRecords() {
    std::lock_guard<std::mutex> g(recordMutex_);
    recvRequests_.clear();
    pauseRequests_.clear();
    sendEnableAnswers_.clear();
    sendResults_.clear();
    streamSizes_.clear();
  }
  size_t ListenerCount() {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    return listeners_.size();
  }
  nerova::IKvpAvListener* AvListener() {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    return avListener_;
  }

  // ---- platform events, delivered on the caller's thread ----
  void FireLoginResult(int32_t result, const char* description = "", const char* cpVersion = "") {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnLoginResult(result, description, cpVersion); });
  }
  void FireJoinGroupResult(int32_t result) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnJoinGroupResult(result); });
  }
  void FireLeaveGroupResult(int32_t result) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnLeaveGroupResult(result); });
  }
  void FireConnectionLost(int32_t reason) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnConnectionLost(reason); });
  }
  // The answers of every listener, in order.
  std::vector<int32_t> FireReconnectQuery() {
    std::vector<int32_t> answers;
    ForEach([&](nerova::IKvpConnectionListener* l) { answers.push_back(l->OnReconnectQuery()); });
    return answers;
  }
  void FireReconnected() {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnReconnected(); });
  }
  void FireError(int32_t code, const char* text) {
    ForEach([&](nerova::IKvpConnectionListener* l) { l->OnError(code, text); });
  }
  void FireRecvRep(int32_t result, const char* srcUserId, uint8_t type, const char* mediaId, uint32_t channelId,
                   uint32_t checkCode, bool recv) {
    WithAv([&](nerova::IKvpAvListener* l) { l->OnRecvRep(result, srcUserId, type, mediaId, channelId, checkCode, recv); });
  }
  void FireRecvStreamRep(int32_t result, const char* srcUserId, uint8_t type, const char* mediaId, bool recv,
                         const char* streamServer, const char* streamId, const char* subscribeToken) {
    WithAv([&](nerova::IKvpAvListener* l) {
      l->OnRecvStreamRep(result, srcUserId, type, mediaId, recv, streamServer, streamId, subscribeToken);
    });
  }
  void FireSendEnable(uint8_t type, const char* mediaId, uint32_t channelId, uint32_t checkCode, bool send) {
    WithAv([&](nerova::IKvpAvListener* l) { l->OnSendEnable(type, mediaId, channelId, checkCode, send); });
  }
  void FireSendStreamReq(uint8_t type, const char* mediaId, bool send, const char* streamServer,
                         const char* streamId, const char* publishToken) {
    WithAv([&](nerova::IKvpAvListener* l) {
      l->OnSendStreamReq(type, mediaId, send, streamServer, streamId, publishToken);
    });
  }
  void FirePauseRep(int32_t result, const char* srcUserId, uint8_t type, const char* mediaId, bool pause) {
    WithAv([&](nerova::IKvpAvListener* l) { l->OnPauseRep(result, srcUserId, type, mediaId, pause); });
  }
  // One tick of the connection's reconnect timer.
  void Tick() {
    WithAv([&](nerova::IKvpAvListener* l) { l->OnTick(); });
  }

 private:
  static std::string S(const char* s) { return s ? std::string(s) : std::string(); }

  // Listeners are called under the listener lock, so once RemoveListener or
  // SetListener(null) returns, no call is under way any more.
  template <typename F>
  void ForEach(F&& f) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    std::vector<nerova::IKvpConnectionListener*> copy = listeners_;
    for (auto* l : copy) f(l);
  }
  template <typename F>
  void WithAv(F&& f) {
    std::lock_guard<std::recursive_mutex> g(listenerMutex_);
    if (avListener_) f(avListener_);
  }

  std::atomic<uint32_t> refs_{0};
  std::atomic<uint32_t> status_{0};
  std::atomic<uint32_t> loginMode_{0};
  std::atomic<uint16_t> mediaAppId_{1};
  std::atomic<bool> requestsSucceed_{true};
  std::mutex valueMutex_;
  std::string serverAddr_ = "127.0.0.1:1";
  std::string appId_ = "app";
  std::string userId_ = "1000";
  std::string guid_ = "00000000-0000-0000-0000-000000000001";

  std::recursive_mutex listenerMutex_;
  std::vector<nerova::IKvpConnectionListener*> listeners_;
  nerova::IKvpAvListener* avListener_ = nullptr;

  std::mutex recordMutex_;
  std::vector<RecvRequest> recvRequests_;
  std::vector<PauseRequest> pauseRequests_;
  std::vector<SendEnableAnswer> sendEnableAnswers_;
  std::vector<SendResult> sendResults_;
  std::vector<StreamSize> streamSizes_;
};

}  // namespace testing_support
