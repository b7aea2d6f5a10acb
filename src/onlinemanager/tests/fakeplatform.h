/*
 * Lets a test stand on the far side of the online manager: FakeFactory creates a FakeConnection,
 * which holds the FakeOnline that QueryBusiness lends out. Calls from the code under test end up
 * in lists and counters, and the results they get come from public fields a test can set
 * beforehand. Events go the other way, from Fire and DeliverPage to the listeners registered by
 * then. The getters return copies made under the lock, so a test can look at them while other
 * threads go on calling.
 */
#pragma once
// A platform connection and online business for the online manager's tests:
// the connection records what it is asked (logins, joins, leaves, logouts)
// and lets the test raise its listener events; the online business records
// refreshes and lets the test deliver presence pages. A small component
// factory hands out such connections by the connection's class id.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "onlinemanager/kvpconnection.h"

namespace onlinemanager::testfakes {

// Refreshes and listener registrations leave a trace here; the invitation and state calls just
// report success.
class FakeOnline : public nerova::IKvpOnline {
 public:
  int32_t OnJsonMessage(const char*, int32_t, const rapidjson::Value&) override { return 0; }
  HRESULT AddListener(nerova::IKvpOnlineListener* listener) override {
    std::lock_guard<std::mutex> hold(mutex);
    // A listener registered twice is kept once, so DeliverPage reaches it once and a single
    // RemoveListener takes it off.
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
    return S_OK;
  }
  HRESULT RemoveListener(nerova::IKvpOnlineListener* listener) override {
    std::lock_guard<std::mutex> hold(mutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    return S_OK;
  }
  HRESULT RefreshUserOnline(const std::vector<std::string>&, uint32_t* seqId) override { return Refresh(seqId); }
  HRESULT RefreshCompanyOnline(uint32_t* seqId) override { return Refresh(seqId); }
  HRESULT RefreshAllOnline(uint32_t* seqId) override { return Refresh(seqId); }
  HRESULT SetCustomState(const char*) override { return S_OK; }
  HRESULT Invite(const std::vector<std::string>&, const std::vector<nerova::KvpAlias>&, const char*, const char*,
                 uint32_t*) override {
    return S_OK;
  }
  HRESULT CancelInvite(const std::vector<std::string>&, const std::vector<nerova::KvpAlias>&, uint32_t) override {
    return S_OK;
  }
  HRESULT AcceptInvite(const char*, uint32_t, const char*) override { return S_OK; }
  HRESULT RejectInvite(const char*, uint32_t, const char*) override { return S_OK; }

  // Delivers a one-page refresh reply to the listeners.
  void DeliverPage(uint32_t seqId, const std::vector<nerova::KvpUserOnline>& users) {
    // The loop runs over a copy, with the mutex free. The mutex is not recursive, so a listener
    // that adds or removes itself from the callback would block for good if it were held. A
    // listener removed after the copy was made is still called in this round.
    for (nerova::IKvpOnlineListener* l : Listeners()) l->OnRefreshOnlineResult(0, seqId, users, 1, 0);
  }
  std::vector<nerova::IKvpOnlineListener*> Listeners() {
    std::lock_guard<std::mutex> hold(mutex);
    return listeners;
  }

  std::mutex mutex;
  std::vector<nerova::IKvpOnlineListener*> listeners;
  std::atomic<uint32_t> lastSeq{0};
  std::atomic<int> refreshes{0};

 private:
  // The three refresh kinds draw from one sequence: a user refresh followed by a company refresh
  // gets 1 and then 2. A test answers the newest request by passing lastSeq to DeliverPage.
  HRESULT Refresh(uint32_t* seqId) {
    ++refreshes;
    // Taken into a local so that two refreshes at the same time each hand back their own number.
    const uint32_t seq = ++lastSeq;
    if (seqId != nullptr) *seqId = seq;
    return S_OK;
  }
};

// The texts are copied, so a record outlives the pointers passed to Login. httpClient is kept as
// the bare pointer without a reference and is usable only while its owner keeps the client.
struct LoginCall {
  std::string serverAddr;
  nerova::IKvpHttpClient* httpClient = nullptr;
  std::string appId, token, clientGuid, companyId, userId, mutexType, extendInfo;
  bool force = false;
  bool registered = false;
};

struct GwLoginCall {
  GUID guid{};
  std::string userId;
  uint32_t checkCode = 0;
  uint16_t destAppId = 0;
  std::string serverAddr;
};

// Counts references and deletes itself on the last Release, so it has to be created with new.
class FakeConnection : public nerova::IKvpConnection {
 public:
  // The counter is optional and is written again by the destructor, so it must outlive the
  // connection.
  explicit FakeConnection(std::atomic<int>* alive = nullptr) : alive_(alive) {
    if (alive_ != nullptr) ++*alive_;
  }
  virtual ~FakeConnection() {
    if (alive_ != nullptr) --*alive_;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == nerova::IID_IKvpConnection || iid == IID_IUnknown) {
      *out = static_cast<nerova::IKvpConnection*>(this);
      // The caller gets a reference of its own and has to release it.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    // The count is kept in a local because refs is gone once the object has deleted itself.
    const uint32_t left = --refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT AddListener(nerova::IKvpConnectionListener* listener) override {
    if (listener == nullptr) return E_INVALIDARG;
    // The mutex is recursive because Fire holds it while calling listeners, and a listener may add
    // or remove itself from inside its callback on the same thread.
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
    return S_OK;
  }
  HRESULT RemoveListener(nerova::IKvpConnectionListener* listener) override {
    if (listener == nullptr) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(mutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    return S_OK;
  }
  HRESULT Login(const char* serverAddr, nerova::IKvpHttpClient* httpClient, const char* appId, const char* token,
                const char* clientGuid, const char* companyId, const char* userId, const char* mutexType,
                const char* extendInfo, bool forceLogin, bool registeredUser) override {
    // A null argument is recorded as "(null)", which lets a test tell it from an empty text.
    auto s = [](const char* t) { return std::string(t != nullptr ? t : "(null)"); };
    {
      // The call is recorded and the lock given up before the hook runs. The hook therefore
      // already finds this login in Logins(), and other threads can use the connection meanwhile.
      std::lock_guard<std::recursive_mutex> hold(mutex);
      logins.push_back(LoginCall{s(serverAddr), httpClient, s(appId), s(token), s(clientGuid), s(companyId),
                                 s(userId), s(mutexType), s(extendInfo), forceLogin, registeredUser});
    }
    if (onLogin) onLogin();
    // Read after the hook, so onLogin can still choose the result of the very call it runs in.
    return loginResult;
  }
  HRESULT LoginOldGw(const GUID& meetingGuid, const char* userId, uint32_t checkCode, uint16_t destAppId,
                     const char* serverAddr) override {
    {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      gwLogins.push_back(GwLoginCall{meetingGuid, userId != nullptr ? userId : "(null)", checkCode, destAppId,
                                     serverAddr != nullptr ? serverAddr : "(null)"});
    }
    // Both kinds of login share one hook and one result field; the list that grew tells them
    // apart.
    if (onLogin) onLogin();
    return loginResult;
  }
  HRESULT Logout() override {
    ++logouts;
    if (onLogout) onLogout();
    return S_OK;
  }
  uint32_t GetStatus() override { return 0; }
  uint32_t GetServerType() override { return nerova::KVP_SERVER_CP; }
  std::string GetServerAddr() override { return {}; }
  std::string GetAppId() override { return {}; }
  std::string GetUserId() override { return {}; }
  std::string GetGroupId() override { return {}; }
  uint16_t GetDestAppId() override { return 1; }
  std::string GetMixerUserId() override { return "0"; }
  int32_t JoinGroup(const char* groupId) override {
    {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      joins.push_back(groupId != nullptr ? groupId : "(null)");
    }
    // As with logins, the group is in the list before the hook runs, and joinResult is read after
    // it.
    if (onJoin) onJoin();
    return joinResult;
  }
  HRESULT LeaveGroup() override {
    ++leaves;
    return leaveResult;
  }
  HRESULT AddBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT RemoveBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT QueryBusiness(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The online business is a member lent without adding a reference, so the pointer is good only
    // as long as the connection lives.
    if (iid == nerova::IID_IKvpOnline) {
      *out = static_cast<nerova::IKvpOnline*>(&online);
      return S_OK;
    }
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SendJson(const rapidjson::Document&) override { return S_OK; }
  HRESULT SendData(const uint8_t*, uint32_t) override { return S_OK; }

  // Raises an event on every listener, as the connection's thread would.
  template <typename Call>
  void Fire(Call&& call) {
    // Held over the whole round, so a RemoveListener from another thread returns only after the
    // round is over and its listener is no longer being called.
    std::lock_guard<std::recursive_mutex> hold(mutex);
    // The recursive mutex lets a listener change the list from its callback, which would
    // invalidate iterators over the list itself. One removed that way by an earlier listener is
    // still called this round.
    const std::vector<nerova::IKvpConnectionListener*> copy = listeners;
    for (nerova::IKvpConnectionListener* l : copy) call(l);
  }
  // One reconnect tick: the listeners' votes, in order.
  std::vector<int32_t> Vote() {
    std::vector<int32_t> votes;
    // Votes come in registration order, so votes[0] belongs to the listener added first.
    Fire([&](nerova::IKvpConnectionListener* l) { votes.push_back(l->OnReconnectStart()); });
    return votes;
  }
  size_t ListenerCount() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return listeners.size();
  }
  std::vector<LoginCall> Logins() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return logins;
  }
  std::vector<GwLoginCall> GwLogins() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return gwLogins;
  }
  std::vector<std::string> Joins() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return joins;
  }

  // Starts at 1: that reference belongs to whoever created the connection.
  std::atomic<uint32_t> refs{1};
  std::recursive_mutex mutex;
  std::vector<nerova::IKvpConnectionListener*> listeners;
  std::vector<LoginCall> logins;
  std::vector<GwLoginCall> gwLogins;
  std::vector<std::string> joins;
  std::atomic<int> logouts{0};
  std::atomic<int> leaves{0};
  HRESULT loginResult = S_OK;
  int32_t joinResult = 0;
  HRESULT leaveResult = S_OK;
  // Run inside Login / LoginOldGw, JoinGroup and Logout: a real connection
  // may report synchronously from there.
  std::function<void()> onLogin, onJoin, onLogout;
  FakeOnline online;

 private:
  std::atomic<int>* alive_;
};

// Hands out fake connections for the connection's class id, as the
// framework would create the connection component.
class FakeFactory : public IComponentFactory {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is fixed because the test owns the factory; releasing it deletes nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Counted before the checks below, so a refused request uses up a number too. With failAt = 2,
    // one refused request followed by a valid one makes the valid one fail.
    ++creations;
    if (clsid != CLSID_KvpConnection || iid != nerova::IID_IKvpConnection || outer != nullptr) return E_NOINTERFACE;
    if (failAt != 0 && creations == failAt) return E_FAIL;
    // The new connection's first reference passes to the caller through out. The factory keeps
    // none, so an entry in created dangles after the last Release.
    auto* connection = new FakeConnection(&alive);
    created.push_back(connection);
    *out = static_cast<nerova::IKvpConnection*>(connection);
    return S_OK;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_NOTIMPL; }

  int creations = 0;
  int failAt = 0;  // the creation (counted from 1) that fails; 0: none
  std::vector<FakeConnection*> created;  // not owned
  // Each connection raises this when built and lowers it when deleted, so 0 at the end of a test
  // shows that none leaked. The factory has to outlive its connections for that.
  std::atomic<int> alive{0};
};

}  // namespace onlinemanager::testfakes
