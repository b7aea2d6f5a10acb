#pragma once
// The calls the camera makes to reach V4L2 devices, gathered in one table so
// that a test can put a fake device behind them. The system table goes
// through libv4l2 (v4l2_open, v4l2_ioctl, v4l2_mmap, ...) and lists the
// /dev/video* nodes.
#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::camera {

struct V4l2Io {
  std::function<int(const char* path, int flags)> open;
  std::function<int(int fd)> close;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
  std::function<void*(void* addr, size_t length, int prot, int flags, int fd, int64_t offset)> mmap;
  std::function<int(void* addr, size_t length)> munmap;
  std::function<int(struct pollfd* fds, nfds_t count, int timeoutMs)> poll;
  // The device nodes to look at for cameras, in order.
  std::function<std::vector<std::string>()> listNodes;
};

// libv4l2 and the /dev/video* nodes (sorted by number).
V4l2Io SystemV4l2Io();

// Four-character codes as V4L2 writes them.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t kFourCcYuyv = FourCc('Y', 'U', 'Y', 'V');
constexpr uint32_t kFourCcMjpeg = FourCc('M', 'J', 'P', 'G');
constexpr uint32_t kFourCcBgra = FourCc('B', 'G', 'R', 'A');

}  // namespace platform::camera
