/*
 * Writes and reads pictures of views as binary PPM files, switched on by an environment variable
 * that names the folder. NextViewDumpPath picks a name unique to the process and view,
 * WriteViewDump replaces the file under that name with a complete new picture, and ReadViewDump
 * loads one back. Pixels go in as RGBA and come out as BGRA with alpha 255, since the file holds
 * no alpha.
 */
#include "platform/video/viewdump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace platform::video {

namespace {

std::atomic<uint64_t> g_viewNumber{0};

// A write may take fewer bytes than asked or be interrupted by a signal; both go round the loop
// again, other errors end it.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// An empty result means dumping is off. Trailing slashes go, so "/tmp/d//" becomes "/tmp/d", but a
// lone "/" stays.
std::string ViewDumpFolder() {
  const char* v = std::getenv("KORVANA_VIEW_DUMP");
  if (!v || !*v) return {};
  std::string folder(v);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string NextViewDumpPath() {
  std::string folder = ViewDumpFolder();
  if (folder.empty()) return {};
  // A missing folder is made for the owner only; an existing one is used as
  // it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Atomic, so views made on different threads get different numbers; a failed mkdir uses none up.
  uint64_t n = ++g_viewNumber;
  return folder + "/view-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(n) + ".ppm";
}

bool WriteViewDump(const std::string& path, const uint8_t* rgba, int width, int height, std::vector<uint8_t>* row) {
  if (path.empty() || !rgba || width <= 0 || height <= 0) return false;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // The caller's buffer is reused between pictures and never shrinks, so the writes below go by
  // rowBytes and not by its size.
  if (row->size() < rowBytes) row->resize(rowBytes);
  // Written beside the target and renamed at the end: a reader finds the old picture or the whole
  // new one, never half of one.
  std::string tmp = path + ".tmp";
  // The mode given to open counts only for a new file and is cut by the umask; fchmod also covers
  // a leftover one. O_NOFOLLOW makes open fail on a symbolic link.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  char header[64];
  int hn = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
  bool ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(header), static_cast<size_t>(hn));
  for (int y = 0; ok && y < height; ++y) {
    const uint8_t* s = rgba + static_cast<size_t>(y) * width * 4;
    uint8_t* d = row->data();
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
    ok = WriteAll(fd, row->data(), rowBytes);
  }
  // close can report a write error that came late, and such a file must not replace the good one.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool ReadViewDump(const std::string& path, std::vector<uint8_t>* bgra, int* width, int* height) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  long w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return false;
  // Checked before the buffers are sized, so a bad header cannot ask for a huge allocation.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  if (in.get() == EOF) return false;  // the single white space before the pixels
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return false;
  // The outputs are first touched here, after all pixels have been read; a refused file leaves
  // them as they were.
  bgra->resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
    (*bgra)[j] = rgb[i + 2];
    (*bgra)[j + 1] = rgb[i + 1];
    (*bgra)[j + 2] = rgb[i];
    (*bgra)[j + 3] = 255;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace platform::video
