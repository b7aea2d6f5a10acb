#pragma once
// A platform connection that does nothing for the businesses' tests,
// benchmarks and fuzz targets: it answers a fixed status, the chosen server
// type and group id, takes every send, and hands out no business. Subclasses
// override the sends to record or check what a business wrote. Header-only,
// so that programs without the test library can use it.
#include <cstdint>
#include <string>

#include "onlinemanager/kvpconnection.h"

namespace testing_support {

class InertKvpConnection : public nerova::IKvpConnection {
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
  HRESULT SendJson(const rapidjson::Document&) override { return S_OK; }
  HRESULT SendData(const uint8_t*, uint32_t) override { return S_OK; }
  virtual ~InertKvpConnection() = default;

  uint32_t serverType = nerova::KVP_SERVER_CP;
  std::string groupId;
};

}  // namespace testing_support
