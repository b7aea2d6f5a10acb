#pragma once
// The service-platform online manager (component "OnlineManager") and the
// meeting tunnel through which the client joins a meeting on the platform.
#include <cstdint>
#include <string>

#include "framework/wtypes.h"

namespace nerova {
class IKvpConnection;
}
namespace webrequest {
struct IWebRequest;
}

namespace onlinemanager {

inline constexpr GUID IID_IOnlineManager = {0x9c4b7a02, 0x61e3, 0x4d58, {0xa0, 0x7f, 0x3e, 0x92, 0x1d, 0x46, 0xc8, 0x15}};

// The platform's address of a meeting.
struct MeetingAddress {
  uint16_t appId = 0;
  uint32_t checkCode = 0;
  std::string addr;
  GUID guid{};
};

// What a mode-2 join carries.
struct MeetingJoinInfo {
  MeetingAddress address;
  uint32_t userId = 0;
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  std::string text;  // empty: not carried
};

// Receives the tunnel's join result.
class IMeetingTunnelNotify {
 public:
  virtual void OnJoinMeetingResult(int32_t result) = 0;
  virtual ~IMeetingTunnelNotify() = default;
};

class IMeetingTunnel {
 public:
  virtual void SetNotify(IMeetingTunnelNotify* notify) = 0;
  virtual void RemoveNotify(IMeetingTunnelNotify* notify) = 0;
  // Mode 1 joins with the address alone; nonzero on success.
  virtual int JoinMeeting(const MeetingAddress& address) = 0;
  virtual int JoinMeeting(const MeetingJoinInfo& info) = 0;
  virtual void LeaveMeeting() = 0;
  virtual ~IMeetingTunnel() = default;
};

struct IOnlineManager : public IUnknown {
  // 0 on success.
  virtual HRESULT Initialize(webrequest::IWebRequest* webRequest) = 0;
  // The connection handed to the media processor, or null.
  virtual HRESULT GetKvpConnectionForAVMP(nerova::IKvpConnection** connection) = 0;
  // The tunnel of mode 1 or 2, or null.
  virtual HRESULT GetMeetingTunnel(uint32_t mode, IMeetingTunnel** tunnel) = 0;
  // Stops it before release.
  virtual HRESULT Destroy() = 0;
};

}  // namespace onlinemanager
