#pragma once
// The screen-share viewer (component "VncViewMP") as its owners see it:
// conference control starts it on a screen-share server session of its own
// (StartView); the screen-share render manager starts it without a network
// and carries the bytes itself (StartNoNetView, WriteVncData,
// AttachNoNetSink).
//
// The owner hears of the viewer through a kind-5 WBASE_NOTIFY; the function
// is called as (message id, wParam, lParam, event, user value) with these
// events (kVncEvent...):
//   1 login succeeded; 2 login failed or no session could be made;
//   3 the view ended (session closed, sharer stopped, viewer thread left);
//   5 the view size changed: wParam and lParam each pack two 16-bit sizes;
//   6 the stream is unusable: wParam the remote user id, lParam points to a
//     copy of the viewer's requested VNCViewConfig, valid during the call
//     only; the owner restarts the viewer with that user and configuration.
#include <cstdint>

#include "framework/wnotify.h"
#include "framework/wtypes.h"
#include "vncview/vncviewconfig.h"

class ICommonDataSink;

using vncview::VNCViewConfig;

inline constexpr GUID IID_IVncViewMP = {0xc18509c1, 0x100a, 0x4300, {0xac, 0x7f, 0xf5, 0xbd, 0xa5, 0xe5, 0xe2, 0x58}};
inline constexpr GUID IID_IImageGetter = {0x3db4df30, 0x4513, 0x416a, {0xa5, 0x23, 0x88, 0x78, 0xc8, 0x2a, 0x72, 0xf6}};

// Owner events.
inline constexpr uint32_t kVncEventLoginOk = 1;
inline constexpr uint32_t kVncEventLoginFailed = 2;
inline constexpr uint32_t kVncEventViewEnded = 3;
inline constexpr uint32_t kVncEventViewSize = 5;
inline constexpr uint32_t kVncEventBadData = 6;

// Reception figures of a viewer: frames and bits per second of its coded
// video, and the last coded picture's size. The third word is left alone.
struct VncVideoStatus {
  uint32_t framesPerSecond = 0;
  uint32_t bitsPerSecond = 0;
  uint32_t reserved = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct IVncViewMP : public IUnknown {
  // sessionSource: an object that answers ISessionManager (the framework
  // object), or null for a viewer that is fed without a network. 0 or a
  // failure code.
  virtual HRESULT Initialize(IUnknown* sessionSource, const WBASE_NOTIFY* notify) = 0;
  // Network mode: a session to addrLink for appId, login with the ids.
  virtual HRESULT StartView(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId, uint32_t shareValue,
                            uint16_t appId, const char* addrLink, const VNCViewConfig* config) = 0;
  virtual HRESULT SetConfig(const VNCViewConfig* config) = 0;
  virtual HRESULT GetConfig(VNCViewConfig* config) = 0;
  virtual HRESULT StopView() = 0;
  // renderMode: vncview::kRenderPassThrough, kRenderMemory, else the
  // platform view; sink: gets pictures or coded data (not owned).
  virtual HRESULT SetCallback(uint32_t renderMode, vncview::IVncViewDataSink* sink) = 0;
  virtual HRESULT StartNoNetView(const VNCViewConfig* config) = 0;
  // One screen-share message (6 to 64,518 bytes) carried by the owner.
  virtual HRESULT WriteVncData(const uint8_t* data, uint32_t length) = 0;
  // Where the viewer's outgoing messages go in no-network mode (null: none);
  // counts as a successful login and starts the connection.
  virtual HRESULT AttachNoNetSink(ICommonDataSink* sink) = 0;
};

// The viewer hands out no picture.
struct IImageGetter : public IUnknown {
  virtual HRESULT GetImage(void* out) = 0;
};
