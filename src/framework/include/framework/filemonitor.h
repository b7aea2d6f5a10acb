#pragma once
// Tells interested objects when a watched file changes (written and closed,
// or replaced by a rename), from a thread of its own.
#include <atomic>
#include <map>
#include <string>

#include "framework/wlock.h"
#include "framework/wthread.h"

struct IFileUpdateNotify {
  // The watched file changed.
  virtual void OnFileUpdate() = 0;
};

class CFileUpdateMonitor : public WBASELIB::WThread {
 public:
  CFileUpdateMonitor();
  ~CFileUpdateMonitor() override;

  // The directory the watched files live in.
  void SetDirectory(const char* directory);
  // Watches a file of that directory (given by path or by name); the first
  // file starts the watching thread.
  void AddFile(const char* filePath, IFileUpdateNotify* notify);
  // Ends the watching; no notification runs after it returns. The caller
  // must not hold a lock that a notification takes.
  void Stop();

  uint32_t ThreadProcEx() override;
  // Also ends the thread's wait for a change at once.
  void SignalStop() override;

  // Whether the thread is watching the directory (for diagnostics and tests).
  bool IsWatching() const { return watching_.load(); }

 private:
  void NotifyFile(const std::string& name);

  std::string directory_;
  std::map<std::string, IFileUpdateNotify*> files_;  // file name -> listener
  WBASELIB::WLock lock_;
  std::atomic<bool> watching_{false};
  // Readable when the thread should stop waiting for changes.
  int wakeFd_ = -1;
};
