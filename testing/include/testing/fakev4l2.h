#pragma once
// A fake V4L2 camera behind the camera's device-call table: it answers the
// ioctls a capture client makes (capabilities, formats, sizes, frame rates,
// format setting, buffers, streaming) and hands out the frames a test pushes,
// one at a time. A test can make the device vanish mid-stream. Frame makers
// turn a B,G,R,A picture into YUYV or MJPEG bytes.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/v4l2io.h"
#include "platform/camera/videocapture.h"

namespace testing_support {

class FakeV4l2 {
 public:
  struct Device {
    std::string node;
    std::string card = "Fake camera";
    bool capture = true;
    std::vector<platform::camera::CameraMode> modes;  // offered formats, sizes and best rates
  };
  FakeV4l2() = default;
  ~FakeV4l2();
  void AddDevice(const Device& device);
  // The call table that reaches these devices.
  platform::camera::V4l2Io io();

  // The format last set on a node (0 fourcc when none).
  platform::camera::CameraMode format(const std::string& node);
  bool streaming(const std::string& node);
  int openCount(const std::string& node);
  int hflipSets(const std::string& node);  // times mirroring was set off
  // Puts a frame into a queued buffer of the streaming node and waits (up to
  // the bound) until the client has taken it and given the buffer back;
  // false when the node is not streaming or the client did not.
  bool PushFrame(const std::string& node, const std::vector<uint8_t>& bytes, int boundMs = 10000);
  // From now on every call on the node fails with ENODEV and its poll
  // reports an error.
  void Vanish(const std::string& node);

 private:
  struct Buffer {
    std::vector<uint8_t> data;
    bool queued = false;
    uint32_t bytesused = 0;
    bool ready = false;
    uint64_t sequence = 0;
  };
  struct State {
    Device device;
    platform::camera::CameraMode format;
    std::vector<Buffer> buffers;
    bool streaming = false;
    bool vanished = false;
    int opens = 0;
    int hflipSets = 0;
    uint64_t pushed = 0;
    uint64_t returned = 0;
  };
  int Open(const char* path);
  int Close(int fd);
  int Ioctl(int fd, unsigned long request, void* arg);
  void* Mmap(size_t length, int fd, int64_t offset);
  int Poll(struct pollfd* fds, nfds_t count, int timeoutMs);
  State* StateOf(int fd);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, State> devices_;
  std::map<int, std::string> fds_;  // our eventfds, by node
};

// YUYV bytes of a B,G,R,A picture (even width).
std::vector<uint8_t> MakeYuyvFrame(const uint8_t* bgra, int width, int height);
// A baseline JPEG of a B,G,R,A picture, as an MJPEG camera sends.
std::vector<uint8_t> MakeMjpegFrame(const uint8_t* bgra, int width, int height, int quality = 90);

}  // namespace testing_support
