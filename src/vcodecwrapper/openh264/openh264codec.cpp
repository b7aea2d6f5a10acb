/*
 * Turns I420 pictures into layered H.264 and H.264 back into planar pictures through OpenH264, and
 * exposes both directions as plain functions in one codec table row. On the encoding side Open
 * derives the library parameters with BuildParams and sizes one buffer per spatial layer; Compress
 * sorts the library's output into those buffers by layer and then joins them, base layer first.
 * The decoding side copies the library's strided planes into one tight picture. In both classes
 * nOutLen carries the buffer capacity in and the byte count out. Open must succeed before a
 * picture is accepted, and Close may be called repeatedly.
 */
#include "openh264/openh264codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "vcodeclog.h"

namespace {

// The ratio between the bit rates of neighbouring spatial layers, as the
// single-precision number the layer arithmetic has always used.
const double kLayerRatio = static_cast<double>(1.2f);

// The text is passed as an argument to "%s", so percent signs in a library message are not read as
// format directives.
void TraceToLog(void* /*ctx*/, int /*level*/, const char* text) { VCW_LOG("%s", text != nullptr ? text : ""); }

}  // namespace

CVideoEncoderOpenH264::CVideoEncoderOpenH264() = default;

CVideoEncoderOpenH264::~CVideoEncoderOpenH264() { Close(); }

// Overwrites selected fields only, so the caller fills the structure with the library defaults
// first. Without cSvc the layer counts in EncParam are ignored and one spatial and one temporal
// layer are used. Too many layers are refused before anything is written, which also keeps the
// loops below inside sSpatialLayers.
bool CVideoEncoderOpenH264::BuildParams(int width, int height, const EncParam& p, SEncParamExt* e) {
  const int n = p.cSvc ? p.cSpatialLayerNum : 1;
  const int temporal = p.cSvc ? p.cTemporalLayerNum : 1;
  if (n > MAX_SPATIAL_LAYER_NUM) return false;
  e->iUsageType = CAMERA_VIDEO_REAL_TIME;
  e->iPicWidth = width;
  e->iPicHeight = height;
  e->fMaxFrameRate = static_cast<float>(p.nFrameRate);
  // Maps quality to a quantiser, where a higher quality gives a lower number: 50 gives 50 / 2 + 1
  // = 26, while 80 gives 11, which is raised to 15. Values above 100 count as 100, so the
  // subtraction cannot go negative.
  const int q = std::clamp((100 - static_cast<int>(std::min<uint32_t>(p.nVBRQuality, 100))) / 2 + 1, 15, 51);
  int layerQp;
  // Any nonzero mode steers by bit rate inside a fixed quantiser range and ignores q. Mode 0 holds
  // the quality instead, within 8 steps of q, so q = 26 allows 18 to 34.
  if (p.nEncoderMode != 0) {
    e->iRCMode = RC_BITRATE_MODE;
    e->iMaxQp = 40;
    e->iMinQp = 16;
    layerQp = 26;
  } else {
    e->iRCMode = RC_QUALITY_MODE;
    e->bEnableAdaptiveQuant = true;
    e->iMaxQp = q + 8;
    e->iMinQp = q - 8;
    layerQp = q;
  }
  e->iTemporalLayerNum = temporal;
  e->iSpatialLayerNum = n;
  // Adds a tenth of the bit rate for each layer beyond the first: 1000000 stays 1000000 with one
  // layer and becomes 1200000 with three. The 64-bit product avoids overflow before the clamp.
  const int64_t maxRate = static_cast<int64_t>(p.nBitRate) * (90 + 10 * n) / 100;
  e->iMaxBitrate = static_cast<int>(std::min<int64_t>(maxRate, INT32_MAX));
  e->uiIntraPeriod = p.nKeyFrameInterval;
  e->bEnableDenoise = true;
  e->bEnableFrameSkip = false;
  e->bPrefixNalAddingCtrl = true;
  // A 640 x 480 picture is exactly 307200 pixels and stays on one thread; anything larger gets
  // two.
  e->iMultipleThreadIdc = static_cast<unsigned short>(static_cast<int64_t>(width) * height > 307200 ? 2 : 1);

  int64_t base = 0;
  // With zero layers the sum would be 0 and the division below would fail.
  if (n > 0) {
    // Sum of the geometric series 1 + r + r^2 and so on, rounded down before dividing. For three
    // layers it is about 3.64, taken as 3, so a maxRate of 1200000 gives a base of 400000.
    const double sum = (1.0 - std::pow(kLayerRatio, n)) / (1.0 - kLayerRatio);
    base = maxRate / static_cast<int64_t>(std::floor(sum));
  }
  VCW_LOG("m_EncodeParam.nBitRate:%d,pEncoderParams->iMaxBitrate:%d,baseBitrate:%d,iDLayerQp:%d",
          static_cast<int>(p.nBitRate), e->iMaxBitrate, static_cast<int>(base), layerQp);
  int w = width;
  int h = height;
  // Runs from the top layer down because each lower size is computed from the one above it.
  for (int layer = n - 1; layer >= 0; --layer) {
    SSpatialLayerConfig& l = e->sSpatialLayers[layer];
    if (layer != n - 1) {
      // Two thirds of the layer above, dividing first so that the result is a multiple of 8 and
      // therefore even: 640 x 480 becomes 424 x 320, then 280 x 208. A side below 12 would become
      // 0.
      w = w / 12 * 8;
      h = h / 12 * 8;
    }
    l.iVideoWidth = w;
    l.iVideoHeight = h;
    l.fFrameRate = e->fMaxFrameRate;
    l.iSpatialBitrate = static_cast<int>(std::floor(static_cast<double>(base) * std::pow(kLayerRatio, layer)));
    l.uiProfileIdc = layer == 0 ? PRO_HIGH : PRO_SCALABLE_HIGH;
    l.iDLayerQp = layerQp;
    l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    l.sSliceArgument.uiSliceNum = 1;
  }
  // Three layers replace the geometric split with fixed shares of 2, 3 and 5 tenths: 1200000
  // becomes 240000, 360000 and 600000. This has to precede the next loop, which derives the peaks
  // and the total from these values.
  if (n == 3) {
    const int tenth = static_cast<int>(maxRate / 10);
    e->sSpatialLayers[0].iSpatialBitrate = tenth * 2;
    e->sSpatialLayers[1].iSpatialBitrate = tenth * 3;
    e->sSpatialLayers[2].iSpatialBitrate = tenth * 5;
  }
  int64_t target = 0;
  for (int layer = 0; layer < n; ++layer) {
    SSpatialLayerConfig& l = e->sSpatialLayers[layer];
    l.iMaxSpatialBitrate = static_cast<int>(std::min<int64_t>(int64_t{l.iSpatialBitrate} * 2, INT32_MAX));
    target += l.iSpatialBitrate;
  }
  e->iTargetBitrate = static_cast<int>(std::min<int64_t>(target, INT32_MAX));
  return true;
}

// Closes any earlier encoder first, so a refused format also leaves the object closed. The format
// and parameters are kept only once the format has passed the checks.
bool CVideoEncoderOpenH264::Open(const BITMAPINFOHEADER& format, const EncParam& param) {
  Close();
  if (format.biCompression != kFourCCI420) {
    if (format.biCompression == kFourCCYV12)
      VCW_LOG("not supprot format,biCompression=%d", static_cast<int>(format.biCompression));
    return false;
  }
  // Even sides are required because Compress takes the chroma planes as exactly half the width and
  // height. The upper bound keeps the largest picture, 16384 x 16384 x 3 / 2 = 402653184 bytes,
  // within 32 bits.
  if (format.biWidth <= 0 || format.biHeight <= 0 || (format.biWidth & 1) || (format.biHeight & 1) ||
      format.biWidth > 16384 || format.biHeight > 16384)
    return false;
  format_ = format;
  param_ = param;
  if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) {
    encoder_ = nullptr;
    VCW_LOG("WelsCreateSVCEncoder failed.");
    return false;
  }
  int level = WELS_LOG_INFO;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
  WelsTraceCallback cb = TraceToLog;
  // The option takes the address of a variable holding the function pointer, not the function
  // pointer itself.
  encoder_->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &cb);
  int videoFormat = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &videoFormat);
  encoder_->GetDefaultParams(&params_);
  // From here on the encoder exists, so failure goes through Close to release it.
  if (!BuildParams(format.biWidth, format.biHeight, param, &params_) || encoder_->InitializeExt(&params_) != 0) {
    VCW_LOG("WelsCreateSVCEncoder failed.");
    Close();
    return false;
  }
  layers_ = params_.iSpatialLayerNum;
  for (int i = 0; i < layers_; ++i) {
    const SSpatialLayerConfig& l = params_.sSpatialLayers[i];
    // Each layer may produce at most as many bytes as its uncompressed I420 picture; Compress
    // fails a picture that goes beyond this.
    layerBuf_[i].assign(static_cast<size_t>(l.iVideoWidth) * l.iVideoHeight * 3 / 2, 0);
    layerLen_[i] = 0;
  }
  return true;
}

// A null pointer leaves the running encoder untouched. Otherwise the old encoder is gone before
// the new one is tried, so a failure leaves the object closed, though the kept format allows
// another attempt. Before any successful Open the kept width is 0 and Open refuses it.
bool CVideoEncoderOpenH264::Reconfigure(const EncParam* param) {
  if (param == nullptr) return false;
  const BITMAPINFOHEADER format = format_;
  const EncParam p = *param;
  Close();
  return Open(format, p);
}

bool CVideoEncoderOpenH264::Compress(VideoCodecFrame* f) {
  if (f == nullptr) return false;
  // The capacity is saved before nOutLen is cleared, so every failing return reports zero bytes.
  const uint32_t capacity = f->nOutLen;
  f->nOutLen = 0;
  if (encoder_ == nullptr) return false;
  const int w = format_.biWidth;
  const int h = format_.biHeight;
  const size_t ySize = static_cast<size_t>(w) * h;
  if (f->pIn == nullptr || f->nInLen < ySize * 3 / 2) return false;

  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = w;
  pic.iPicHeight = h;
  pic.iStride[0] = w;
  pic.iStride[1] = pic.iStride[2] = w / 2;
  pic.pData[0] = f->pIn;
  // For 320 x 240 the U plane starts at byte 76800 and the V plane at 96000.
  pic.pData[1] = f->pIn + ySize;
  pic.pData[2] = f->pIn + ySize + ySize / 4;
  pic.uiTimeStamp = 0;
  // On input bKeyFrame requests an intra picture; after encoding it is overwritten to tell whether
  // the result is an IDR picture.
  if (f->bKeyFrame) encoder_->ForceIntraFrame(true);

  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&pic, &info) != 0) return false;
  if (info.eFrameType == videoFrameTypeSkip) return false;
  f->bKeyFrame = info.eFrameType == videoFrameTypeIDR ? 1 : 0;

  for (int i = 0; i < layers_; ++i) layerLen_[i] = 0;
  // Several entries can carry the same spatial id, so their bytes are appended to that layer's
  // buffer rather than replacing it.
  for (int i = 0; i < info.iLayerNum && i < MAX_LAYER_NUM_OF_FRAME; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    size_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n) bytes += static_cast<size_t>(std::max(layer.pNalLengthInByte[n], 0));
    const int sid = layer.uiSpatialId;
    // Comparing with the remaining space cannot wrap, since the stored length never exceeds the
    // buffer size. The id is tested first, because it indexes both arrays.
    if (sid >= layers_ || bytes > layerBuf_[sid].size() - layerLen_[sid]) {
      VCW_LOG("CVideoEncoderOpenH264: layer %d output of %zu bytes does not fit.", sid, bytes);
      return false;
    }
    std::memcpy(layerBuf_[sid].data() + layerLen_[sid], layer.pBsBuf, bytes);
    layerLen_[sid] += bytes;
  }
  size_t total = 0;
  for (int i = 0; i < layers_; ++i) total += layerLen_[i];
  // The whole total is checked before the first copy, so pOut is never left partly written. A
  // total of zero passes even without an output buffer and returns true with nOutLen 0.
  if (total > 0 && (f->pOut == nullptr || total > capacity)) {
    VCW_LOG("CVideoEncoderOpenH264: frame of %zu bytes exceeds capacity %u.", total, capacity);
    return false;
  }
  uint32_t out = 0;
  for (int i = 0; i < layers_; ++i) {
    if (layerLen_[i] == 0) continue;
    std::memcpy(f->pOut + out, layerBuf_[i].data(), layerLen_[i]);
    out += static_cast<uint32_t>(layerLen_[i]);
  }
  f->nOutLen = out;
  return true;
}

int CVideoEncoderOpenH264::Close() {
  if (encoder_ != nullptr) {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }
  // Swapping with an empty temporary releases the memory, which clear() would keep allocated.
  for (auto& b : layerBuf_) std::vector<uint8_t>().swap(b);
  for (auto& l : layerLen_) l = 0;
  layers_ = 0;
  return 0;
}

// ---------------------------------------------------------------------------

CVideoDecoderOpenH264::CVideoDecoderOpenH264() = default;

CVideoDecoderOpenH264::~CVideoDecoderOpenH264() { Close(); }

// The header's compression only selects the output plane order. Its width and height are not used;
// Decompress takes the size from the stream.
bool CVideoDecoderOpenH264::Open(const BITMAPINFOHEADER& format) {
  Close();
  if (format.biCompression != kFourCCI420 && format.biCompression != kFourCCYV12) {
    VCW_LOG("Invalid input format.\n");
    return false;
  }
  format_ = format;
  if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
    decoder_ = nullptr;
    VCW_LOG("Unable to create decoder");
    return false;
  }
  int level = WELS_LOG_WARNING;
  decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
  WelsTraceCallback cb = TraceToLog;
  decoder_->SetOption(DECODER_OPTION_TRACE_CALLBACK, &cb);
  SDecodingParam p{};
  p.uiTargetDqLayer = 255;
  // Concealment lets the library patch damaged pictures, but Decompress still rejects any call
  // whose state is not dsErrorFree.
  p.eEcActiveIdc = ERROR_CON_SLICE_COPY;
  p.sVideoProperty.size = sizeof p.sVideoProperty;
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
  if (decoder_->Initialize(&p) != 0) {
    VCW_LOG("Initialize failed");
    Close();
    return false;
  }
  frames_ = 0;
  return true;
}

bool CVideoDecoderOpenH264::Decompress(VideoCodecFrame* f) {
  if (f == nullptr) return false;
  const uint32_t capacity = f->nOutLen;
  f->nOutLen = 0;
  // The library takes the length as an int, hence the upper limit on nInLen.
  if (decoder_ == nullptr || f->pIn == nullptr || f->nInLen == 0 || f->nInLen > INT32_MAX) return false;
  uint8_t* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE st = decoder_->DecodeFrameNoDelay(f->pIn, static_cast<int>(f->nInLen), planes, &info);
  if (st != dsErrorFree) return false;
  // Streams of a profile above Baseline come out one call late: the
  // library holds each picture until the next one shows it needs no
  // reordering.
  if (info.iBufferStatus != 1) return false;
  const int w = info.UsrData.sSystemBuffer.iWidth;
  const int h = info.UsrData.sSystemBuffer.iHeight;
  const int ys = info.UsrData.sSystemBuffer.iStride[0];
  const int cs = info.UsrData.sSystemBuffer.iStride[1];
  if (w <= 0 || h <= 0 || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) return false;
  const size_t ySize = static_cast<size_t>(w) * h;
  // Chroma sides round down, so an odd width or height loses its last chroma column or row.
  const size_t cSize = static_cast<size_t>(w / 2) * (h / 2);
  const size_t total = ySize + 2 * cSize;
  if (f->pOut == nullptr || total > capacity) {
    VCW_LOG("CVideoDecoderOpenH264: picture of %zu bytes does not fit %u.\n", total, capacity);
    return false;
  }
  const bool yv12 = format_.biCompression == kFourCCYV12;
  uint8_t* out = f->pOut;
  // Rows are copied one at a time because the library's stride may exceed the width, while the
  // output has no padding.
  for (int y = 0; y < h; ++y) std::memcpy(out + static_cast<size_t>(y) * w, planes[0] + static_cast<ptrdiff_t>(y) * ys, static_cast<size_t>(w));
  uint8_t* first = out + ySize;
  uint8_t* second = out + ySize + cSize;
  const uint8_t* u = planes[1];
  const uint8_t* v = planes[2];
  for (int y = 0; y < h / 2; ++y) {
    // YV12 stores V before U, so the two destinations trade places. At 160 x 120 U goes to byte
    // 19200 for I420 and to 24000 for YV12.
    std::memcpy((yv12 ? second : first) + static_cast<size_t>(y) * (w / 2), u + static_cast<ptrdiff_t>(y) * cs,
                static_cast<size_t>(w / 2));
    std::memcpy((yv12 ? first : second) + static_cast<size_t>(y) * (w / 2), v + static_cast<ptrdiff_t>(y) * cs,
                static_cast<size_t>(w / 2));
  }
  f->nOutLen = static_cast<uint32_t>(total);
  ++frames_;
  return true;
}

// The picture count survives closing and is reset by the next successful Open.
void CVideoDecoderOpenH264::Close() {
  if (decoder_ != nullptr) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Codec-library row

namespace {

void Info(VCodecInfo* out) {
  if (out == nullptr) return;
  *out = VCodecInfo{};
  out->nVersion = 18;
  out->nCodecID = kVideoCodecH264;
  out->nImplType = kVCodecImplOpenH264;
  out->bEncoder = 1;
  out->bDecoder = 1;
  out->bSVC = 1;
  // The structure was zeroed above and the last byte is left alone, so the name stays terminated
  // even if cut short.
  std::strncpy(out->szName, "H264 Codec", sizeof out->szName - 1);
}

// The caller owns the returned handle and gives it back through EncClose. Handles are cast back
// unchecked, so one from here must not reach the decoder functions.
VCodecHandle EncOpen(const EncParam* param, const BITMAPINFOHEADER* format) {
  if (param == nullptr || format == nullptr) return nullptr;
  auto* enc = new (std::nothrow) CVideoEncoderOpenH264();
  if (enc == nullptr) return nullptr;
  if (!enc->Open(*format, *param)) {
    delete enc;
    return nullptr;
  }
  return enc;
}

bool EncCompress(VCodecHandle h, VideoCodecFrame* frame) {
  return h != nullptr && static_cast<CVideoEncoderOpenH264*>(h)->Compress(frame);
}

// The type is ignored: value is taken as an EncParam whatever the caller passes, and each call
// reopens the encoder.
bool EncSetParam(VCodecHandle h, int /*type*/, const void* value) {
  return h != nullptr && static_cast<CVideoEncoderOpenH264*>(h)->Reconfigure(static_cast<const EncParam*>(value));
}

void EncClose(VCodecHandle h) {
  auto* enc = static_cast<CVideoEncoderOpenH264*>(h);
  if (enc == nullptr) return;
  enc->Close();
  delete enc;
}

VCodecHandle DecOpen(void* /*renderContext*/, const BITMAPINFOHEADER* format) {
  if (format == nullptr) return nullptr;
  auto* dec = new (std::nothrow) CVideoDecoderOpenH264();
  if (dec == nullptr) return nullptr;
  if (!dec->Open(*format)) {
    delete dec;
    return nullptr;
  }
  return dec;
}

// The copyOut flag has no effect here; a decoded picture is written to pOut in either case.
bool DecDecompress(VCodecHandle h, VideoCodecFrame* frame, bool /*copyOut*/) {
  return h != nullptr && static_cast<CVideoDecoderOpenH264*>(h)->Decompress(frame);
}

void DecClose(VCodecHandle h) {
  auto* dec = static_cast<CVideoDecoderOpenH264*>(h);
  if (dec == nullptr) return;
  dec->Close();
  delete dec;
}

}  // namespace

VCodecEntry OpenH264CodecEntry() {
  VCodecEntry e;
  e.GetInfo = Info;
  e.EncOpen = EncOpen;
  e.EncCompress = EncCompress;
  e.EncSetParam = EncSetParam;
  e.EncClose = EncClose;
  e.DecOpen = DecOpen;
  e.DecDecompress = DecDecompress;
  e.DecClose = DecClose;
  return e;
}
