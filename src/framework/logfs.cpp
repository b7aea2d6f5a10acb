#include "framework/logfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int RemoveDirectoryTree(const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  std::string base(path);
  if (base.back() != '/') base += '/';
  if (DIR* dir = opendir(path)) {
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      const std::string full = base + entry->d_name;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;
      // A link to a folder is unlinked as a link: its target is never entered.
      if (S_ISDIR(st.st_mode)) {
        RemoveDirectoryTree(full.c_str());
      } else {
        unlink(full.c_str());
      }
    }
    closedir(dir);
  }
  return rmdir(path) == 0 ? 1 : 0;
}

void ListSubdirectories(const std::string& dirEndingWithSlash, std::vector<std::string>* out) {
  if (out == nullptr) return;
  DIR* dir = opendir(dirEndingWithSlash.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    const std::string full = dirEndingWithSlash + entry->d_name;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out->push_back(entry->d_name);
  }
  closedir(dir);
}

bool ParseDatedFolderName(const char* name, int* y, int* m, int* d) {
  if (name == nullptr || y == nullptr || m == nullptr || d == nullptr) return false;
  return sscanf(name, "%4d-%2d-%2d", y, m, d) == 3;
}

namespace {

// Day number of a calendar date, independent of the local zone.
long long CivilDayNumber(int y, int m, int d) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  return static_cast<long long>(timegm(&t)) / 86400;
}

}  // namespace

int DaysSinceLocalDate(int y, int m, int d, time_t now) {
  struct tm when {};
  when.tm_year = y - 1900;
  when.tm_mon = m - 1;
  when.tm_mday = d;
  when.tm_isdst = -1;
  // mktime brings odd dates (day 31 of a short month) to the real local date.
  if (mktime(&when) == static_cast<time_t>(-1)) return 0;
  struct tm today {};
  if (localtime_r(&now, &today) == nullptr) return 0;
  // Counting calendar days rather than dividing seconds keeps a day with a
  // summer-time change from counting as less than a whole day; since now lies
  // at or after its own local midnight, this equals the whole days elapsed.
  return static_cast<int>(
      CivilDayNumber(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday) -
      CivilDayNumber(when.tm_year + 1900, when.tm_mon + 1, when.tm_mday));
}

bool MakePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0700) == 0) {
    // mkdir honours the umask, which can only take bits away; set the mode
    // outright so that a folder made under umask 0 is still 0700.
    chmod(path.c_str(), 0700);
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* OpenPrivateLogFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a+");
  if (file == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}
