#pragma once
// The text-message business: texts to one user or to the joined group, a
// receipt for every text received, received texts handed to listeners.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/wlock.h"
#include "kvp_port/kvpmessages.h"
#include "onlinemanager/kvpconnection.h"

namespace kvp_port {

class TMsgBusinessImpl : public nerova::IKvpTMsg {
 public:
  explicit TMsgBusinessImpl(nerova::IKvpConnection* connection);
  ~TMsgBusinessImpl() override;
  TMsgBusinessImpl(const TMsgBusinessImpl&) = delete;
  TMsgBusinessImpl& operator=(const TMsgBusinessImpl&) = delete;

  int32_t OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) override;
  HRESULT AddListener(nerova::IKvpTMsgListener* listener) override;
  HRESULT RemoveListener(nerova::IKvpTMsgListener* listener) override;
  // 0 when sent, E_FAIL when the connection refused or failed the send.
  HRESULT SendUserMsg(const char* dstUserId, const char* text, uint32_t* msgId) override;
  // 0 when sent, 2 when no group is joined, E_FAIL when the send failed.
  HRESULT SendGroupMsg(const char* text, uint32_t* msgId) override;
  HRESULT SendGroupMsgToUsers(const std::vector<std::string>& userIds, const char* text, uint32_t* msgId) override;
  HRESULT SendGroupMsgExcept(const std::vector<std::string>& userIds, const char* text, uint32_t* msgId) override;

 private:
  // Calls fn for every listener under the lock; one removed before its turn
  // (from inside a listener call) is skipped.
  template <typename Fn>
  void Notify(Fn&& fn) {
    WBASELIB::WAutoLock guard(&lock_);
    const std::vector<nerova::IKvpTMsgListener*> snapshot(listeners_.begin(), listeners_.end());
    for (nerova::IKvpTMsgListener* l : snapshot) {
      if (listeners_.count(l) != 0) fn(l);
    }
  }
  HRESULT SendGroup(const std::vector<std::string>& whiteList, const std::vector<std::string>& blackList,
                    const char* text, uint32_t* msgId);
  void OnIncoming(const rapidjson::Value& message, bool group);

  nerova::IKvpConnection* connection_;
  WBASELIB::WLock lock_;  // recursive; guards the listeners, held while they are called
  std::set<nerova::IKvpTMsgListener*> listeners_;
  const std::vector<std::string> noUsers_;
  // Requests come from any caller thread; the generators have no lock of
  // their own, and the listener lock must not be waited for by a caller.
  uint32_t AllocateId(uint32_t generator);
  void ReleaseId(uint32_t generator, uint32_t id);
  std::mutex idsMutex_;
  RequestIdGens ids_;
};

}  // namespace kvp_port
