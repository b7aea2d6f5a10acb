/*
 * Fills the table of functions through which the cameras reach their devices: device calls go to
 * libv4l2, poll goes straight to the system, and the node list is read from /dev.
 */
#include "platform/camera/v4l2io.h"

#include <dirent.h>
#include <libv4l2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::camera {

V4l2Io SystemV4l2Io() {
  V4l2Io io;
  io.open = [](const char* path, int flags) { return v4l2_open(path, flags); };
  io.close = [](int fd) { return v4l2_close(fd); };
  io.ioctl = [](int fd, unsigned long request, void* arg) { return v4l2_ioctl(fd, request, arg); };
  io.mmap = [](void* addr, size_t length, int prot, int flags, int fd, int64_t offset) {
    return v4l2_mmap(addr, length, prot, flags, fd, offset);
  };
  io.munmap = [](void* addr, size_t length) { return v4l2_munmap(addr, length); };
  io.poll = [](struct pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
  io.listNodes = [] {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir("/dev")) {
      while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') continue;
        char* end = nullptr;
        const long number = std::strtol(name + 5, &end, 10);
        // The rest of the name must be a number: video0 is taken, video1a is skipped.
        if (*end != '\0') continue;
        found.emplace_back(number, std::string("/dev/") + name);
      }
      closedir(dir);
    }
    // Sorted by number, so video2 comes before video10, which sorting by name would reverse. The
    // choice of front and back camera follows this order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& f : found) nodes.push_back(f.second);
    return nodes;
  };
  return io;
}

}  // namespace platform::camera
