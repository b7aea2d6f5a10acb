#pragma once
// The screen-share render manager's own operations, as the media transport
// sees them: the receiver of a screen-share stream gives the render its
// upstream sink. The render manager itself (component "VNCRenderManager")
// lives with the screen-share viewer; the records its operations take are
// the viewer's and stay opaque here.
#include <cstdint>

#include "framework/wnotify.h"
#include "framework/wtypes.h"

namespace vncview {
struct VNCViewConfig;
class IVncViewDataSink;
}  // namespace vncview
struct VncVideoStatus;

// Upstream data of a screen-share viewer (input events and the like): the
// receiver of that stream sends it to the sharer.
class ICommonDataSink {
 public:
  // Answers the send result (0 when sent or queued); a sink that carries no
  // upstream data answers 0 and drops it.
  virtual HRESULT OnCommonData(void* context, const uint8_t* data, uint32_t length) = 0;

 protected:
  ~ICommonDataSink() = default;
};

inline constexpr GUID IID_IScreenRenderManager = {
    0x86a6cc9b, 0xea77, 0x4d28, {0xaa, 0x38, 0x66, 0xe2, 0x47, 0xc5, 0x60, 0x03}};

// Every operation but DestroyRender answers 0x80004005 for an unknown render.
struct IScreenRenderManager : public IUnknown {
  // A new viewer fed without a network, started with config; its events go
  // to notify. The id is written even when a later step fails (the caller
  // then destroys the render).
  virtual HRESULT AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId,
                             const vncview::VNCViewConfig* config) = 0;
  // Stops and drops the render; 0 also for an unknown id.
  virtual HRESULT DestroyRender(uint32_t renderId) = 0;
  // One screen-share message for the render's viewer.
  virtual HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* data, uint32_t length) = 0;
  virtual HRESULT GetRenderStatus(uint32_t renderId, VncVideoStatus* status) = 0;
  virtual HRESULT SetRenderWindow(uint32_t renderId, void* window) = 0;
  // Where the render's upstream data goes; counts as the render's login.
  virtual HRESULT SetRenderSink(uint32_t renderId, ICommonDataSink* sink) = 0;
  virtual HRESULT SetRenderConfig(uint32_t renderId, const vncview::VNCViewConfig* config) = 0;
  virtual HRESULT GetRenderConfig(uint32_t renderId, vncview::VNCViewConfig* config) = 0;
  // Drops the render's upstream sink (the stream stopped): its owner hears
  // that the view ended.
  virtual HRESULT DetachRenderSink(uint32_t renderId) = 0;
  virtual HRESULT SetRenderCallback(uint32_t renderId, uint32_t renderMode, vncview::IVncViewDataSink* sink) = 0;
  // Not implemented (0x80004001).
  virtual HRESULT RenderReserved() = 0;
};
