/*
 * Watches one directory with inotify on a thread of its own and tells a listener when its file has
 * been written or moved into place. AddFile registers listeners by bare file name and starts the
 * thread only if a directory is set, so SetDirectory has to come first. The thread passes each
 * changed name to NotifyFile; lock_ guards the directory and the listener map. A stop request
 * interrupts the wait through an eventfd.
 */
#include "framework/filemonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CFileUpdateMonitor::CFileUpdateMonitor() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CFileUpdateMonitor::~CFileUpdateMonitor() {
  // The thread polls wakeFd_, so it has to be stopped before the descriptor is closed.
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void CFileUpdateMonitor::SignalStop() {
  // The loop leaves through IsStopping and the write only wakes it, so the base class is signalled
  // first; woken earlier, the thread could drain the count and sleep again.
  WBASELIB::WThread::SignalStop();
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof(one));
}

void CFileUpdateMonitor::SetDirectory(const char* directory) {
  WBASELIB::WAutoLock guard(&lock_);
  directory_ = directory ? directory : "";
}

void CFileUpdateMonitor::AddFile(const char* filePath, IFileUpdateNotify* notify) {
  if (!filePath || !*filePath || !notify) return;
  bool start = false;
  {
    WBASELIB::WAutoLock guard(&lock_);
    // The bare name is the key: "/a/x.json" and "/b/x.json" share one entry, and the later
    // listener replaces the earlier.
    files_[FileName(filePath)] = notify;
    start = !directory_.empty();
  }
  if (start) StartThread();
}

void CFileUpdateMonitor::Stop() {
  StopThread();
  WBASELIB::WAutoLock guard(&lock_);
  files_.clear();
}

void CFileUpdateMonitor::NotifyFile(const std::string& name) {
  IFileUpdateNotify* notify = nullptr;
  {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = files_.find(name);
    if (it != files_.end()) notify = it->second;
  }
  // Called without our lock so that the listener may take its own locks.
  if (notify && !IsStopping()) notify->OnFileUpdate();
}

uint32_t CFileUpdateMonitor::ThreadProcEx() {
  std::string dir;
  {
    WBASELIB::WAutoLock guard(&lock_);
    dir = directory_;
  }
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return 1;
  // Editors either rewrite the file in place or write a new one and rename it.
  if (inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(fd);
    return 1;
  }
  watching_ = true;
  alignas(struct inotify_event) char buf[4096];
  while (!IsStopping()) {
    // Sleeps until a change or a stop; without a wake descriptor it looks
    // for the stop every 50 ms.
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int r = poll(fds, 2, wakeFd_ >= 0 ? -1 : 50);
    // Reading resets the eventfd's count; left unread, it would make each later poll return at
    // once.
    if (r > 0 && (fds[1].revents & POLLIN)) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof(count));
    }
    const struct pollfd& p = fds[0];
    if (r <= 0 || !(p.revents & POLLIN)) continue;
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) continue;
    std::vector<std::string> changed;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      // Records vary in size: a 16-byte header with a name padded to 16 bytes moves off by 32.
      const ssize_t size = static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (off + size > n) break;
      if (ev->len > 0) {
        std::string name(ev->name, strnlen(ev->name, ev->len));
        bool seen = false;
        // A name that occurs several times in one read is reported once.
        for (const auto& c : changed) seen = seen || c == name;
        if (!seen) changed.push_back(name);
      }
      off += size;
    }
    for (const auto& name : changed) NotifyFile(name);
  }
  watching_ = false;
  close(fd);
  return 0;
}
