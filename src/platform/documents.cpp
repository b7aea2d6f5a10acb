#include "platform/documents.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Creates every missing folder of path (like mkdir -p), each readable by its
// owner only: the folder holds the user's logs, settings and secrets. Errors
// are left to DocumentsFolderProblem and to the file operations that need the
// folder.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      // chmod as well: mkdir's mode is cut by the umask but never widened.
      if (!part.empty() && ::mkdir(part.c_str(), 0700) == 0) ::chmod(part.c_str(), 0700);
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

std::string CachesFolder() {
  std::string folder;
  if (const char* own = std::getenv("KORVANA_HOME"); own && *own) {
    folder = std::string(own);
    if (folder.back() != '/') folder += '/';
    folder += "caches";
  } else if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
    folder = std::string(xdg) + "/korvana";
  } else {
    folder = HomeFolder() + "/.cache/korvana";
  }
  folder += '/';
  MakeFolders(folder);
  return folder;
}

std::string TemporaryFolder() {
  std::string folder = CachesFolder() + "tmp/";
  MakeFolders(folder);
  return folder;
}

}  // namespace platform

namespace platform {

std::string DocumentsFolderProblem(const std::string& folder) {
  // Without its final "/", so that a file standing in its place is seen as one.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("cannot create it (") + std::strerror(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (::access(path.c_str(), W_OK | X_OK) != 0) return std::string("cannot write to it (") + std::strerror(errno) + ")";
  return std::string();
}

}  // namespace platform
