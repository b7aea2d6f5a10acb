#pragma once
// The address configuration: the device's own IP addresses plus a list of
// further addresses (with optional ports) that other parts add. The session
// layer's listen manager reads the combined list to set up its listeners.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/wlock.h"

// Operation types of the setters.
enum : int32_t { ADDR_OP_ADD = 1, ADDR_OP_REMOVE = 2, ADDR_OP_REPLACE = 3 };

struct IIPConfig : public IUnknown {
  // list: items separated by ";" (the last ";" optional). 0, E_POINTER for a
  // null list, E_INVALIDARG when no item is a valid address or the type is unknown.
  virtual HRESULT SetAddrList(const char* list, int32_t type) = 0;
  // Writes every local IP, then every configured address, each followed by
  // ";", into buffer (size bytes with the NUL); items that do not fit are skipped.
  virtual HRESULT GetAddrList(char* buffer, int32_t size) = 0;
};

struct IAddrConfig : public IUnknown {
  virtual HRESULT SetAddrList(const char* list, int32_t type) = 0;
  virtual HRESULT GetAddrList(char* buffer, int32_t size) = 0;
  // One address with a port (0 = none).
  virtual HRESULT SetAddr(const char* address, int32_t port, int32_t type) = 0;
  // Like GetAddrList, but a configured address with a port reads "address:port".
  virtual HRESULT GetIPList(char* buffer, int32_t size) = 0;
};

class CAddrConfig : public IIPConfig, public IAddrConfig, public FRAMEWORKSDK::CFrameUnknown {
 public:
  CAddrConfig(IUnknown* outer, IComponentFactory* factory);
  ~CAddrConfig() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetAddrList(const char* list, int32_t type) override;
  HRESULT GetAddrList(char* buffer, int32_t size) override;
  HRESULT SetAddr(const char* address, int32_t port, int32_t type) override;
  HRESULT GetIPList(char* buffer, int32_t size) override;

  // Refreshes the local IP list from the system's interfaces. Always 1.
  int32_t InitIPList();

 private:
  struct ConfiguredAddr {
    std::string address;
    int32_t port;
  };

  HRESULT WriteList(char* buffer, int32_t size, bool withPorts);

  WBASELIB::WLock lock_;
  std::vector<std::string> local_ips_;
  std::vector<ConfiguredAddr> addrs_;
};
