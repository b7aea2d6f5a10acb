/*
 * Opens a path for reading only if it is a regular file within a size limit. The checks use the
 * open descriptor, not the path, so the file checked is the file read.
 */
#include "framework/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace WBASELIB {

// A negative maxBytes means no limit, and a file of exactly maxBytes passes. The caller closes the
// returned stream.
FILE* OpenRegularFile(const char* path, long long maxBytes, std::string* why) {
  auto fail = [why](const char* reason) -> FILE* {
    if (why != nullptr) *why = reason;
    return nullptr;
  };
  if (path == nullptr) return fail("no path");
  // Not blocking: opening a pipe must not wait for a writer.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  const char* refused = nullptr;
  if (::fstat(fd, &st) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "not a regular file";
  } else if (maxBytes >= 0 && st.st_size > maxBytes) {
    refused = "too large";
  }
  if (refused == nullptr) {
    // On success the stream owns the descriptor, so only failures reach the close below.
    if (FILE* f = ::fdopen(fd, "rb")) return f;
    refused = std::strerror(errno);
  }
  ::close(fd);
  return fail(refused);
}

}  // namespace WBASELIB
