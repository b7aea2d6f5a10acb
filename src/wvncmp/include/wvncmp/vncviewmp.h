#pragma once
// The screen-share viewer (component "VncViewMP").
#include <cstdint>

#include "framework/wnotify.h"
#include "framework/wtypes.h"

struct ISessionManager2;

inline constexpr GUID IID_IVncViewMP = {0x2e8a4f63, 0x7d15, 0x4a92, {0x83, 0x5c, 0x1b, 0x0f, 0x6e, 0x27, 0x94, 0xd2}};

// How the viewer shows the shared screen.
struct ScreenShareViewInfo {
  void* parentView = nullptr;  // the view the viewer draws into
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t flags = 0;
};

struct IVncViewMP : public IUnknown {
  // Negative on failure.
  virtual HRESULT Initialize(ISessionManager2* sessionManager, const WBASE_NOTIFY* notify) = 0;
  virtual HRESULT StartView(const GUID& addr, uint32_t localUserId, uint32_t sharedUserId, uint32_t checkCode,
                            uint16_t appId, const char* server, const ScreenShareViewInfo& param) = 0;
  virtual HRESULT GetConfig(ScreenShareViewInfo* config) = 0;
  virtual HRESULT SetConfig(const ScreenShareViewInfo& config) = 0;
  virtual HRESULT StopView() = 0;
};
