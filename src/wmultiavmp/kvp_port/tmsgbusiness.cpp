#include "kvp_port/tmsgbusiness.h"

#include "kvp_port/kvplog.h"

namespace kvp_port {

namespace {

constexpr uint32_t kUserMsgGenerator = 0;
constexpr uint32_t kGroupMsgGenerator = 1;
constexpr HRESULT kNoGroup = 2;

const char* Show(const char* text) { return text ? text : ""; }

}  // namespace

TMsgBusinessImpl::TMsgBusinessImpl(nerova::IKvpConnection* connection) : connection_(connection) {}

TMsgBusinessImpl::~TMsgBusinessImpl() = default;

uint32_t TMsgBusinessImpl::AllocateId(uint32_t generator) {
  std::lock_guard<std::mutex> guard(idsMutex_);
  return ids_.Allocate(generator);
}

void TMsgBusinessImpl::ReleaseId(uint32_t generator, uint32_t id) {
  std::lock_guard<std::mutex> guard(idsMutex_);
  ids_.Release(generator, id);
}

HRESULT TMsgBusinessImpl::AddListener(nerova::IKvpTMsgListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&lock_);
  listeners_.insert(listener);
  return S_OK;
}

HRESULT TMsgBusinessImpl::RemoveListener(nerova::IKvpTMsgListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&lock_);
  listeners_.erase(listener);
  return S_OK;
}

HRESULT TMsgBusinessImpl::SendUserMsg(const char* dstUserId, const char* text, uint32_t* msgId) {
  const uint32_t id = AllocateId(kUserMsgGenerator);
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "SG", 11000);
  KvpJson::AddString(d, "dst_user_id", dstUserId);
  KvpJson::AddUint(d, "msg_id", id);
  KvpJson::AddString(d, "msg", text);
  // A text that did not leave is the caller's to know about: its failure is
  // returned, not only hidden behind an unwritten id.
  if (connection_->SendJson(d) != S_OK) {
    ReleaseId(kUserMsgGenerator, id);
    return E_FAIL;
  }
  if (msgId) *msgId = id;
  return S_OK;
}

HRESULT TMsgBusinessImpl::SendGroupMsg(const char* text, uint32_t* msgId) {
  return SendGroup(noUsers_, noUsers_, text, msgId);
}

HRESULT TMsgBusinessImpl::SendGroupMsgToUsers(const std::vector<std::string>& userIds, const char* text,
                                              uint32_t* msgId) {
  return SendGroup(userIds, noUsers_, text, msgId);
}

HRESULT TMsgBusinessImpl::SendGroupMsgExcept(const std::vector<std::string>& userIds, const char* text,
                                             uint32_t* msgId) {
  return SendGroup(noUsers_, userIds, text, msgId);
}

HRESULT TMsgBusinessImpl::SendGroup(const std::vector<std::string>& whiteList,
                                    const std::vector<std::string>& blackList, const char* text, uint32_t* msgId) {
  const std::string groupId = connection_->GetGroupId();
  if (groupId.empty()) {
    KVP_LOG(LOG_WARNING, "TMsgBusinessImpl::SendGroupMsg fail gropuid is empty.\n");
    return kNoGroup;
  }
  const uint32_t id = AllocateId(kGroupMsgGenerator);
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "SG", 11006);
  KvpJson::AddString(d, "group_id", groupId.c_str());
  KvpJson::AddUint(d, "msg_id", id);
  KvpJson::AddString(d, "msg", text);
  if (!whiteList.empty()) {
    KvpJson::AddStringArray(d, "white_list", whiteList);
  } else if (!blackList.empty()) {
    KvpJson::AddStringArray(d, "black_list", blackList);
  }
  if (connection_->SendJson(d) != S_OK) {
    ReleaseId(kGroupMsgGenerator, id);
    return E_FAIL;
  }
  if (msgId) *msgId = id;
  return S_OK;
}

int32_t TMsgBusinessImpl::OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) {
  if (business == nullptr) return 0;
  switch (id) {
    case 11000:
      OnIncoming(message, false);
      break;
    case 11006:
      OnIncoming(message, true);
      break;
    case 11001:
    case 11007: {
      const int32_t result = KvpJson::GetResult(message);
      if (result != 0) {
        const char* info = Show(KvpJson::GetString(message, "error_info"));
        if (id == 11001) {
          KVP_LOG(LOG_WARNING, "TMsgBusinessImpl::OnJsonMessage send singlemsg error result:%d, info:%s.\n", result,
                  info);
        } else {
          KVP_LOG(LOG_WARNING, "TMsgBusinessImpl::OnJsonMessage send groupmsg error result:%d, info:%s.\n", result,
                  info);
        }
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

void TMsgBusinessImpl::OnIncoming(const rapidjson::Value& m, bool group) {
  const char* src = KvpJson::GetString(m, "src_user_id");
  const char* text = KvpJson::GetString(m, "msg");
  const uint32_t msgId = KvpJson::GetUint(m, "msg_id", 0);
  Notify([&](nerova::IKvpTMsgListener* l) {
    if (group) {
      l->OnGroupMsg(src, msgId, text);
    } else {
      l->OnUserMsg(src, msgId, text);
    }
  });
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "SG", group ? 11010 : 11004);
  KvpJson::AddString(d, "src_user_id", src);
  KvpJson::AddUint(d, "msg_id", msgId);
  // A receipt the connection refuses is dropped: the sender's platform
  // resends or gives up on its own.
  connection_->SendJson(d);
}

}  // namespace kvp_port
