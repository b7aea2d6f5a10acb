#include "platform/documents.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return "/tmp";
}

// Creates every missing folder of path (like mkdir -p); errors are left to the
// first file operation that needs the folder.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (!part.empty()) ::mkdir(part.c_str(), 0777);
    }
  }
}

}  // namespace

std::string DocumentsFolder() {
  std::string folder;
  if (const char* own = std::getenv("KORVANA_HOME"); own && *own) {
    folder = own;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    folder = std::string(xdg) + "/korvana";
  } else {
    folder = HomeFolder() + "/.local/share/korvana";
  }
  if (folder.back() != '/') folder += '/';
  MakeFolders(folder);
  return folder;
}

}  // namespace platform
