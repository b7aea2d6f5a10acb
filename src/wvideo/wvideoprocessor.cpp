// The plain functions over the video processor and the encode processor.
#include "wvideo/videoencprocessor.h"
#include "wvideo/videoprocessor.h"
#include "wvideo/wvideo.h"

using WVideo::CVideoEncProcessor;
using WVideo::CVideoProcessor;

// Returns a handle just for a processor that has started; if Start gives 0 the object is deleted
// and the caller gets null. The stream id is converted to signed, so 0xFFFFFFFF arrives as -1.
WVideoProcessorHandle WVideo_Processor_Create(uint32_t streamId, void* user, WVideo::VideoEncodedDataCallback callback) {
  auto* p = new CVideoProcessor(static_cast<int32_t>(streamId), user, callback);
  if (p->Start() == 0) {
    delete p;
    return nullptr;
  }
  return p;
}

// Stops the processor before deleting it, then nulls the caller's variable so that repeating the
// call does nothing.
void WVideo_Processor_Destroy(WVideoProcessorHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  (*handle)->Stop();
  delete *handle;
  *handle = nullptr;
}

int32_t WVideo_Processor_SetEncodeFlag(WVideoProcessorHandle h, int32_t flag) {
  if (h == nullptr) return 0;
  h->SetEncodeFlag(flag);
  // Reports that the call was passed on, not that the processor accepted the value; the option,
  // text and sample wrappers below do the same.
  return 1;
}
int32_t WVideo_Processor_SetVideoBitRate(WVideoProcessorHandle h, uint32_t bps) {
  return h != nullptr ? h->SetVideoBitRate(bps) : 0;
}
int32_t WVideo_Processor_SetVideoMinBitrate(WVideoProcessorHandle h, uint32_t bps) {
  return h != nullptr ? h->SetVideoMinBitrate(bps) : 0;
}
int32_t WVideo_Processor_SetScaleParam(WVideoProcessorHandle h, WVideo::IVideoBitRateListener* listener) {
  return h != nullptr ? h->SetScaleParam(listener) : 0;
}
int32_t WVideo_Processor_GetParam(WVideoProcessorHandle h, EncParam* param) {
  if (h == nullptr || param == nullptr) return 0;
  return h->GetParam(param);
}
int32_t WVideo_Processor_SetParam(WVideoProcessorHandle h, uint32_t profile, const BITMAPINFOHEADER* inputFormat,
                                  uint32_t frameRate, int32_t denoise, int32_t deinterlace, int32_t vflip,
                                  const EncParam* param) {
  if (h == nullptr || inputFormat == nullptr || param == nullptr) return 0;
  // Limits the rate to the largest int, since a plain cast would turn 0xFFFFFFFF into -1. A rate
  // of 30 passes unchanged.
  const int fps = frameRate > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(frameRate);
  return h->SetParam(profile, inputFormat, fps, denoise, deinterlace, vflip, param);
}
int32_t WVideo_Processor_SetOption(WVideoProcessorHandle h, void* user, WVideo::VideoProcessedFrameCallback cb) {
  if (h == nullptr) return 0;
  h->SetOption(user, cb);
  return 1;
}
int32_t WVideo_Processor_SetText(WVideoProcessorHandle h, const char* text) {
  if (h == nullptr) return 0;
  h->SetText(text);
  return 1;
}
int32_t WVideo_Processor_SetTextEx(WVideoProcessorHandle h, const char* text, uint32_t colour, int32_t numerator,
                                   int32_t denominator, int32_t x, int32_t y) {
  if (h == nullptr) return 0;
  h->SetTextEx(text, colour, numerator, denominator, x, y);
  return 1;
}
int32_t WVideo_Processor_SetTextAt(WVideoProcessorHandle h, int32_t slot, const char* text, uint32_t colour,
                                   int32_t numerator, int32_t denominator, int32_t x, int32_t y) {
  if (h == nullptr) return 0;
  h->SetTextAt(slot, text, colour, numerator, denominator, x, y);
  return 1;
}
int32_t WVideo_Processor_WriteVideoSample(WVideoProcessorHandle h, const uint8_t* data, uint32_t length) {
  // Null data is refused here, but the length goes through unchecked, so the caller must make sure
  // that it matches the buffer.
  if (h == nullptr || data == nullptr) return 0;
  h->WriteVideoSample(data, length);
  return 1;
}
int32_t WVideo_Processor_AdjustVideoParamByWndSize(WVideoProcessorHandle h, uint32_t width, uint32_t height) {
  return h != nullptr ? h->AdjustVideoParamByWndSize(width, height) : 0;
}

// Init must succeed before a handle is given out; on 0 the object is deleted and null returned.
// The encoder is opened separately through WVideo_EncProcessor_Start.
WVideoEncProcessorHandle WVideo_EncProcessor_Create() {
  auto* p = new CVideoEncProcessor();
  if (p->Init() == 0) {
    delete p;
    return nullptr;
  }
  return p;
}

// Takes the handle by value, unlike WVideo_Processor_Destroy, so the caller's variable keeps its
// old value and must not be used again.
void WVideo_EncProcessor_Destroy(WVideoEncProcessorHandle processor) {
  if (processor == nullptr) return;
  processor->Close();
  delete processor;
}

// The format and parameters are required, while codecId is handed to Open without a check here.
bool WVideo_EncProcessor_Start(WVideoEncProcessorHandle processor, const BITMAPINFOHEADER* format,
                               const EncParam* param, uint32_t* codecId) {
  if (processor == nullptr || format == nullptr || param == nullptr) return false;
  return processor->Open(format, param, codecId);
}

bool WVideo_EncProcessor_Process(WVideoEncProcessorHandle processor, VideoCodecFrame* frame) {
  if (processor == nullptr || frame == nullptr) return false;
  return processor->Process(frame);
}

int32_t WVideo_EncProcessor_SetFrameRate(WVideoEncProcessorHandle processor, uint32_t fps) {
  if (processor == nullptr) return 0;
  // An out-of-range rate becomes 0 rather than the largest int used in WVideo_Processor_SetParam:
  // 0x80000000 is passed on as 0, and 25 stays 25.
  return processor->SetFrameRate(fps > 0x7FFFFFFFu ? 0 : static_cast<int>(fps));
}
