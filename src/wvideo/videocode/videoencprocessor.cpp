#include "wvideo/videoencprocessor.h"

#include "framework/lebytes.h"
#include "wvideo/videolog.h"

namespace WVideo {

namespace {

constexpr uint64_t kTimeMask = (1u << 27) - 1;
constexpr uint64_t kKeyBit = uint64_t{1} << 4;
constexpr uint64_t kReservedBits = uint64_t{3} << 59;

uint8_t HWFlagOf(const VideoEncoderHandle& h) {
  if (h.entry == nullptr || h.entry->GetInfo == nullptr) return 0;
  VCodecInfo info;
  h.entry->GetInfo(&info);
  return info.bHWAccel;
}

}  // namespace

CVideoEncProcessor::~CVideoEncProcessor() { Close(); }

int CVideoEncProcessor::Init() { return 1; }

bool CVideoEncProcessor::Open(const BITMAPINFOHEADER* format, const EncParam* param, uint32_t* codecId) {
  // A congestion target moves the bit rate every second or so; opening the
  // encoder anew for each would start a new key frame each time.
  if (format != nullptr && param != nullptr && IsOpen() && SameBitmapFormat(*format, format_) &&
      param->nEncoderID == requestedCodec_) {
    EncParam p = *param;
    p.nEncoderID = param_.nEncoderID;
    if (OnlyBitRateDiffers(p, param_) && VIDEO_Encode_Reconfigure(encoder_, &p)) {
      param_ = p;
      if (codecId != nullptr) *codecId = param_.nEncoderID;
      return true;
    }
  }
  Close();
  if (format == nullptr || param == nullptr) return false;
  // The caller's records may be the stored copies themselves (a re-open).
  const BITMAPINFOHEADER f = *format;
  EncParam p = *param;
  const uint32_t requestedCodec = p.nEncoderID;
  VideoEncoderHandle h = VIDEO_Encode_StartCompress(&p, &f);
  if (!VIDEO_IsCodecOpen(h)) return false;
  encoder_ = h;
  hwAccel_ = HWFlagOf(h);
  const uint32_t opened = VIDEO_Encode_GetCodecID(h);
  p.nEncoderID = opened;
  requestedCodec_ = requestedCodec;
  param_ = p;
  format_ = f;
  codecId_ = static_cast<uint8_t>(opened);
  if (codecId != nullptr) *codecId = opened;
  width8_ = static_cast<uint16_t>(f.biWidth / 8);
  height8_ = static_cast<uint16_t>(f.biHeight / 8);
  return true;
}

int CVideoEncProcessor::SetFrameRate(int fps) {
  frameIntervalMs_ = (fps >= 1 && fps <= 60) ? 1000u / static_cast<uint32_t>(fps) : 66u;
  return 1;
}

void CVideoEncProcessor::Close() {
  if (VIDEO_IsCodecOpen(encoder_)) VIDEO_Encode_StopCompress(encoder_);
  encoder_ = VideoEncoderHandle{};
}

void CVideoEncProcessor::WriteHeader(uint8_t* out) const {
  uint64_t w = WBASELIB::GetLe64(out) & (kKeyBit | kReservedBits);
  w |= static_cast<uint64_t>(codecId_ & 15u);
  w |= uint64_t{1} << 5;
  w |= static_cast<uint64_t>(width8_ & 4095u) << 8;
  w |= static_cast<uint64_t>(height8_ & 4095u) << 20;
  w |= (static_cast<uint64_t>(clock_.Now() - frameIntervalMs_) & kTimeMask) << 32;
  WBASELIB::PutLe64(out, w);
}

bool CVideoEncProcessor::Compress(VideoCodecFrame* frame, uint8_t* out, uint32_t capacity) {
  VideoCodecFrame call;
  call.pIn = frame->pIn;
  call.nInLen = frame->nInLen;
  call.pOut = out;
  call.nOutLen = capacity;
  call.bKeyFrame = frame->bKeyFrame;
  if (!VIDEO_Encode_Compress(encoder_, &call)) return false;
  // An encoder that claims more than the room it was given has written past
  // it or lies about the frame: either way the frame is not sent.
  if (call.nOutLen > capacity) {
    WVIDEO_LOG("ERR:CVideoEncProcessor::Process encoder output %u exceeds its buffer %u!\n", call.nOutLen,
               capacity);
    return false;
  }
  failures_ = 0;
  uint64_t w = WBASELIB::GetLe64(frame->pOut);
  w = call.bKeyFrame ? (w | kKeyBit) : (w & ~kKeyBit);
  WBASELIB::PutLe64(frame->pOut, w);
  frame->bKeyFrame = call.bKeyFrame ? 1 : 0;
  frame->nOutLen = call.nOutLen + static_cast<uint32_t>(kVideoFrameHeaderSize);
  return true;
}

bool CVideoEncProcessor::Process(VideoCodecFrame* frame) {
  if (frame == nullptr) return false;
  if (frame->nInLen != format_.biSizeImage) {
    WVIDEO_LOG("ERR:CVideoEncProcessor::Process,Invalid frame size %d,correct size = %d.\n", frame->nInLen,
               format_.biSizeImage);
    return false;
  }
  if (!VIDEO_IsCodecOpen(encoder_)) return false;
  // The header needs its 8 bytes; a smaller buffer fails the frame rather
  // than handing the encoder a wrapped-around capacity.
  if (frame->pIn == nullptr || frame->pOut == nullptr || frame->nOutLen < kVideoFrameHeaderSize) {
    WVIDEO_LOG("ERR:CVideoEncProcessor::Process Compress failed, frame[%p %d %p %d %d]!\n",
               static_cast<void*>(frame->pIn), frame->nInLen, static_cast<void*>(frame->pOut), frame->nOutLen,
               frame->bKeyFrame);
    return false;
  }
  uint8_t* out = frame->pOut + kVideoFrameHeaderSize;
  const uint32_t capacity = frame->nOutLen - static_cast<uint32_t>(kVideoFrameHeaderSize);
  WriteHeader(frame->pOut);
  if (Compress(frame, out, capacity)) return true;

  // Each round gives up one hardware encoder, so this ends well within the
  // bound (hardware H.265, hardware H.264, then software).
  for (int round = 0; round < 8; ++round) {
    if (!hwAccel_) break;
    if (failures_ < kMaxHWFailures) {
      ++failures_;
      break;
    }
    CHWAccController::Instance().SetUnSupportedEncCodecID(codecId_);
    const BITMAPINFOHEADER format = format_;
    const EncParam param = param_;
    if (!Open(&format, &param, nullptr)) break;
    WVIDEO_LOG("INF:CVideoEncProcessor::Process fall back to codeID[%d], isHWAccel[%d] !\n", codecId_, hwAccel_);
    WriteHeader(frame->pOut);
    if (Compress(frame, out, capacity)) return true;
  }
  WVIDEO_LOG("ERR:CVideoEncProcessor::Process Compress failed, frame[%p %d %p %d %d]!\n",
             static_cast<void*>(frame->pIn), frame->nInLen, static_cast<void*>(out), capacity, frame->bKeyFrame);
  return false;
}

}  // namespace WVideo
