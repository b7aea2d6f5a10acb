#pragma once
// Hardware H.264 / H.265 encoding through libavcodec's encoders, chosen by a
// back-end id. On this platform the VAAPI back-ends (9, 10) back the codec
// library's two hardware rows.
#include <cstdint>
#include <string>

#include "mediacommon/mediaformats.h"
#include "vcodecwrapper/vcodec.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVBufferRef;

inline constexpr int kFFBackendVideoToolboxH264 = 1;
inline constexpr int kFFBackendVideoToolboxH265 = 2;
inline constexpr int kFFBackendQsvH264 = 3;
inline constexpr int kFFBackendQsvH265 = 4;
inline constexpr int kFFBackendNvencH264 = 5;
inline constexpr int kFFBackendNvencH265 = 6;
inline constexpr int kFFBackendVaapiH264 = 9;
inline constexpr int kFFBackendVaapiH265 = 10;
inline constexpr int kFFBackendAmfH264 = 11;
inline constexpr int kFFBackendAmfH265 = 12;
inline constexpr int kFFBackendMediaCodecH264 = 13;
inline constexpr int kFFBackendMediaCodecH265 = 14;

// The FFmpeg encoder name of a back-end id, or null.
const char* FFEncoderNameForBackend(int backend);

// Quantiser bounds of the quality mode (0) for a quality 0..100.
struct FFQuantiserRange {
  int qmin;
  int qmax;
};
FFQuantiserRange FFQuantisersForQuality(uint32_t vbrQuality);

class CH264Encoder {
 public:
  CH264Encoder();
  virtual ~CH264Encoder();
  CH264Encoder(const CH264Encoder&) = delete;
  CH264Encoder& operator=(const CH264Encoder&) = delete;

  virtual bool SetParams(const EncParam& param);
  // Encodes one picture; nOutLen is 0 while the encoder fills its pipeline.
  // False when the picture is malformed, the encoder fails, or the packet
  // does not fit the capacity given in nOutLen (nothing is written then).
  virtual bool Compress(VideoCodecFrame* frame);
  virtual void Close();
  virtual bool Open(const BITMAPINFOHEADER& format, const EncParam& param, int backend);
  virtual void SetExternalDevice(void* device) { externalDevice_ = device; }

  bool IsOpen() const { return opened_; }
  // Tests only: open this FFmpeg encoder in place of the back-end's own, with
  // the back-end's picture format and settings.
  void SetEncoderNameForTesting(const char* name) { nameOverride_ = name; }
  const AVCodecContext* Context() const { return ctx_; }

 private:
  bool ConfigureBackend();
  bool IsVaapi() const { return backend_ == kFFBackendVaapiH264 || backend_ == kFFBackendVaapiH265; }
  bool UsesNv12() const;

  BITMAPINFOHEADER format_{};
  EncParam param_{};
  int backend_ = 0;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  AVBufferRef* hwDevice_ = nullptr;
  AVBufferRef* hwFrames_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* hwFrame_ = nullptr;
  AVPacket* packet_ = nullptr;
  uint8_t* convert_ = nullptr;
  size_t convertSize_ = 0;
  int64_t frameCount_ = 0;
  bool opened_ = false;
  void* externalDevice_ = nullptr;
  const char* nameOverride_ = nullptr;
};

// The codec-library rows of the two VAAPI encoders.
VCodecEntry FFVaapiH264CodecEntry();
VCodecEntry FFVaapiH265CodecEntry();
