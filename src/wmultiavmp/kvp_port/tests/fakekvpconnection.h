#pragma once
// A connection stand-in for the businesses' tests: it records every message
// a business sends (JSON as compact text, gateway commands as their bytes),
// answers with a chosen server type and group id, and can refuse sends.
#include <rapidjson/document.h>

#include <mutex>
#include <string>
#include <vector>

#include "kvp_port/kvpmessages.h"
#include "onlinemanager/kvpconnection.h"
#include "testing/capturinglog.h"
#include "wmultiavmp/mediainterfaces.h"

namespace kvp_test {

class FakeKvpConnection : public nerova::IKvpConnection {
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
  std::string GetGroupId() override { return groupId; }
  uint16_t GetDestAppId() override { return 1; }
  std::string GetMixerUserId() override { return ""; }
  int32_t JoinGroup(const char*) override { return 0; }
  HRESULT LeaveGroup() override { return S_OK; }
  HRESULT AddBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT RemoveBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT QueryBusiness(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SendJson(const rapidjson::Document& message) override {
    std::lock_guard<std::mutex> guard(mu);
    if (refuse) return E_FAIL;
    sent.push_back(kvp_port::KvpJson::ToText(message));
    return S_OK;
  }
  HRESULT SendData(const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(mu);
    if (refuse) return E_FAIL;
    sent.emplace_back(reinterpret_cast<const char*>(data), length);
    return S_OK;
  }

  uint32_t serverType = nerova::KVP_SERVER_CP;
  std::string groupId;
  bool refuse = false;
  std::vector<std::string> sent;
  std::mutex mu;  // sends may come from several threads
};

// Parses a hand-written message and hands it to a business as the connection
// routes it; answers the business's handled flag.
inline int32_t Deliver(nerova::IKvpBusinessBase& business, const std::string& text) {
  rapidjson::Document d;
  const char* b = nullptr;
  int32_t id = 0;
  if (kvp_port::KvpJson::Parse(text.data(), text.size(), d, &b, &id) != kvp_port::KvpJson::kParsed) return -1;
  return business.OnJsonMessage(b, id, d);
}

// Keeps the media network module's log lines for the life of the object.
class AvNetLogCapture : public testing_support::CapturingLog {
 public:
  AvNetLogCapture() : saved_(wmultiavmp::g_avNetLog) {
    level = 1;
    wmultiavmp::g_avNetLog = ModuleLogHandle{this, 7};
  }
  ~AvNetLogCapture() override { wmultiavmp::g_avNetLog = saved_; }
  AvNetLogCapture(const AvNetLogCapture&) = delete;
  AvNetLogCapture& operator=(const AvNetLogCapture&) = delete;

 private:
  ModuleLogHandle saved_;
};

}  // namespace kvp_test
