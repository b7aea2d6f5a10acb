// V4L2 cameras: probing a node for the sizes and formats it offers, and the
// streaming input with memory-mapped buffers and its own frame thread.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "camerainput.h"

namespace platform::camera {

namespace {

// A signal can interrupt the call before it has done its work, so EINTR means trying again. After
// any other failure errno is still set, and the callers below read it.
int Ioctl(const V4l2Io& io, int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = io.ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// The best frame rate of a mode, 0 when the device does not list its
// intervals.
int MaxFps(const V4l2Io& io, int fd, uint32_t fourcc, int width, int height) {
  int best = 0;
  // The limit ends the loop even if a driver never reports the end of its list.
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_frmivalenum iv{};
    iv.index = i;
    iv.pixel_format = fourcc;
    iv.width = static_cast<uint32_t>(width);
    iv.height = static_cast<uint32_t>(height);
    if (Ioctl(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
    // An interval is the time per frame, so the shortest one of a range gives the highest rate.
    const v4l2_fract f = iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min;
    // Rate is the interval turned over and cut to a whole number: 1/30 gives 30, 1001/30000 gives
    // 29. A zero numerator is skipped, as it would divide by zero.
    if (f.numerator != 0) best = std::max(best, static_cast<int>(f.denominator / f.numerator));
    if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  return best;
}

// Appends one mode for each preset the device offers in this format; other sizes are dropped,
// because capture runs at preset sizes. Three kinds of driver are handled: those listing single
// sizes, those giving a range, and those listing nothing.
void AddSizes(const V4l2Io& io, int fd, uint32_t fourcc, std::vector<CameraMode>* modes) {
  const CapturePreset presets[] = {kPreset1280x720, kPreset640x480, kPreset352x288};
  bool listed = false;
  for (uint32_t i = 0; i < 256; ++i) {
    v4l2_frmsizeenum fs{};
    fs.index = i;
    fs.pixel_format = fourcc;
    if (Ioctl(io, fd, VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
    listed = true;
    if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      for (const CapturePreset& p : presets) {
        if (static_cast<int>(fs.discrete.width) == p.width && static_cast<int>(fs.discrete.height) == p.height) {
          modes->push_back({fourcc, p.width, p.height, MaxFps(io, fd, fourcc, p.width, p.height)});
        }
      }
      continue;
    }
    // Step-wise or continuous: every preset inside the range on a step.
    const auto& s = fs.stepwise;
    for (const CapturePreset& p : presets) {
      const uint32_t w = static_cast<uint32_t>(p.width), h = static_cast<uint32_t>(p.height);
      // Steps count from the minimum: with minimum 48 and step 16, 352 fits because 304 is 19
      // steps. The minimum is compared first, so the unsigned subtraction cannot wrap, and a step
      // of 0 skips the division.
      const bool inW = w >= s.min_width && w <= s.max_width && (s.step_width == 0 || (w - s.min_width) % s.step_width == 0);
      const bool inH =
          h >= s.min_height && h <= s.max_height && (s.step_height == 0 || (h - s.min_height) % s.step_height == 0);
      if (inW && inH) modes->push_back({fourcc, p.width, p.height, MaxFps(io, fd, fourcc, p.width, p.height)});
    }
    // One step-wise or continuous entry describes the whole range, so there is no next index to
    // ask for.
    break;
  }
  // A driver that listed sizes without any preset among them adds nothing; the trial below is for
  // drivers that refused the first index.
  if (listed) return;
  // No size list: ask the driver whether it would take each preset as it is.
  for (const CapturePreset& p : presets) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(p.width);
    f.fmt.pix.height = static_cast<uint32_t>(p.height);
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    // A driver may accept the call and adjust the values, so success alone proves nothing; format
    // and size must come back unchanged.
    if (Ioctl(io, fd, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == fourcc &&
        static_cast<int>(f.fmt.pix.width) == p.width && static_cast<int>(f.fmt.pix.height) == p.height) {
      // The rate is unknown here, and ChooseCameraFormat counts 0 as the full 30.
      modes->push_back({fourcc, p.width, p.height, 0});
    }
  }
}

// Configure comes first, then Start; Stop ends the thread, after which either may be called again.
// The format, the size and the buffer table change only while no thread exists, so Loop reads them
// without a lock. What the two sides share during streaming is stop_ and the wake_ event.
class V4l2Input final : public CameraInput {
 public:
  // Takes ownership of the open descriptor. If no event can be made, wake_ stays negative and
  // Start refuses, because Stop could not wake the thread.
  V4l2Input(const V4l2Io& io, const CameraDevice& device, int fd) : io_(io), device_(device), fd_(fd) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~V4l2Input() override {
    // The thread has to be joined before its buffers are unmapped and its descriptors closed,
    // since it may be using them until then.
    Stop();
    ReleaseBuffers();
    io_.close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  bool Configure(int width, int height) override {
    // A thread that ended after a failure is still joinable, so Stop is needed here too before a
    // new Configure.
    if (thread_.joinable()) return false;
    const uint32_t fourcc = ChooseCameraFormat(device_.modes, width, height);
    if (fourcc == 0) {
      CameraLog("ERR:VideoCapture %s offers no YUYV or MJPEG %dx%d", device_.node.c_str(), width, height);
      return false;
    }
    // Old buffers go before the format is set, as V4L2 drivers can refuse a format change while
    // buffers are allocated.
    ReleaseBuffers();
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(width);
    f.fmt.pix.height = static_cast<uint32_t>(height);
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (Ioctl(io_, fd_, VIDIOC_S_FMT, &f) < 0) {
      CameraLog("ERR:VideoCapture %s refuses %dx%d: %s", device_.node.c_str(), width, height, std::strerror(errno));
      return false;
    }
    // The driver may answer with another size or format than asked.
    if (f.fmt.pix.pixelformat != fourcc || static_cast<int>(f.fmt.pix.width) != width ||
        static_cast<int>(f.fmt.pix.height) != height) {
      CameraLog("ERR:VideoCapture %s gave %ux%u instead of %dx%d", device_.node.c_str(), f.fmt.pix.width,
                f.fmt.pix.height, width, height);
      return false;
    }
    fourcc_ = fourcc;
    width_ = width;
    height_ = height;
    // YUYV takes two bytes a pixel, so at width 640 a driver reporting 0 bytes per line still
    // yields a stride of 1280. MJPEG has no rows of fixed length, so its stride may be 0.
    const int minStride = fourcc == kFourCcYuyv ? width * 2 : 0;
    stride_ = std::max(static_cast<int>(f.fmt.pix.bytesperline), minStride);
    // At most 30 frames a second.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = 30;
    Ioctl(io_, fd_, VIDIOC_S_PARM, &parm);  // not every driver sets rates

    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(io_, fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) {
      CameraLog("ERR:VideoCapture %s has no capture buffers: %s", device_.node.c_str(), std::strerror(errno));
      return false;
    }
    requested_ = true;
    // The driver writes back how many buffers it granted; no more than fit the table are used.
    // Stopping at the first failure keeps the table without gaps, so slot i is the driver's buffer
    // i, as Loop relies on.
    for (uint32_t i = 0; i < req.count && i < kMaxBuffers; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (Ioctl(io_, fd_, VIDIOC_QUERYBUF, &b) < 0) break;
      void* p = io_.mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (p == MAP_FAILED) break;
      buffers_[count_++] = Buffer{static_cast<uint8_t*>(p), b.length};
    }
    // With two buffers the driver can fill one while the sink reads the other.
    if (count_ < 2) {
      CameraLog("ERR:VideoCapture %s buffers cannot be mapped", device_.node.c_str());
      ReleaseBuffers();
      return false;
    }
    return true;
  }

  void DisableMirroring() override {
    v4l2_queryctrl q{};
    q.id = V4L2_CID_HFLIP;
    // A camera without the flip control, or with it disabled, is left as it is; mirroring is not
    // treated as an error.
    if (Ioctl(io_, fd_, VIDIOC_QUERYCTRL, &q) < 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return;
    v4l2_control c{};
    c.id = V4L2_CID_HFLIP;
    c.value = 0;
    Ioctl(io_, fd_, VIDIOC_S_CTRL, &c);
  }

  bool Start(CameraFrameSink* sink) override {
    if (thread_.joinable() || count_ == 0 || wake_ < 0) return false;
    // Stopping the stream takes all buffers out of the driver's queues, so the whole set is queued
    // again at each start.
    for (uint32_t i = 0; i < count_; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (Ioctl(io_, fd_, VIDIOC_QBUF, &b) < 0) {
        CameraLog("ERR:VideoCapture %s cannot queue buffers: %s", device_.node.c_str(), std::strerror(errno));
        return false;
      }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(io_, fd_, VIDIOC_STREAMON, &type) < 0) {
      CameraLog("ERR:VideoCapture %s does not start: %s", device_.node.c_str(), std::strerror(errno));
      return false;
    }
    streaming_ = true;
    // Cleared before the thread exists; left over from an earlier Stop, it would end Loop at once.
    stop_ = false;
    // The sink is held by plain pointer and has to live until Stop has joined the thread.
    thread_ = std::thread([this, sink] { Loop(sink); });
    return true;
  }

  // Waits for a frame callback in progress, so it must not be called from the camera's thread or
  // with a lock that the callback needs.
  void Stop() override {
    if (thread_.joinable()) {
      stop_ = true;
      const uint64_t one = 1;
      if (::write(wake_, &one, sizeof(one)) < 0) {
        // The counter cannot overflow here; the stop flag is checked at every
        // wake-up anyway.
      }
      thread_.join();
      uint64_t drain;
      // The event does not block: the first read resets the counter and the next one fails, which
      // ends the loop. A count left behind would make the next Loop return at its first poll.
      while (::read(wake_, &drain, sizeof(drain)) > 0) {
      }
    }
    // Checked apart from the thread, because after a failure Loop returns without turning the
    // stream off.
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Ioctl(io_, fd_, VIDIOC_STREAMOFF, &type);  // a vanished device refuses; nothing left to do
      streaming_ = false;
    }
  }

 private:
  static constexpr uint32_t kMaxBuffers = 8;
  struct Buffer {
    uint8_t* data = nullptr;
    size_t length = 0;
  };

  void ReleaseBuffers() {
    // Mappings go before the request for 0 buffers, which frees the driver's memory and may be
    // refused while it is mapped.
    for (uint32_t i = 0; i < count_; ++i) io_.munmap(buffers_[i].data, buffers_[i].length);
    count_ = 0;
    if (requested_) {
      v4l2_requestbuffers req{};
      req.count = 0;
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      Ioctl(io_, fd_, VIDIOC_REQBUFS, &req);
      requested_ = false;
    }
  }

  // Runs on the camera's thread just before Loop returns. It only reports: the stream and the
  // buffers stay until Stop and ReleaseBuffers. A text longer than 199 characters is cut.
  void Fail(CameraFrameSink* sink, const char* what, int error) {
    char why[200];
    std::snprintf(why, sizeof(why), "%s: %s", what, error != 0 ? std::strerror(error) : "device error");
    CameraLog("ERR:VideoCapture camera %s stopped: %s", device_.node.c_str(), why);
    sink->OnCameraFailed(why);
  }

  void Loop(CameraFrameSink* sink) {
    while (!stop_) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // After a second without an event poll returns 0, and the loop merely looks at stop_ again;
      // a slow camera is no failure.
      const int r = io_.poll(fds, 2, 1000);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail(sink, "poll", errno);
        return;
      }
      // Tested before the device's own events, so a stop that coincides with a device error ends
      // quietly instead of being reported as a failure.
      if (stop_ || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        Fail(sink, "poll", 0);
        return;
      }
      if ((fds[0].revents & POLLIN) == 0) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (Ioctl(io_, fd_, VIDIOC_DQBUF, &b) < 0) {
        // The descriptor is non-blocking, so EAGAIN only means that no frame was ready after all.
        if (errno == EAGAIN) continue;
        Fail(sink, "VIDIOC_DQBUF", errno);
        return;
      }
      if (b.index >= count_) {
        Fail(sink, "VIDIOC_DQBUF gave an unknown buffer", EINVAL);
        return;
      }
      // A buffer the driver marks as damaged is not shown.
      if ((b.flags & V4L2_BUF_FLAG_ERROR) == 0) {
        const Buffer& buf = buffers_[b.index];
        CameraFrame frame;
        frame.fourcc = fourcc_;
        frame.data = buf.data;
        // The driver's byte count is held to the mapped length, so the sink cannot be told to read
        // beyond the mapping.
        frame.bytes = std::min<size_t>(b.bytesused, buf.length);
        frame.width = width_;
        frame.height = height_;
        frame.bytesPerRow = stride_;
        // The sink reads the mapped memory itself, not a copy, and has to finish before the call
        // returns.
        sink->OnCameraFrame(frame);
      }
      // Damaged buffers go back as well; kept out, they would leave the driver with fewer and
      // fewer to fill.
      if (Ioctl(io_, fd_, VIDIOC_QBUF, &b) < 0) {
        Fail(sink, "VIDIOC_QBUF", errno);
        return;
      }
    }
  }

  const V4l2Io io_;
  const CameraDevice device_;
  const int fd_;
  int wake_ = -1;
  Buffer buffers_[kMaxBuffers];
  uint32_t count_ = 0;
  bool requested_ = false;
  bool streaming_ = false;
  uint32_t fourcc_ = 0;
  int width_ = 0, height_ = 0, stride_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// Returns 0 when neither format is offered at exactly this size. For each format the first
// matching entry counts.
uint32_t ChooseCameraFormat(const std::vector<CameraMode>& offered, int width, int height) {
  const CameraMode* yuyv = nullptr;
  const CameraMode* mjpeg = nullptr;
  for (const CameraMode& m : offered) {
    if (m.width != width || m.height != height) continue;
    if (m.fourcc == kFourCcYuyv && yuyv == nullptr) yuyv = &m;
    if (m.fourcc == kFourCcMjpeg && mjpeg == nullptr) mjpeg = &m;
  }
  if (yuyv == nullptr) return mjpeg != nullptr ? kFourCcMjpeg : 0;
  if (mjpeg == nullptr) return kFourCcYuyv;
  // Both: YUYV unless only MJPEG reaches the full 30 frames a second (USB
  // cameras send large YUYV pictures slowly). Unknown rates count as full.
  const auto rate = [](const CameraMode* m) { return m->maxFps == 0 ? 30 : std::min(m->maxFps, 30); };
  // YUYV at 10 against MJPEG at 30 picks MJPEG; YUYV at 30 against MJPEG at 60 compares 30 with 30
  // and stays with YUYV.
  return rate(mjpeg) > rate(yuyv) ? kFourCcMjpeg : kFourCcYuyv;
}

// Writes to device only on success; a failed probe leaves it untouched. The node is closed again
// either way.
bool ProbeV4l2Camera(const V4l2Io& io, const std::string& node, CameraDevice* device) {
  const int fd = io.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool ok = Ioctl(io, fd, VIDIOC_QUERYCAP, &cap) == 0;
  // capabilities covers the whole physical device, device_caps just the node that was opened. One
  // camera can have several nodes, and some of them do not capture.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  ok = ok && (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
  CameraDevice found;
  found.kind = CameraDevice::Kind::kV4l2;
  found.node = node;
  if (ok) {
    // The name is a fixed array that need not end in a zero byte, hence the bounded length.
    found.name.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card),
                                                                       sizeof(cap.card)));
    for (uint32_t i = 0; i < 64; ++i) {
      v4l2_fmtdesc d{};
      d.index = i;
      d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (Ioctl(io, fd, VIDIOC_ENUM_FMT, &d) < 0) break;
      // Formats libv4l2 makes up by converting are left out: the camera
      // converts with libyuv itself.
      if ((d.flags & V4L2_FMT_FLAG_EMULATED) != 0) continue;
      if (d.pixelformat == kFourCcYuyv || d.pixelformat == kFourCcMjpeg) AddSizes(io, fd, d.pixelformat, &found.modes);
    }
    // A camera without a preset size in YUYV or MJPEG counts as no camera.
    ok = !found.modes.empty();
  }
  io.close(fd);
  if (ok) *device = std::move(found);
  return ok;
}

std::unique_ptr<CameraInput> OpenV4l2Input(const V4l2Io& io, const CameraDevice& device) {
  const int fd = io.open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    CameraLog("ERR:VideoCapture cannot open %s: %s", device.node.c_str(), std::strerror(errno));
    return nullptr;
  }
  // The input closes the descriptor from here on. It was opened non-blocking, which Loop needs for
  // its EAGAIN case.
  return std::make_unique<V4l2Input>(io, device, fd);
}

}  // namespace platform::camera
