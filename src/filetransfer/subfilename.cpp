#include "filetransfer/subfilename.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "filetransfer/filemsgprocessor.h"

bool IsConfinedSubFileName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '/') return false;
  const size_t length = std::strlen(name);
  if (length > kSubFileNameMax) return false;
  const char* level = name;
  for (;;) {
    const char* end = std::strchr(level, '/');
    const size_t n = end ? static_cast<size_t>(end - level) : std::strlen(level);
    if (n == 0) return false;
    if (n == 1 && level[0] == '.') return false;
    if (n == 2 && level[0] == '.' && level[1] == '.') return false;
    if (end == nullptr) return true;
    level = end + 1;
  }
}

bool SubFilePathHasLink(const char* folder, const char* name) {
  if (folder == nullptr || name == nullptr) return false;
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  const size_t base = path.size();
  path += name;
  for (size_t i = base; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    if (i == base) continue;
    const std::string level = path.substr(0, i);
    struct stat st;
    if (lstat(level.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}
