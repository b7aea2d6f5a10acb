#pragma once
// The app's handle on one local video device of the conference data
// container: capture start and stop with the device's own parameters, the
// camera frames the app writes into it, and the device's pass-through
// operations (device lists, inputs, text overlays, data sinks).
//
// Every main-thread call asks the container for the device of the
// adaptor's index at that moment; without one it answers without calling
// the engine. Camera frames come from the camera's delivery queue, where
// the container may not be asked: they go to the device the adaptor last
// found on the main thread, which it keeps referenced until it finds
// another (or none).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct IVideoDevice;
struct Video_CapEnc_Param;
class IVideoDataSink;

namespace bridge {

// Capture half of a device's parameters.
struct Video_Capture_ParamObj {
  int32_t nCapDevIndex = 0;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nFrameRate = 0;
  int32_t nVideoInputIndex = 0;
  int32_t nVideoStandand = 0;
  bool bVideoDenoise = false;
  bool bVFlip = false;
  int32_t nVideoCsp = 0;
};

// Encoder half of a device's parameters.
struct Video_Encoder_ParamObj {
  int32_t nEncoderID = 0;
  int32_t nEncoderMode = 0;
  int32_t nFrameRate = 0;
  int32_t nVBRQuality = 0;
  int32_t nQuality = 0;
  int32_t nBitRate = 0;
  int32_t nKeyFrameInterval = 0;
};

struct Video_CapEnc_ParamObj {
  Video_Capture_ParamObj videoCaptureParamObj;
  Video_Encoder_ParamObj videoEncoderParamObj;
};

// Fills the record from the object: every field the object does not carry
// (the leading word, the encoder's later fields) is 0. False (record
// untouched) without an object or a record.
bool ToEngineVideoCapEncParam(const Video_CapEnc_ParamObj* obj, ::Video_CapEnc_Param* record);
// Fills the object from the record; byte flags other than 0 are true.
bool ToAppVideoCapEncParam(const ::Video_CapEnc_Param& record, Video_CapEnc_ParamObj* obj);

// What the app hands to addDataSink: the object that answers the engine's
// sink of encoded frames.
class VideoDataSinkSource {
 public:
  virtual ~VideoDataSinkSource() = default;
  virtual IVideoDataSink* getVideoDataSink() { return nullptr; }
};

class VideoDeviceAdaptor {
 public:
  // Null when the container has no video device for the index.
  static std::unique_ptr<VideoDeviceAdaptor> initWithIndex(uint64_t index);
  ~VideoDeviceAdaptor();
  VideoDeviceAdaptor(const VideoDeviceAdaptor&) = delete;
  VideoDeviceAdaptor& operator=(const VideoDeviceAdaptor&) = delete;

  // The container's device for index(), asked on every call; null when
  // there is none. Main thread.
  IVideoDevice* videoDevice();
  // Kept for callers that set it; videoDevice() never reads it.
  void setVideoDevice(void* device) { videoDeviceSet_ = device; }
  uint64_t index() const { return index_; }
  void setIndex(uint64_t index) { index_ = index; }

  // Without a device these answer 0 unless noted, calling nothing; else the
  // engine's result.
  int32_t getCapDevicesCount();
  // name: replaced by the device's name (at most 255 bytes). size unused.
  int64_t getCapDeviceInfo(int32_t index, std::string* name, uint32_t size);
  // Refreshes param from the device first, then starts capture with it.
  int64_t startCapture(Video_CapEnc_ParamObj* param);
  // 1 without a device.
  int64_t stopCapture();
  // 1 without a device or without the sink's engine side.
  int64_t addDataSink(VideoDataSinkSource* sink, uint64_t userData);
  int64_t removeDataSink(VideoDataSinkSource* sink);
  int64_t setParam(const Video_CapEnc_ParamObj* param);
  // The object is filled from the device's answer whatever its result.
  int64_t getParam(Video_CapEnc_ParamObj* param);
  int64_t showPropertyPage(void* owner);
  int64_t showConfigPage(void* owner);
  int64_t showCrossbar(void* owner);
  int32_t getVideoInputCount();
  // type: in, its low 32 bits are handed to the device; out, the device's
  // answer widened with its sign.
  int64_t getVideoInputInfo(int32_t index, std::string* inputName, uint32_t size, int64_t* type);
  int64_t getVideoColor(int32_t property, int64_t* value);
  int64_t setVideoColor(int32_t property, int64_t value);
  int64_t setVideoInput(uint32_t input, int64_t type, bool inputByIndex);
  // Texts go to the device as wide text of at most 255 characters.
  int64_t setText(const std::string& text);
  int64_t setText2(const std::string& text, uint64_t color, int32_t num, int32_t den, int32_t xPos, int32_t yPos);
  int64_t setText3(int32_t textIndex, const std::string& text, uint64_t color, int32_t num, int32_t den,
                   int32_t xPos, int32_t yPos);
  int64_t enable(bool enable);
  // One camera picture, borrowed for the call. Callable from the camera's
  // delivery queue; 0 when no device was found for the index yet (or a
  // missing or negative-size buffer).
  int64_t writeVideoSample(double timeStamp, const uint8_t* buffer, int64_t bufferSize);

 private:
  explicit VideoDeviceAdaptor(uint64_t index) : index_(index) {}
  // Keeps device (referenced) for the camera's frames; null lets go.
  void keepForFrames(IVideoDevice* device);

  uint64_t index_;
  void* videoDeviceSet_ = nullptr;
  std::mutex frameLock_;
  IVideoDevice* frameDevice_ = nullptr;  // referenced, under frameLock_
};

}  // namespace bridge
