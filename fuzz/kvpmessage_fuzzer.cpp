// Feeds arbitrary bytes to the platform connection's message handling as the
// connection routes them: JSON messages to the online, stream and
// text-message businesses, gateway commands to the stream business, then
// timer ticks; also to the log masking of both forms.
//
// Input: one control byte (bit 0: gateway XML instead of JSON; bits 1-2: the
// number of ticks after the message, times 40), then the payload.
#include <tinyxml.h>

#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "kvp_port/avbusiness.h"
#include "kvp_port/kvpmessages.h"
#include "kvp_port/onlinebusiness.h"
#include "kvp_port/tmsgbusiness.h"

using fuzz_support::Check;

namespace {

// Answers every send, so receipts and answers are written too.
class FuzzConnection : public nerova::IKvpConnection {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT AddListener(nerova::IKvpConnectionListener*) override { return S_OK; }
  HRESULT RemoveListener(nerova::IKvpConnectionListener*) override { return S_OK; }
  HRESULT Login(const char*, nerova::IKvpHttpClient*, const char*, const char*, const char*, const char*, const char*,
                const char*, const char*, bool, bool) override {
    return S_OK;
  }
  HRESULT LoginOldGw(const GUID&, const char*, uint32_t, uint16_t, const char*) override { return S_OK; }
  HRESULT Logout() override { return S_OK; }
  uint32_t GetStatus() override { return nerova::kKvpStatusGroupJoined; }
  uint32_t GetServerType() override { return serverType; }
  std::string GetServerAddr() override { return ""; }
  std::string GetAppId() override { return ""; }
  std::string GetUserId() override { return ""; }
  std::string GetGroupId() override { return "g"; }
  uint16_t GetDestAppId() override { return 1; }
  std::string GetMixerUserId() override { return ""; }
  int32_t JoinGroup(const char*) override { return 0; }
  HRESULT LeaveGroup() override { return S_OK; }
  HRESULT AddBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT RemoveBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT QueryBusiness(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SendJson(const rapidjson::Document& message) override {
    Check(!kvp_port::KvpJson::ToText(message).empty());
    return S_OK;
  }
  HRESULT SendData(const uint8_t* data, uint32_t length) override {
    Check(data != nullptr && length > 0);
    return S_OK;
  }
  uint32_t serverType = nerova::KVP_SERVER_CP;
};

// Answers every incoming invitation, so the stores change while listeners run.
class Answering : public nerova::IKvpOnlineListener {
 public:
  explicit Answering(kvp_port::OnlineBusinessImpl* online) : online_(online) {}
  void OnRefreshOnlineResult(uint16_t code, uint32_t, const std::vector<nerova::KvpUserOnline>&, int32_t total,
                             int32_t current) override {
    Check(code == 0 || code == 302);
    // Every reply can end its refresh.
    Check(total >= 1 && current >= 0 && current < total);
  }
  void OnInviteIncome(const char* inviter, uint32_t id, const char*, const char*) override {
    if (id % 2 == 0) online_->AcceptInvite(inviter, id, nullptr);
  }
  void OnInviteAccepted(const char*, uint32_t, const char*) override {}
  void OnInviteRejected(const char*, uint32_t, int32_t reason, const char*) override {
    Check(reason >= 0 && reason <= 2);
  }
  void OnInviteCanceled(const char*, uint32_t, int32_t) override {}
  void OnUserTerminalStateChanged(const char* userId, const nerova::KvpTerminalState&) override {
    Check(userId != nullptr);
  }

 private:
  kvp_port::OnlineBusinessImpl* online_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const uint8_t control = data[0];
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);

  FuzzConnection conn;
  kvp_port::AvBusinessImpl av(&conn);
  kvp_port::OnlineBusinessImpl online(&conn);
  kvp_port::TMsgBusinessImpl tmsg(&conn);
  Answering listener(&online);
  online.AddListener(&listener);
  // An own invitation, so that answers may find it.
  online.Invite({"1", "2"}, {}, "g", nullptr, nullptr);

  if (control & 1) {
    conn.serverType = nerova::KVP_SERVER_GW;
    TiXmlElement cmd("cmd");
    if (kvp_port::KvpXml::ParseCmd(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), cmd)) {
      av.OnXmlMessage(cmd);
      kvp_port::KvpXml::ToLogText(cmd);
    }
  } else {
    rapidjson::Document d;
    const char* business = nullptr;
    int32_t id = 0;
    if (kvp_port::KvpJson::Parse(payload.data(), payload.size(), d, &business, &id) == kvp_port::KvpJson::kParsed) {
      Check(business != nullptr);
      const std::string b = business;
      if (b == "PS" || b == "GS") online.OnJsonMessage(business, id, d);
      if (b == "SS") av.OnJsonMessage(business, id, d);
      if (b == "SG") Check(tmsg.OnJsonMessage(business, id, d) == 1);
      kvp_port::KvpJson::ToLogText(d);
    }
  }
  const int ticks = ((control >> 1) & 3) * 40;
  for (int i = 0; i < ticks; ++i) {
    online.OnTick();
    av.OnTick();
  }
  online.Reset();
  return 0;
}
