#pragma once
// Platform codec classes with delegate callbacks: H.264 encoding through the
// file-based encoder (MyH264VideoEncoder, and H264EncoderIOSHD, which gives a
// buffer-in, buffer-out interface over it), and decoding through libavcodec
// with conversion by libswscale (VideoDecoderEx).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/codec/avencoder.h"
#include "platform/codec/moviewriter.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform::codec {

class MyH264VideoEncoder;
class VideoDecoderEx;

class H264EncoderDelegate {
 public:
  virtual ~H264EncoderDelegate() = default;
  // One encoded access unit in Annex-B form (parameter sets in front of a key frame).
  virtual void encoderOutput(MyH264VideoEncoder* encoder, const uint8_t* data, size_t length, bool isKeyFrame) = 0;
};

class VideoDecoderDelegate {
 public:
  virtual ~VideoDecoderDelegate() = default;
  // One picture in the decoder's output format; the data is the decoder's
  // own buffer, valid during the call.
  virtual void decoderOutput(VideoDecoderEx* decoder, const uint8_t* data, size_t length) = 0;
};

class MyH264VideoEncoder {
 public:
  struct Size {
    int width, height;
  };
  static bool softwareAvailable() { return false; }
  static bool deviceSupportsVideoEncoding() { return true; }
  static Size maximumFrameSize() { return {1920, 1080}; }

  MyH264VideoEncoder() = default;
  explicit MyH264VideoEncoder(H264EncoderDelegate* delegate) : delegate(delegate) {}
  ~MyH264VideoEncoder();
  MyH264VideoEncoder(const MyH264VideoEncoder&) = delete;
  MyH264VideoEncoder& operator=(const MyH264VideoEncoder&) = delete;

  void startEncoder();
  void stopEncoder();
  void encodePixelBuffer(const PixelBuffer& buffer);
  const std::vector<uint8_t>* wantSPSAndPPSData() const { return nullptr; }
  const std::vector<uint8_t>* wantSPSData() const { return nullptr; }
  const std::vector<uint8_t>* wantPPSData() const { return nullptr; }

  H264EncoderDelegate* delegate = nullptr;
  int frameRate = 15;
  int keyFrameInterval = 30;
  int profileLevel = 0;
  int inPicHeight = 0;
  int inPicWidth = 0;
  int bitRate = 0;
  PixelBuffer::Format inPixelBufferFormat = PixelBuffer::Format::kBGRA;
  // Where the file-based encoder keeps its files and when it swaps them.
  AVEncoder::Settings encoderSettings;

 private:
  void onFrame(const EncodedFrame& frame, bool isKeyFrame);

  std::unique_ptr<AVEncoder> _encoder;
  std::vector<uint8_t> _configData;
  std::vector<uint8_t> _sps, _pps;
  bool _haveParams = false;
  std::vector<uint8_t> _annexB;  // built on the encoder's reading thread only
};

struct EncodeOutFrame {
  std::vector<uint8_t> data;
  bool bKeyFrame = false;
};

class H264EncoderIOSHD : public H264EncoderDelegate {
 public:
  H264EncoderIOSHD() = default;
  ~H264EncoderIOSHD() override;
  // Format: 0 B,G,R,A; 1 24-bit RGB; 2 RGB 5-6-5 big-endian; else planar 4:2:0.
  // False when already started or the encoder cannot be made.
  bool startEncoderWithWidth(int width, int height, int format, int frameRate, int bitrate, int keyFrameInterval);
  // Encodes one tightly packed picture and hands out the oldest encoded frame
  // waiting, if any: outputLen gives the capacity of out and receives the
  // frame's length. False when nothing is waiting, the picture is shorter
  // than the format (or longer than the buffer), or the waiting frame does
  // not fit the capacity (that frame is dropped).
  bool compressWithInBuffer(const uint8_t* in, size_t inputLen, uint8_t* out, size_t* outputLen, bool* isKeyFrame);
  void stopEncoder();
  void encoderOutput(MyH264VideoEncoder* encoder, const uint8_t* data, size_t length, bool isKeyFrame) override;

  AVEncoder::Settings encoderSettings;

 private:
  std::unique_ptr<MyH264VideoEncoder> _encoder;
  std::unique_ptr<PixelBuffer> _buffer;
  std::mutex _queueLock;
  std::deque<std::unique_ptr<EncodeOutFrame>> _queue;
  std::vector<std::unique_ptr<EncodeOutFrame>> _spare;
  int _width = 0, _height = 0;
  PixelBuffer::Format _type = PixelBuffer::Format::kI420;
};

class VideoDecoderEx {
 public:
  VideoDecoderEx();
  explicit VideoDecoderEx(VideoDecoderDelegate* delegate);
  ~VideoDecoderEx();
  VideoDecoderEx(const VideoDecoderEx&) = delete;
  VideoDecoderEx& operator=(const VideoDecoderEx&) = delete;

  void startDecoder() { startDecoder(3); }
  // 2 (WMV9), 3 (H.264) or 6 (VP8); other ids do nothing.
  void startDecoder(int codecId);
  void stopDecoder();
  void decodeBuffer(const uint8_t* data, size_t length);
  bool started() const { return _ctx != nullptr; }
  bool frameReady() const { return _frameReady; }

  VideoDecoderDelegate* delegate = nullptr;
  int inPicWidth = 0;
  int inPicHeight = 0;
  int frameRate = 0;
  // 0 B,G,R,A; 1 24-bit RGB; 2 RGB 5-6-5 little-endian (default); 3 planar 4:2:0.
  int outputFormat = 2;

 private:
  bool preHandleWMV9FrameWithBuffer(const uint8_t** data, size_t* size);
  bool openCodec();

  std::mutex _lock;
  const AVCodec* _codec = nullptr;
  AVCodecContext* _ctx = nullptr;
  AVFrame* _srcFrame = nullptr;
  AVFrame* _dstFrame = nullptr;
  AVPacket* _packet = nullptr;
  SwsContext* _sws = nullptr;
  std::vector<uint8_t> _out;
  std::vector<uint8_t> _input;
  int _codecType = 0;
  bool _opened = false;
  bool _frameReady = false;
  uint8_t _privateData[16] = {};
  uint32_t _privateLen = 0;
};

class VideoCodecFactory {
 public:
  static std::unique_ptr<MyH264VideoEncoder> CreateVideoEncoder() { return std::make_unique<MyH264VideoEncoder>(); }
  static std::unique_ptr<VideoDecoderEx> CreateVideoDecoder() { return std::make_unique<VideoDecoderEx>(); }
};

}  // namespace platform::codec
