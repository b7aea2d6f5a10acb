#pragma once
// The video module's flat interface: set-up, the capture devices, and the
// capture-and-encode channels, processors and encode processors, each handed
// out as an opaque handle. Every function that takes a handle tolerates a
// null one (it does nothing and answers 0 unless its comment says otherwise).
#include <cstdint>

#include "mediacommon/mediaformats.h"
#include "wvideo/videocapencinterface.h"
#include "wvideo/videolog.h"

struct IComponentFactory;
struct IConfigCenter;
struct IKvTimerManager;
namespace monitor {
struct IMonitor;
}

namespace WVideo {
class CVideoProcessor;
class CVideoEncProcessor;
}  // namespace WVideo

using WVideoCapEncHandle = WVideo::CVideoCapEncInterface*;
using WVideoProcessorHandle = WVideo::CVideoProcessor*;
using WVideoEncProcessorHandle = WVideo::CVideoEncProcessor*;

// Set-up. Initialize answers 1; InitializeEnv 0 without a factory, else 1.
int WVideo_Initialize(void* module, WVideoLogCallback log, IComponentFactory* factory);
int WVideo_InitializeEnv();
void WVideo_Release();

// What the module keeps from its set-up (null when absent). The configuration
// centre is published under the module lock: ConfigCenterAddRef answers it
// with a reference the caller releases.
IKvTimerManager* WVideo_GetTimerManager();
monitor::IMonitor* WVideo_GetMonitor();
IConfigCenter* WVideo_ConfigCenterAddRef();

// Capture devices: the cameras the platform camera layer finds (configured
// or listed V4L2 capture nodes, else the pattern camera).
int WVideo_GetCapDeviceCount();
// 0 when the buffer is null or smaller than 64 characters or the index is
// unknown; else writes the device's name (cut to fit, terminated) and
// answers its length in characters.
int WVideo_GetCapDeviceName(uint32_t index, wchar_t* name, uint32_t size);
// Looks for the cameras (when the media environment is built); answers 1.
int WVideo_InitCapDevices();
// Looks for the cameras again; answers 0.
int WVideo_UpdateCapDevices();
int WVideo_NotifyCapDeviceChange();
int WVideo_AddVideoPlugin();
int WVideo_RemoveVideoPlugin();
int WVideo_UninitCapDevices();
int WVideo_CapDeviceNoOp();

// Capture-and-encode channel. Create: E_INVALIDARG for a null out pointer;
// else the channel's StartCapture result (on a negative one nothing is kept
// and *out is null).
HRESULT WVideo_CapEnc_Create(uint32_t streamId, const Video_CapEnc_Param* param, void* user,
                             WVideo::VideoEncodedDataCallback callback, WVideoCapEncHandle* out);
void WVideo_CapEnc_Destroy(WVideoCapEncHandle* handle);
int32_t WVideo_CapEnc_SetTextAt(WVideoCapEncHandle h, int32_t slot, const char* text, uint32_t colour,
                                int32_t numerator, int32_t denominator, int32_t x, int32_t y);
int32_t WVideo_CapEnc_SetTextEx(WVideoCapEncHandle h, const char* text, uint32_t colour, int32_t numerator,
                                int32_t denominator, int32_t x, int32_t y);
int32_t WVideo_CapEnc_SetText(WVideoCapEncHandle h, const char* text);
// Answers 1 with a handle.
int32_t WVideo_CapEnc_SetProcessorOption(WVideoCapEncHandle h, void* user, WVideo::VideoProcessedFrameCallback cb);
int32_t WVideo_CapEnc_SetEncodeFlag(WVideoCapEncHandle h, int32_t flag);
int32_t WVideo_CapEnc_SetUseExternalImageData(WVideoCapEncHandle h, int32_t flag);
int32_t WVideo_CapEnc_SetVideoBitRate(WVideoCapEncHandle h, uint32_t bps);
int32_t WVideo_CapEnc_SetVideoMinBitrate(WVideoCapEncHandle h, uint32_t bps);
int32_t WVideo_CapEnc_SetScaleParam(WVideoCapEncHandle h, WVideo::IVideoBitRateListener* listener);
// E_FAIL for a null handle.
HRESULT WVideo_CapEnc_SetParam(WVideoCapEncHandle h, const Video_CapEnc_Param* param);
int32_t WVideo_CapEnc_GetParam(WVideoCapEncHandle h, Video_CapEnc_Param* param);
int32_t WVideo_CapEnc_ShowCrossbar(WVideoCapEncHandle h);
int32_t WVideo_CapEnc_ShowConfigPage(WVideoCapEncHandle h);
int32_t WVideo_CapEnc_ShowPropertyPage(WVideoCapEncHandle h);
int32_t WVideo_CapEnc_GetVideoInputInfo(WVideoCapEncHandle h, uint32_t index, wchar_t* name, uint32_t size,
                                        uint32_t* type);
// By index with (index, type) when byIndex is non-zero, else by type.
int32_t WVideo_CapEnc_SetVideoInput(WVideoCapEncHandle h, uint32_t index, uint32_t type, int32_t byIndex);
int32_t WVideo_CapEnc_GetVideoInputCount(WVideoCapEncHandle h);
int32_t WVideo_CapEnc_SetDriverOption(WVideoCapEncHandle h, uint32_t option, uint32_t value);
int32_t WVideo_CapEnc_GetDriverOption(WVideoCapEncHandle h, uint32_t option, uint32_t* value);
int32_t WVideo_CapEnc_WriteVideoSample(WVideoCapEncHandle h, const uint8_t* data, uint32_t length, int64_t timeStamp);
int32_t WVideo_CapEnc_AdjustVideoParamByWndSize(WVideoCapEncHandle h, uint32_t width, uint32_t height);

// Processor: Create builds and starts one (null when the start fails).
WVideoProcessorHandle WVideo_Processor_Create(uint32_t streamId, void* user, WVideo::VideoEncodedDataCallback callback);
void WVideo_Processor_Destroy(WVideoProcessorHandle* handle);
int32_t WVideo_Processor_SetEncodeFlag(WVideoProcessorHandle h, int32_t flag);
int32_t WVideo_Processor_SetVideoBitRate(WVideoProcessorHandle h, uint32_t bps);
int32_t WVideo_Processor_SetVideoMinBitrate(WVideoProcessorHandle h, uint32_t bps);
int32_t WVideo_Processor_SetScaleParam(WVideoProcessorHandle h, WVideo::IVideoBitRateListener* listener);
// 0 when the out pointer is null.
int32_t WVideo_Processor_GetParam(WVideoProcessorHandle h, EncParam* param);
int32_t WVideo_Processor_SetParam(WVideoProcessorHandle h, uint32_t profile, const BITMAPINFOHEADER* inputFormat,
                                  uint32_t frameRate, int32_t denoise, int32_t deinterlace, int32_t vflip,
                                  const EncParam* param);
int32_t WVideo_Processor_SetOption(WVideoProcessorHandle h, void* user, WVideo::VideoProcessedFrameCallback cb);
int32_t WVideo_Processor_SetText(WVideoProcessorHandle h, const char* text);
int32_t WVideo_Processor_SetTextEx(WVideoProcessorHandle h, const char* text, uint32_t colour, int32_t numerator,
                                   int32_t denominator, int32_t x, int32_t y);
int32_t WVideo_Processor_SetTextAt(WVideoProcessorHandle h, int32_t slot, const char* text, uint32_t colour,
                                   int32_t numerator, int32_t denominator, int32_t x, int32_t y);
int32_t WVideo_Processor_WriteVideoSample(WVideoProcessorHandle h, const uint8_t* data, uint32_t length);
int32_t WVideo_Processor_AdjustVideoParamByWndSize(WVideoProcessorHandle h, uint32_t width, uint32_t height);

// Encode processor (used by the encoder thread).
WVideoEncProcessorHandle WVideo_EncProcessor_Create();
void WVideo_EncProcessor_Destroy(WVideoEncProcessorHandle processor);
// Opens the encoder for that picture format and parameters and writes the
// codec id used; false when none opens.
bool WVideo_EncProcessor_Start(WVideoEncProcessorHandle processor, const BITMAPINFOHEADER* format,
                               const EncParam* param, uint32_t* codecId);
// Encodes one picture into the record's output buffer (nOutLen: capacity in,
// bytes written out); false when nothing was produced.
bool WVideo_EncProcessor_Process(WVideoEncProcessorHandle processor, VideoCodecFrame* frame);
int32_t WVideo_EncProcessor_SetFrameRate(WVideoEncProcessorHandle processor, uint32_t fps);
