/*
 * Hands out the platform's documents folder as a C string, in a per-thread buffer or in one the
 * caller supplies.
 */
#include "framework/pathutil.h"

#include <cstring>
#include <string>

#include "platform/documents.h"

namespace WBASELIB {

namespace {
// Includes the NUL, so the longest path that fits has 255 characters.
constexpr size_t kPathBufferSize = 256;
}

const char* GetDocumentsPath() {
  // The next call on the same thread overwrites the returned text.
  thread_local char buffer[kPathBufferSize];
  std::string path = platform::DocumentsFolder();
  if (path.size() >= kPathBufferSize) {
    buffer[0] = '\0';
  } else {
    std::memcpy(buffer, path.c_str(), path.size() + 1);
  }
  return buffer;
}

int GetDocumentsPathTo(char* out, int size) {
  if (out == nullptr || size <= 0) return 0;
  std::string path = platform::DocumentsFolder();
  if (path.size() < kPathBufferSize && path.size() < static_cast<size_t>(size)) {
    std::memcpy(out, path.c_str(), path.size() + 1);
  }
  return 0;
}

}  // namespace WBASELIB
