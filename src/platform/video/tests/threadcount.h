#pragma once
// Counts the threads of this process (entries of /proc/self/task), for tests
// that show a teardown leaves no thread behind.
#include <dirent.h>

namespace testing_support {

inline int ProcessThreadCount() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace testing_support
