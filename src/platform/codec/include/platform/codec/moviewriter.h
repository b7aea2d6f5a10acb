#pragma once
// The movie writer: encodes pictures to H.264 with libx264 through libavcodec
// and writes them into an MP4 file with libavformat's muxer. The media data
// reaches the file packet by packet as it is written (each packet is flushed),
// so that the growing file can be read back while it is written; the sample
// tables and the codec parameters ("avcC") follow when the movie is finished.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVBufferRef;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace platform::codec {

// A picture handed to the encoders: 32-bit B,G,R,A, 24-bit R,G,B, 16-bit
// R,G,B 5-6-5 big-endian or planar 4:2:0, rows top-down.
class PixelBuffer {
 public:
  enum class Format { kBGRA, kRGB24, kRGB565BE, kI420 };
  // A buffer with its own memory, rows tightly packed.
  PixelBuffer(Format format, int width, int height);
  // A view of the caller's memory.
  PixelBuffer(Format format, int width, int height, uint8_t* const planes[3], const int strides[3]);

  Format format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool planar() const { return format_ == Format::kI420; }
  int planeCount() const { return planar() ? 3 : 1; }
  uint8_t* plane(int i) const { return planes_[i]; }
  int stride(int i) const { return strides_[i]; }
  // Bytes of a tightly packed picture of this format and size.
  size_t packedSize() const;

 private:
  Format format_;
  int width_, height_;
  uint8_t* planes_[3] = {};
  int strides_[3] = {};
  std::vector<uint8_t> storage_;
};

class VideoEncoder {
 public:
  // Deletes any file at path and makes a writer there; null when the encoder
  // or the file cannot be opened.
  static std::unique_ptr<VideoEncoder> encoderForPath(const std::string& path, int height, int width, int frameRate,
                                                     int keyFrameInterval, int bitRate);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Encodes one picture (of the writer's size) into the file. False when the
  // writer failed or is finished, or the picture does not fit.
  bool encodePixerBufferFrame(const PixelBuffer& buffer);
  // Writes what the encoder still holds and the movie's index, closes the
  // file, then calls done (when set). Nothing happens when nothing was written.
  void finishWithCompletionHandler(const std::function<void()>& done);

  const std::string& path() const { return _path; }
  bool started() const { return started_; }
  // The encoder writing the movie: "h264_vaapi" when a VAAPI device took it,
  // else "libx264".
  const char* encoderName() const;

 private:
  VideoEncoder() = default;
  bool Open(int height, int width, int frameRate, int keyFrameInterval, int bitRate);
  bool OpenVaapi(int frameRate, int keyFrameInterval, int bitRate);
  bool OpenX264(int frameRate, int keyFrameInterval, int bitRate);
  void SetTiming(int frameRate, int keyFrameInterval, int bitRate);
  bool Drain(bool flushing);
  void Free();

  std::string _path;
  AVFormatContext* fmt_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVFrame* frame_ = nullptr;
  // VAAPI: the device, its surface pool and the surface a picture goes up in;
  // frame_ then holds NV12.
  AVBufferRef* hwDevice_ = nullptr;
  AVBufferRef* hwFrames_ = nullptr;
  AVFrame* hwFrame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int swsFormat_ = -1;
  int width_ = 0, height_ = 0;
  bool started_ = false;
  bool failed_ = false;
  bool finished_ = false;
  int64_t firstUs_ = -1;
  int64_t lastPts_ = -1;
};

}  // namespace platform::codec
