/*
 * Opens, drives and closes video encoders and decoders through the function tables that
 * VideoCodecLoader finds. Opening tries hardware first if the controller grants a slot, then falls
 * back to software. The returned handle pairs the table entry with the codec's own handle, and
 * later calls go through that pair. A hardware handle keeps its slot until it is stopped, so each
 * opened handle needs its stop call. The loader must be loaded first, or opening returns an empty
 * handle.
 */
#include "framework/configcenter.h"
#include "wvideo/videocodec.h"
#include "wvideo/videolog.h"

using WVideo::CHWAccController;
using WVideo::VideoCodecLoader;

namespace {

// Folds the requested id onto one the open path tries; an id not listed, such as 2, becomes 3
// instead of failing.
uint32_t MapEncoderCodec(uint32_t id) {
  switch (id) {
    case 3: case 4: case 5: case 8: return 3;
    case 6: return 6;
    case 7: return 7;
    case 9: return 9;
    default: return 3;
  }
}

// A null entry or one without GetInfo yields a default VCodecInfo, so callers need no check of
// their own.
VCodecInfo InfoOf(const VCodecEntry* e) {
  VCodecInfo info;
  if (e != nullptr && e->GetInfo != nullptr) e->GetInfo(&info);
  return info;
}

// Returns an empty handle on failure, which lets the caller move on to its next candidate.
VideoEncoderHandle TryEncoder(uint32_t codec, bool hw, bool svc, const EncParam& param,
                              const BITMAPINFOHEADER* format, bool disableAsync) {
  VideoEncoderHandle h;
  const VCodecEntry* e = VideoCodecLoader().FindCodec(codec, true, hw, svc);
  if (e == nullptr || e->EncOpen == nullptr) return h;
  // The flag is set on a copy, so it does not carry over into a later attempt with another codec.
  EncParam copy = param;
  if (hw && InfoOf(e).nImplType == kVCodecImplIntelHw && disableAsync) copy.nEncoderFlags |= 1u;
  VCodecHandle impl = e->EncOpen(&copy, format);
  if (impl != nullptr) {
    h.entry = e;
    h.handle = impl;
  }
  return h;
}

}  // namespace

// Tries up to four candidates: hardware with the mapped codec, hardware with 3, software with the
// codec, software with 3. Id 7 can go through hardware 7, hardware 3, software 6 and software 3.
// Id 9 with H.265 enabled goes through hardware 9, hardware 3 and software 3.
VideoEncoderHandle VIDEO_Encode_StartCompress(const EncParam* param, const BITMAPINFOHEADER* format,
                                              bool softwareOnly) {
  VideoEncoderHandle h;
  if (!VideoCodecLoader().IsLoaded() || param == nullptr || format == nullptr) return h;
  uint32_t codec = MapEncoderCodec(param->nEncoderID);
  const bool svc = param->cSvc != 0;
  if (!softwareOnly) {
    // Both stay false without a config center or a stored value, so H.265 has to be switched on
    // explicitly.
    bool h265 = false;
    bool disableAsync = false;
    IConfigCenter* config = CHWAccController::Instance().ConfigCenter();
    if (config != nullptr) {
      bool v = false;
      if (config->LocalGetBool("nerova.codec.video.h265", &v) != 0) {
        h265 = v;
        WVIDEO_LOG("INF:VIDEO_Encode_StartCompress: enable H.265 feature status [%d]!\n", h265 ? 1 : 0);
      } else {
        WVIDEO_LOG("INF:VIDEO_Encode_StartCompress: disable H.265 feature!\n");
      }
      bool a = false;
      if (config->GetBool("nerova.video.enc.intel.disasync", &a) != 0) {
        disableAsync = a;
        WVIDEO_LOG("config disableIntelAsync : %d", disableAsync ? 1 : 0);
      }
    }
    // Done before the unsupported check, so that check sees the id that will really be tried.
    if (!h265 && codec == 9) codec = 3;
    // One slot covers both hardware attempts and is given back only if neither opens.
    if (CHWAccController::Instance().IncreaseCurHWAccEncoder()) {
      if (!CHWAccController::Instance().IsUnSupportedEncCodecID(codec))
        h = TryEncoder(codec, true, svc, *param, format, disableAsync);
      if (h.handle == nullptr && codec != 3) h = TryEncoder(3, true, svc, *param, format, disableAsync);
      if (h.handle == nullptr) CHWAccController::Instance().DecreaseCurHWAccEncoder();
    }
  }
  if (h.handle == nullptr) {
    // Software encoding does not use 9 or 7: they turn into 3 and 6 even when those ids were
    // allowed for hardware.
    if (codec == 9) codec = 3;
    if (codec == 7) codec = 6;
    h = TryEncoder(codec, false, svc, *param, format, false);
    if (h.handle == nullptr && codec != 3) h = TryEncoder(3, false, svc, *param, format, false);
    if (h.handle == nullptr) return VideoEncoderHandle{};
  }
  WVIDEO_LOG("VIDEO_Encode_StartCompress:: Final encoder is %s", VideoCodecLoader().GetCodecName(h.entry));
  return h;
}

bool VIDEO_Encode_Compress(const VideoEncoderHandle& handle, VideoCodecFrame* frame) {
  if (!VIDEO_IsCodecOpen(handle) || handle.entry->EncCompress == nullptr) return false;
  return handle.entry->EncCompress(handle.handle, frame);
}

bool VIDEO_Encode_Reconfigure(const VideoEncoderHandle& handle, const EncParam* param) {
  if (!VIDEO_IsCodecOpen(handle) || param == nullptr || handle.entry->EncSetParam == nullptr) return false;
  return handle.entry->EncSetParam(handle.handle, 0, param);
}

// Clears the handle, so a second call on it neither closes the codec nor lowers the count again.
// Copies of the handle are not cleared; stop only one of them.
void VIDEO_Encode_StopCompress(VideoEncoderHandle& handle) {
  if (!VIDEO_IsCodecOpen(handle)) {
    handle = VideoEncoderHandle{};
    return;
  }
  const VCodecEntry* e = handle.entry;
  if (e->EncClose != nullptr) e->EncClose(handle.handle);
  handle = VideoEncoderHandle{};
  // Comes after EncClose, so the slot is not offered while the codec is still open. Opening chose
  // by the hw flag of the list row, but this goes by the codec's own info; the two must agree or
  // the count drifts.
  if (InfoOf(e).bHWAccel) CHWAccController::Instance().DecreaseCurHWAccEncoder();
}

// Reports the codec that was opened, which can differ from the requested one: a request for 9 may
// give 3. A closed handle gives 255.
uint32_t VIDEO_Encode_GetCodecID(const VideoEncoderHandle& handle) {
  if (!VIDEO_IsCodecOpen(handle)) return 255;
  return InfoOf(handle.entry).nCodecID;
}

bool VIDEO_IsCodecOpen(const VideoCodecHandle& handle) { return handle.entry != nullptr && handle.handle != nullptr; }

// Hardware is tried only with a render context. Unlike encoding, there is no switch to another
// codec id, because the stream to decode is already in a given format. An id of -1 becomes a huge
// unsigned value and matches no list row.
VideoDecoderHandle VIDEO_Decode_StartDecompress(int codecId, void* renderContext, const BITMAPINFOHEADER* outFormat) {
  VideoDecoderHandle h;
  if (!VideoCodecLoader().IsLoaded()) return h;
  const uint32_t codec = static_cast<uint32_t>(codecId);
  if (renderContext != nullptr && CHWAccController::Instance().IncreaseCurHWAccDecoder()) {
    if (!CHWAccController::Instance().IsUnSupportedDecCodecID(codec)) {
      const VCodecEntry* e = VideoCodecLoader().FindCodec(codec, false, true, false);
      if (e != nullptr && e->DecOpen != nullptr) {
        VCodecHandle impl = e->DecOpen(renderContext, outFormat);
        if (impl != nullptr) {
          h.entry = e;
          h.handle = impl;
        }
      }
    }
    // Covers both an id marked as unsupported and a failed open, since the slot was taken before
    // either was known.
    if (h.handle == nullptr) CHWAccController::Instance().DecreaseCurHWAccDecoder();
  }
  if (h.handle == nullptr) {
    const VCodecEntry* e = VideoCodecLoader().FindCodec(codec, false, false, false);
    if (e == nullptr || e->DecOpen == nullptr) return VideoDecoderHandle{};
    VCodecHandle impl = e->DecOpen(renderContext, outFormat);
    if (impl == nullptr) return VideoDecoderHandle{};
    h.entry = e;
    h.handle = impl;
  }
  h.bRendersItself = InfoOf(h.entry).bRendersItself;
  WVIDEO_LOG("VIDEO_Encode_StartDecompress:: Final decoder is %s", VideoCodecLoader().GetCodecName(h.entry));
  return h;
}

// With no render context this form goes straight to a software decoder.
VideoDecoderHandle VIDEO_Decode_StartDecompress(int codecId, const BITMAPINFOHEADER* outFormat) {
  return VIDEO_Decode_StartDecompress(codecId, nullptr, outFormat);
}

bool VIDEO_Decode_Decompress(const VideoDecoderHandle& handle, VideoCodecFrame* frame) {
  return VIDEO_Decode_DecompressEx(handle, frame, true);
}

bool VIDEO_Decode_DecompressEx(const VideoDecoderHandle& handle, VideoCodecFrame* frame, bool copyOut) {
  if (!VIDEO_IsCodecOpen(handle) || handle.entry->DecDecompress == nullptr) return false;
  return handle.entry->DecDecompress(handle.handle, frame, copyOut);
}

void VIDEO_Decode_StopDecompress(VideoDecoderHandle& handle) {
  if (!VIDEO_IsCodecOpen(handle)) {
    handle = VideoDecoderHandle{};
    return;
  }
  // Kept aside because the handle is cleared before the codec info is read.
  const VCodecEntry* e = handle.entry;
  WVIDEO_LOG("VIDEO_Decode_StopDecompress:: stop decoder.");
  if (e->DecClose != nullptr) e->DecClose(handle.handle);
  handle = VideoDecoderHandle{};
  WVIDEO_LOG("VIDEO_Decode_StopDecompress:: get decoder info.");
  if (InfoOf(e).bHWAccel) {
    WVIDEO_LOG("VIDEO_Decode_StopDecompress:: decrease HW decoder count.");
    CHWAccController::Instance().DecreaseCurHWAccDecoder();
  }
}
