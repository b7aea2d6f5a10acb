/*
 * Takes pictures pushed in through WriteVideoSample and hands them to the sink given to
 * StartCapture; no device is opened in this code. SetParam and StartCapture both store the
 * parameters and rebuild the bitmap header from them. The image size in that header then decides
 * which pictures pass, so a format must be set before samples arrive.
 */
#include <cstring>

#include "wvideo/videodriver.h"
#include "wvideo/videolog.h"

namespace WVideo {

CVideoCaptureIOS::CVideoCaptureIOS() { WVIDEO_LOG("Construction CVideoCaptureIOS Object.\n"); }

CVideoCaptureIOS::~CVideoCaptureIOS() { WVIDEO_LOG("Destruction CVideoCaptureIOS Object.\n"); }

void CVideoCaptureIOS::MakeFormat(const VideoCapParam& param) {
  // A size or colour space the format cannot describe announces an image
  // size of 0, so that every picture is refused.
  const int32_t width = param.nWidth > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(param.nWidth);
  // A value above 0x7FFFFFFF would turn negative in the cast, and a negative height in a bitmap
  // header means top-down rows.
  const int32_t height = param.nHeight > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(param.nHeight);
  BITMAPINFOHEADER f{};
  if (!CspToBitmapInfo(param.nVideoCsp, width, height, &f)) {
    // Starts from zero again so that nothing the failed conversion wrote stays in the header.
    f = BITMAPINFOHEADER{};
    f.biWidth = width;
    f.biHeight = height;
    f.biCompression = 0;
    f.biBitCount = 0;
    f.biSizeImage = 0;
  }
  // 40 is the byte size of a BITMAPINFOHEADER; it is set here for both the converted and the
  // refused format.
  f.biSize = 40;
  if (f.biPlanes == 0) f.biPlanes = 1;
  format_ = f;
}

// Returns 1 for success and 0 for null, the reverse of StartCapture's 0 for success. The sink and
// running state are untouched, so a running capture checks its next picture against the new size.
int32_t CVideoCaptureIOS::SetParam(const VideoCapParam* param) {
  if (param == nullptr) return 0;
  param_ = *param;
  MakeFormat(param_);
  WVIDEO_LOG(
      "<CVideoCaptureIOS::SetParam>,Start capturing,device = %d,width = %d,height = %d,framerate = %d,inputindex = "
      "%d,csp = %d,!\n",
      static_cast<int>(param_.nCapDevIndex), static_cast<int>(param_.nWidth), static_cast<int>(param_.nHeight),
      static_cast<int>(param_.nFrameRate), static_cast<int>(param_.nVideoInputIndex),
      static_cast<int>(param_.nVideoCsp));
  return 1;
}

// A null param returns before any state changes. A null sink is accepted with 0, but
// WriteVideoSample then refuses the pictures.
int32_t CVideoCaptureIOS::StartCapture(const VideoCapParam* param, CVideoDataCallback* sink) {
  if (param == nullptr) return E_INVALIDARG;
  param_ = *param;
  sink_ = sink;
  MakeFormat(param_);
  running_ = true;
  WVIDEO_LOG(
      "<CVideoCaptureIOS::StartCapture>,Start capturing,device = %d,width = %d,height = %d,framerate = "
      "%d,inputindex = %d,csp = %d,!\n",
      static_cast<int>(param_.nCapDevIndex), static_cast<int>(param_.nWidth), static_cast<int>(param_.nHeight),
      static_cast<int>(param_.nFrameRate), static_cast<int>(param_.nVideoInputIndex),
      static_cast<int>(param_.nVideoCsp));
  return 0;
}

// Leaves param_ and format_ in place, so GetFormat still reports the last format.
void CVideoCaptureIOS::StopCapture() {
  running_ = false;
  sink_ = nullptr;
  WVIDEO_LOG("CVideoCaptureIOS::StopCapture.\n");
}

void CVideoCaptureIOS::GetFormat(BITMAPINFOHEADER* out) {
  if (out != nullptr) *out = format_;
}

// The length must match exactly: with biSizeImage 460800, a buffer of 460801 bytes is refused. The
// time stamp reaches only the error log, not the sink.
int32_t CVideoCaptureIOS::WriteVideoSample(const uint8_t* data, uint32_t length, int64_t timeStamp) {
  if (sink_ != nullptr && running_ && data != nullptr && format_.biSizeImage != 0 && length == format_.biSizeImage) {
    return sink_->OnVideoData(data, length);
  }
  WVIDEO_LOG("ERR:CVideoCaptureIOS::WriteVideoSample args[%p %d %ld %d %p] error!\n", static_cast<const void*>(data),
             static_cast<int>(length), static_cast<long>(timeStamp), static_cast<int>(format_.biSizeImage),
             static_cast<void*>(sink_));
  return 0;
}

}  // namespace WVideo
