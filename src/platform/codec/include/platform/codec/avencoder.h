#pragma once
// The file-based encoder: pictures are encoded by the movie writer into MP4
// files in a private temporary folder, and the growing file is read back as
// it is written: the media data is split into NAL units, the units are
// grouped into frames, and frames are handed out in picture order. A first,
// separate movie ("params.mp4") gives the codec parameters (the avcC record);
// the capture files "capture1.mp4" to "capture5.mp4" are used in turn, the
// next one whenever the current one has grown past the swap size.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codec/moviewriter.h"
#include "platform/codec/nalunit.h"

namespace platform::camera {
class SerialQueue;
}

namespace platform::codec {

// One frame's NAL units (without length fields or start codes).
class EncodedFrame {
 public:
  int poc = 0;
  size_t unitCount() const { return ends_.size(); }
  const uint8_t* unit(size_t i) const { return bytes_.data() + (i == 0 ? 0 : ends_[i - 1]); }
  size_t unitSize(size_t i) const { return ends_[i] - (i == 0 ? 0 : ends_[i - 1]); }
  void clear() {
    bytes_.clear();
    ends_.clear();
    poc = 0;
  }
  void append(const uint8_t* data, size_t n) {
    bytes_.insert(bytes_.end(), data, data + n);
    ends_.push_back(bytes_.size());
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> ends_;
};

using EncodedFrameBlock = std::function<void(const EncodedFrame& frame, bool isKeyFrame)>;
using ParamsBlock = std::function<void(const std::vector<uint8_t>& avcC)>;

// The reading half: finds the media data of a movie file as it grows and
// turns it into frames. Used from one thread at a time.
class MovieReader {
 public:
  explicit MovieReader(EncodedFrameBlock output);
  ~MovieReader();
  MovieReader(const MovieReader&) = delete;
  MovieReader& operator=(const MovieReader&) = delete;

  // Reads the avcC record of the first enabled track of a finished movie.
  bool parseParams(const std::string& path);
  const std::vector<uint8_t>& avcC() const { return _avcC; }
  int lengthSize() const { return _lengthSize; }

  // Starts reading a (growing) movie file from its beginning.
  bool openFile(const std::string& path);
  // Reads what has been added to the file since the last call.
  void onFileUpdate();
  // The file is complete: hands out the rest of its media data and closes it.
  void finishFile();
  void closeFile();

 private:
  void readAndDeliver(int64_t length);
  void onNALU(const uint8_t* data, size_t n);
  void onEncodedFrame();
  void deliverFrames();
  std::unique_ptr<EncodedFrame> takeFrame();

  EncodedFrameBlock _outputBlock;
  std::vector<uint8_t> _avcC;
  int _lengthSize = 4;
  POCState _pocState;
  int _prevPOC = 0;
  int _file = -1;
  int64_t _readPos = 0;
  bool _foundMDAT = false;
  int64_t _posMDAT = 0;
  int64_t _bytesToNextAtom = 0;
  bool _broken = false;
  int _prev_nal_idc = 0;
  int _prev_nal_type = 0;
  std::unique_ptr<EncodedFrame> _pendingNALU;
  std::vector<std::unique_ptr<EncodedFrame>> _frames;
  std::vector<std::unique_ptr<EncodedFrame>> _spare;
  std::vector<uint8_t> _unit;
};

struct AVEncoderSettings {
  std::string folder;            // empty: a new private folder under $TMPDIR (removed at the end)
  int64_t swapBytes = 52428800;  // a capture file above this size is swapped (50 MiB)
};

class AVEncoder {
 public:
  using Settings = AVEncoderSettings;

  static std::unique_ptr<AVEncoder> encoderForHeight(int height, int width, int frameRate, int keyFrameInterval,
                                                    int bitrate, const Settings& settings = Settings());
  ~AVEncoder();
  AVEncoder(const AVEncoder&) = delete;
  AVEncoder& operator=(const AVEncoder&) = delete;

  // Frames go to output (on the reading thread), the avcC record to params.
  void encodeWithBlock(EncodedFrameBlock output, ParamsBlock params);
  void encodePixerBufferFrame(const PixelBuffer& buffer);
  std::vector<uint8_t> getConfigData();
  void shutdown();

  const std::string& folder() const { return _folder; }
  int currentFile();
  std::string makeFilename(int number) const;

 private:
  AVEncoder() = default;
  void onParamsCompletion();
  void swapFiles();

  std::mutex _lock;
  std::unique_ptr<VideoEncoder> _headerWriter;
  std::shared_ptr<VideoEncoder> _writer;
  std::unique_ptr<camera::SerialQueue> _readQueue;
  std::unique_ptr<MovieReader> _reader;  // used on the read queue once reading started
  bool _reading = false;
  bool _swapping = false;
  int _currentFile = 1;
  int _height = 0, _width = 0, _frame_rate = 0, _keyframe_interval = 0, _bitrate = 0;
  std::vector<uint8_t> _avcC;
  bool _needParams = false;
  EncodedFrameBlock _outputBlock;
  ParamsBlock _paramsBlock;
  std::string _folder;
  bool _ownFolder = false;
  int64_t _swapBytes = 0;
  bool _shutdown = false;
};

}  // namespace platform::codec
