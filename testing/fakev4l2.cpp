/*
 * Simulates V4L2 capture devices in memory behind a table of replaceable system calls, and builds
 * YUYV and MJPEG frames to feed them. The client opens a node, sets a format, requests, maps and
 * queues buffers, then starts streaming; PushFrame fills a queued buffer and waits until the
 * client queues it again. Each open descriptor is a real eventfd, so a frame or a vanished device
 * wakes a poll on it. The mutex mu_ guards the device and descriptor tables, and cv_ signals the
 * changes PushFrame waits for.
 */
#include "testing/fakev4l2.h"

#include <jpeglib.h>
#include <libyuv.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

namespace testing_support {

using platform::camera::CameraMode;

FakeV4l2::~FakeV4l2() {
  // Closes the eventfds of descriptors the client left open.
  for (auto& [fd, node] : fds_) ::close(fd);
}

void FakeV4l2::AddDevice(const Device& device) {
  std::lock_guard<std::mutex> lock(mu_);
  State& s = devices_[device.node];
  // Adding a node again replaces only its description; its format, buffers and streaming state
  // stay as they were.
  s.device = device;
}

platform::camera::V4l2Io FakeV4l2::io() {
  // The callbacks capture this, so the object must outlive every copy of the table.
  platform::camera::V4l2Io io;
  io.open = [this](const char* path, int) { return Open(path); };
  io.close = [this](int fd) { return Close(fd); };
  io.ioctl = [this](int fd, unsigned long request, void* arg) { return Ioctl(fd, request, arg); };
  io.mmap = [this](void*, size_t length, int, int, int fd, int64_t offset) { return Mmap(length, fd, offset); };
  // Mappings point straight into the buffers' own storage, so there is nothing to unmap.
  io.munmap = [](void*, size_t) { return 0; };
  io.poll = [this](struct pollfd* fds, nfds_t count, int timeoutMs) { return Poll(fds, count, timeoutMs); };
  io.listNodes = [this] {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> nodes;
    for (auto& [node, s] : devices_) nodes.push_back(node);
    return nodes;
  };
  return io;
}

CameraMode FakeV4l2::format(const std::string& node) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(node);
  return it == devices_.end() ? CameraMode{} : it->second.format;
}

bool FakeV4l2::streaming(const std::string& node) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(node);
  return it != devices_.end() && it->second.streaming;
}

int FakeV4l2::openCount(const std::string& node) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (auto& [fd, name] : fds_) n += name == node ? 1 : 0;
  return n;
}

int FakeV4l2::hflipSets(const std::string& node) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(node);
  return it == devices_.end() ? 0 : it->second.hflipSets;
}

bool FakeV4l2::PushFrame(const std::string& node, const std::vector<uint8_t>& bytes, int boundMs) {
  std::unique_lock<std::mutex> lock(mu_);
  // One deadline covers both waits below, so boundMs limits their sum, not each one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  auto it = devices_.find(node);
  if (it == devices_.end()) return false;
  State& s = it->second;
  // Wait for a buffer the client has queued.
  Buffer* target = nullptr;
  // The wait also ends when the device is not streaming or has vanished. target is then still
  // null, which turns that wake-up into a failure instead of a frame.
  if (!cv_.wait_until(lock, deadline, [&] {
        if (!s.streaming || s.vanished) return true;
        for (Buffer& b : s.buffers) {
          if (b.queued && !b.ready) {
            target = &b;
            return true;
          }
        }
        return false;
      }) ||
      target == nullptr) {
    return false;
  }
  if (bytes.size() > target->data.size()) return false;
  std::memcpy(target->data.data(), bytes.data(), bytes.size());
  target->bytesused = static_cast<uint32_t>(bytes.size());
  target->ready = true;
  // Numbering starts at 1, which leaves 0 to mean that a buffer holds no frame.
  target->sequence = ++s.pushed;
  const uint64_t mine = s.pushed;
  for (auto& [fd, name] : fds_) {
    if (name == node) {
      // Adds one to the eventfd count of each descriptor open on the node, which wakes a client
      // blocked in Poll.
      const uint64_t one = 1;
      if (::write(fd, &one, sizeof(one)) < 0) return false;
    }
  }
  // Waiting releases mu_, so the client can dequeue and requeue meanwhile. Success means the
  // frame's buffer was queued again, not merely that the frame was delivered.
  return cv_.wait_until(lock, deadline, [&] { return s.returned >= mine || s.vanished; }) && s.returned >= mine;
}

void FakeV4l2::Vanish(const std::string& node) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(node);
  if (it == devices_.end()) return;
  it->second.vanished = true;
  for (auto& [fd, name] : fds_) {
    if (name == node) {
      // Makes the descriptor readable so that a blocked Poll returns and can report POLLERR.
      const uint64_t one = 1;
      if (::write(fd, &one, sizeof(one)) < 0) {
      }
    }
  }
  // Releases a PushFrame that is waiting for a buffer or for a frame's return.
  cv_.notify_all();
}

int FakeV4l2::Open(const char* path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(path);
  if (it == devices_.end() || it->second.vanished) {
    errno = ENOENT;
    return -1;
  }
  // In semaphore mode a read takes one off the count instead of clearing it, so two pushed frames
  // need two reads. Non-blocking mode keeps a read on a zero count from stalling while mu_ is
  // held.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (fd < 0) return -1;
  fds_[fd] = path;
  ++it->second.opens;
  return fd;
}

int FakeV4l2::Close(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) {
    errno = EBADF;
    return -1;
  }
  State& s = devices_[it->second];
  if (s.streaming) {
    s.streaming = false;
    s.buffers.clear();
  }
  ::close(fd);
  fds_.erase(it);
  cv_.notify_all();
  return 0;
}

// Callers must already hold mu_, since this reads both tables without locking.
FakeV4l2::State* FakeV4l2::StateOf(int fd) {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &devices_[it->second];
}

void* FakeV4l2::Mmap(size_t length, int fd, int64_t offset) {
  std::lock_guard<std::mutex> lock(mu_);
  State* s = StateOf(fd);
  // Undoes the shift made by VIDIOC_QUERYBUF: offset 2097152 gives index 2. The offset is a token
  // for the buffer, not a byte position, so buffers larger than 1 MiB do not collide.
  const size_t index = static_cast<size_t>(offset >> 20);
  if (s == nullptr || s->vanished || index >= s->buffers.size() || length > s->buffers[index].data.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // The pointer stays valid only until the buffers are cleared, by VIDIOC_REQBUFS or by closing a
  // streaming device.
  return s->buffers[index].data.data();
}

int FakeV4l2::Poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  // Waits without mu_; holding it here would block the PushFrame or Vanish call that is meant to
  // end the wait.
  const int r = ::poll(fds, count, timeoutMs);
  if (r < 0) return r;
  std::lock_guard<std::mutex> lock(mu_);
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if (State* s = StateOf(fds[i].fd)) {
      bool frame = false;
      for (const Buffer& b : s->buffers) frame = frame || (b.queued && b.ready);
      // Replaces the eventfd's own result with one taken from the buffers, so a count left over
      // without a ready frame is not reported as POLLIN. Descriptors not opened here keep what the
      // system poll reported.
      fds[i].revents = s->vanished ? POLLERR : (frame ? POLLIN : 0);
    }
    ready += fds[i].revents != 0 ? 1 : 0;
  }
  return ready;
}

int FakeV4l2::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mu_);
  State* s = StateOf(fd);
  if (s == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (s->vanished) {
    errno = ENODEV;
    return -1;
  }
  const auto& modes = s->device.modes;
  auto fail = [](int e) {
    errno = e;
    return -1;
  };
  // The driver's answer to a format: the asked one when offered, else its first.
  auto adjust = [&](v4l2_pix_format& pix) {
    for (const CameraMode& m : modes) {
      if (m.fourcc == pix.pixelformat && m.width == static_cast<int>(pix.width) &&
          m.height == static_cast<int>(pix.height)) {
        pix.bytesperline = m.fourcc == platform::camera::kFourCcYuyv ? pix.width * 2 : 0;
        pix.sizeimage = pix.width * pix.height * 2;
        return;
      }
    }
    if (!modes.empty()) {
      pix.pixelformat = modes[0].fourcc;
      pix.width = static_cast<uint32_t>(modes[0].width);
      pix.height = static_cast<uint32_t>(modes[0].height);
      pix.bytesperline = pix.pixelformat == platform::camera::kFourCcYuyv ? pix.width * 2 : 0;
      pix.sizeimage = pix.width * pix.height * 2;
    }
  };
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::memset(cap, 0, sizeof(*cap));
      std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), "fake");
      std::snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s", s->device.card.c_str());
      cap->device_caps = s->device.capture ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) : V4L2_CAP_VIDEO_OUTPUT;
      // V4L2_CAP_DEVICE_CAPS tells the caller that the device_caps field is filled in.
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      // Lists each pixel format once, in order of first appearance: modes in MJPEG, YUYV, MJPEG
      // order give index 0 MJPEG, index 1 YUYV, and EINVAL at 2, which ends the caller's
      // enumeration.
      std::vector<uint32_t> order;
      for (const CameraMode& m : modes) {
        bool seen = false;
        for (uint32_t f : order) seen = seen || f == m.fourcc;
        if (!seen) order.push_back(m.fourcc);
      }
      if (d->index >= order.size()) return fail(EINVAL);
      d->pixelformat = order[d->index];
      d->flags = d->pixelformat == platform::camera::kFourCcMjpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* f = static_cast<v4l2_frmsizeenum*>(arg);
      uint32_t n = 0;
      for (const CameraMode& m : modes) {
        if (m.fourcc != f->pixel_format) continue;
        // n counts only modes of the asked format, so the index is a position among those and not
        // in the whole mode list.
        if (n++ == f->index) {
          f->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          f->discrete.width = static_cast<uint32_t>(m.width);
          f->discrete.height = static_cast<uint32_t>(m.height);
          return 0;
        }
      }
      return fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* f = static_cast<v4l2_frmivalenum*>(arg);
      // A mode has a single interval, so only index 0 can succeed.
      if (f->index != 0) return fail(EINVAL);
      for (const CameraMode& m : modes) {
        if (m.fourcc == f->pixel_format && m.width == static_cast<int>(f->width) &&
            m.height == static_cast<int>(f->height) && m.maxFps > 0) {
          f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          f->discrete.numerator = 1;
          // An interval is seconds per frame, so a maxFps of 30 is reported as 1/30.
          f->discrete.denominator = static_cast<uint32_t>(m.maxFps);
          return 0;
        }
      }
      return fail(EINVAL);
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      // The format fixes the buffer size, so it cannot change while buffers exist; the client
      // first stops streaming and requests zero buffers. VIDIOC_TRY_FMT stores nothing and is
      // allowed at any time.
      if (request == VIDIOC_S_FMT && (s->streaming || !s->buffers.empty())) return fail(EBUSY);
      adjust(f->fmt.pix);
      if (request == VIDIOC_S_FMT) {
        s->format = CameraMode{f->fmt.pix.pixelformat, static_cast<int>(f->fmt.pix.width),
                               static_cast<int>(f->fmt.pix.height), 0};
      }
      return 0;
    }
    case VIDIOC_S_PARM: return 0;
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->memory != V4L2_MEMORY_MMAP || s->streaming) return fail(EINVAL);
      // Old buffers go first, so a count of 0 simply frees them, and pointers mapped earlier
      // become invalid.
      s->buffers.clear();
      const size_t size = static_cast<size_t>(s->format.width) * s->format.height * 2;
      if (r->count > 0 && size == 0) return fail(EINVAL);
      // At most four buffers are granted, and the client must read the granted number back from
      // count.
      r->count = std::min<uint32_t>(r->count, 4);
      s->buffers.resize(r->count);
      for (Buffer& b : s->buffers) b.data.assign(size, 0);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= s->buffers.size()) return fail(EINVAL);
      b->length = static_cast<uint32_t>(s->buffers[b->index].data.size());
      b->m.offset = b->index << 20;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= s->buffers.size() || s->buffers[b->index].queued) return fail(EINVAL);
      Buffer& buf = s->buffers[b->index];
      // Queuing a buffer that carried a frame is what completes PushFrame. The maximum keeps the
      // mark from falling when buffers come back out of order: after frame 5, returning frame 4
      // leaves it at 5. A first-time buffer has sequence 0 and credits nothing.
      if (buf.sequence != 0) s->returned = std::max(s->returned, buf.sequence);
      buf.queued = true;
      buf.ready = false;
      buf.sequence = 0;
      // Wakes PushFrame, which may be waiting for a free buffer or for this return.
      cv_.notify_all();
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (!s->streaming) return fail(EINVAL);
      Buffer* oldest = nullptr;
      uint32_t index = 0;
      for (uint32_t i = 0; i < s->buffers.size(); ++i) {
        Buffer& c = s->buffers[i];
        // Picks the lowest sequence, because index order need not be arrival order: with frame 5
        // in buffer 0 and frame 4 in buffer 1, buffer 1 goes first.
        if (c.queued && c.ready && (oldest == nullptr || c.sequence < oldest->sequence)) {
          oldest = &c;
          index = i;
        }
      }
      if (oldest == nullptr) return fail(EAGAIN);
      // The sequence number stays on the buffer, so the later VIDIOC_QBUF can tell which frame was
      // returned.
      oldest->queued = false;
      // Takes this frame's single count off the eventfd, leaving the counts of frames still
      // waiting.
      uint64_t drain;
      if (::read(fd, &drain, sizeof(drain)) < 0) {
      }
      b->index = index;
      b->bytesused = oldest->bytesused;
      b->flags = 0;
      b->sequence = static_cast<uint32_t>(oldest->sequence);
      return 0;
    }
    case VIDIOC_STREAMON:
      if (s->buffers.empty()) return fail(EINVAL);
      s->streaming = true;
      cv_.notify_all();
      return 0;
    case VIDIOC_STREAMOFF:
      s->streaming = false;
      // Undelivered frames are dropped and every buffer leaves the queue, so the client must queue
      // them again before a restart can receive anything.
      for (Buffer& b : s->buffers) b.queued = b.ready = false;
      cv_.notify_all();
      return 0;
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      if (q->id != V4L2_CID_HFLIP) return fail(EINVAL);
      q->type = V4L2_CTRL_TYPE_BOOLEAN;
      q->flags = 0;
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* c = static_cast<v4l2_control*>(arg);
      if (c->id != V4L2_CID_HFLIP) return fail(EINVAL);
      // Only writes that switch the flip off are counted; other values are accepted without a
      // trace.
      if (c->value == 0) ++s->hflipSets;
      return 0;
    }
    default: return fail(ENOTTY);
  }
}

std::vector<uint8_t> MakeYuyvFrame(const uint8_t* bgra, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 2);
  // libyuv's ARGB is stored in memory as B, G, R, A, which matches the input. YUY2 averages two
  // bytes per pixel, so a 640-pixel row takes 1280 bytes.
  libyuv::ARGBToYUY2(bgra, width * 4, out.data(), width * 2, width, height);
  return out;
}

std::vector<uint8_t> MakeMjpegFrame(const uint8_t* bgra, int width, int height, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from a null pointer makes libjpeg allocate the output, and this function then has to
  // free it.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first, and the quality call then adjusts
  // the tables made here.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    const uint8_t* src = bgra + static_cast<size_t>(c.next_scanline) * width * 4;
    for (int x = 0; x < width; ++x) {
      // Reverses B, G, R into R, G, B and drops alpha: for x = 1, source bytes 6, 5, 4 go to row
      // bytes 3, 4, 5.
      row[3 * x + 0] = src[4 * x + 2];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x + 0];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // mem and size are final only after jpeg_finish_compress, since the output may be reallocated as
  // it grows.
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

}  // namespace testing_support
