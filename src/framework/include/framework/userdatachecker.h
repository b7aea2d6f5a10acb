#pragma once
// The framework's front for a source of device and system facts (device,
// processor, memory, disk, operating system) that the media quality monitor
// reports. Without a provider every query answers placeholders: "N/A" in each
// text field and 0 for the memory figures.
#include <atomic>
#include <cstdint>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/wtypes.h"

struct UserDataDeviceInfo {
  char version[16];
  char type[16];
};

struct UserDataCpuInfo {
  char version[16];
  char speed[32];
};

struct UserDataMemoryInfo {
  uint32_t size;
  uint32_t free;
};

struct UserDataDiscInfo {
  char version[16];
  char size[32];
  char detail[128];  // third text; its meaning is the provider's
};

struct UserDataOsInfo {
  char version[16];
  char name[16];
  char detail[16];  // third text; its meaning is the provider's
};

// A provider of the facts: whatever object the monitor is given.
struct IUserDataChecker {
  virtual HRESULT GetDeviceInfo(UserDataDeviceInfo* info) = 0;
  virtual HRESULT GetCpuInfo(UserDataCpuInfo* info) = 0;
  virtual HRESULT GetMemoryInfo(UserDataMemoryInfo* info) = 0;
  virtual HRESULT GetDiscInfo(UserDataDiscInfo* info) = 0;
  virtual HRESULT GetOsInfo(UserDataOsInfo* info) = 0;

 protected:
  ~IUserDataChecker() = default;
};

struct IUserDataCheckerAgent : public IUnknown {
  // Stores the provider without taking a reference; null clears it.
  virtual void SetChecker(IUserDataChecker* checker) = 0;
  virtual bool HasChecker() = 0;
  virtual HRESULT GetDeviceInfo(UserDataDeviceInfo* info) = 0;
  virtual HRESULT GetCpuInfo(UserDataCpuInfo* info) = 0;
  virtual HRESULT GetMemoryInfo(UserDataMemoryInfo* info) = 0;
  virtual HRESULT GetDiscInfo(UserDataDiscInfo* info) = 0;
  virtual HRESULT GetOsInfo(UserDataOsInfo* info) = 0;
};

namespace FRAMEWORKSDK {

class CUserDataCheckerAgent : public CFrameUnknown, public IUserDataCheckerAgent {
 public:
  CUserDataCheckerAgent(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("UserDataChecker", outer, factory) {}

  FRAMEWORK_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  void SetChecker(IUserDataChecker* checker) override;
  bool HasChecker() override;
  HRESULT GetDeviceInfo(UserDataDeviceInfo* info) override;
  HRESULT GetCpuInfo(UserDataCpuInfo* info) override;
  HRESULT GetMemoryInfo(UserDataMemoryInfo* info) override;
  HRESULT GetDiscInfo(UserDataDiscInfo* info) override;
  HRESULT GetOsInfo(UserDataOsInfo* info) override;

 private:
  // Set from the monitor's side and read by whichever thread reports.
  std::atomic<IUserDataChecker*> checker_{nullptr};
};

}  // namespace FRAMEWORKSDK
