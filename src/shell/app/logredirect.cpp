/*
 * Sends the process's standard output and error to a log file named after the launch time and
 * deletes the oldest such files. RedirectLogToDocumentFolder opens the file, switches the two
 * descriptors, then prunes, so the new file counts among those kept. The name check limits pruning
 * to files with the launch log's exact shape.
 */
#include "shell/app/logredirect.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace shell::app {

std::string LaunchLogFileName(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000.log", &local);
  return text;
}

bool IsLaunchLogFileName(const std::string& name) {
  static const char kShape[] = "dddd-dd-dd dd:dd:dd +0000.log";
  if (name.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (kShape[i] == 'd') {
      if (name[i] < '0' || name[i] > '9') return false;
    } else if (name[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

void PruneLaunchLogs(const std::string& folder, size_t keep) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> logs;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (IsLaunchLogFileName(name)) logs.push_back(std::move(name));
  }
  closedir(dir);
  if (logs.size() <= keep) return;
  // The names sort as the times they carry.
  std::sort(logs.begin(), logs.end());
  // With 5 logs and keep 3, i runs over 0 and 1, so the two oldest go. Names are appended as they
  // are, so folder has to end in a slash.
  for (size_t i = 0; i + keep < logs.size(); ++i) unlink((folder + logs[i]).c_str());
}

std::string RedirectLogToDocumentFolder(const std::string& folder, std::time_t now, std::string* error) {
  const std::string path = folder + LaunchLogFileName(now);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot open the launch log " + path + ": " + std::strerror(errno);
    return {};
  }
  // Text still buffered goes to the old outputs; after dup2 it would land in the log.
  std::fflush(stderr);
  std::fflush(stdout);
  dup2(fd, STDERR_FILENO);
  dup2(fd, STDOUT_FILENO);
  // The two copies keep the file open.
  close(fd);
  PruneLaunchLogs(folder, kKeptLaunchLogs);
  return path;
}

}  // namespace shell::app
