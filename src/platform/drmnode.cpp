/*
 * Finds a DRM render node that this process can open for reading and writing, and returns its
 * path, or an empty string if there is none.
 */
#include "platform/drmnode.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform {

std::string FindDrmRenderNode() {
  const char* dir = std::getenv("KORVANA_DRI_DIR");
  std::string folder = (dir != nullptr && dir[0] != '\0') ? dir : "/dev/dri";
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name.substr(0, 7) != "renderD") continue;
    std::string path = folder + "/" + std::string(name);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    // readdir has no fixed order, so the smallest path as text wins: renderD128 before renderD129.
    if (best.empty() || path < best) best = path;
  }
  closedir(d);
  return best;
}

}  // namespace platform
