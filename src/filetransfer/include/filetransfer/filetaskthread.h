#pragma once
// The compression work of a transfer, away from its message loop: a thread
// with a priority list of file tasks (one per sub-file) that reports each
// outcome into the transfer's queue (event 0 done, 1 failed; the sub-file
// index as parameter). CFileEncryptThread gzip-compresses a sub-file before
// it is sent; CFileDecryptThread turns a received gzip stream back into the
// plain file. The format is gzip written and read with zlib.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "filetransfer/filetransferdefs.h"
#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmsgqueue.h"
#include "framework/wthread.h"

struct FileTask {
  uint32_t index;
  int32_t priority;
  std::string input;
  std::string output;
};

class CFileTaskThread : public WBASELIB::WThread {
 public:
  CFileTaskThread() = default;
  ~CFileTaskThread() override;

  // Where outcomes go; set before the thread starts.
  void SetQueue(WBASELIB::WElementAllocator<FILEMP_MSG>* pool, WBASELIB::WMsgQueue<FILEMP_MSG>* queue,
                CFileTransfer* owner) {
    pool_ = pool;
    queue_ = queue;
    owner_ = owner;
  }
  // Replaces a queued task of that index; inserted before the first task of
  // lower priority.
  bool AddTask(uint32_t index, const char* input, const char* output, int32_t priority);
  bool SetTaskPriority(uint32_t index, int32_t priority);
  void RemoveTask(uint32_t index);
  uint32_t GetTaskCount();
  void StartTasks(uint32_t msgId);
  void StopTasks();
  bool Running() { return IsRunning() && !stopTasks_; }

 protected:
  uint32_t ThreadProcEx() override;
  virtual bool ExcuteTask(const FileTask& task) = 0;
  void Notify(uint32_t event, uint32_t index);
  void InsertLocked(FileTask task);

  std::atomic<bool> stopTasks_{false};

 private:
  std::list<FileTask> tasks_;
  WBASELIB::WLock lock_;
  uint32_t msgId_ = FILEMP_MSG_TASK;
  WBASELIB::WElementAllocator<FILEMP_MSG>* pool_ = nullptr;
  WBASELIB::WMsgQueue<FILEMP_MSG>* queue_ = nullptr;
  CFileTransfer* owner_ = nullptr;
};

class CFileEncryptThread : public CFileTaskThread {
 public:
  ~CFileEncryptThread() override;
  // Uncompressed bytes taken in (0 on failure or for an empty input).
  static uint64_t EncryptFile(const char* input, const char* output, const std::atomic<bool>& stop);

 protected:
  bool ExcuteTask(const FileTask& task) override;
};

class CFileDecryptThread : public CFileTaskThread {
 public:
  ~CFileDecryptThread() override;
  // Most bytes one stream may expand to.
  void SetLimit(uint64_t maxBytes) { limit_ = maxBytes; }
  // The gzip stream lies at PartialPath(output), where the receive channel
  // left it; it is copied to input and expanded back into the partial name,
  // which becomes output once the plain file is whole. Bytes written; 0 on
  // failure, for an empty result, a broken stream, or one that expands past
  // maxBytes, and then nothing is left at output or its partial name.
  // sysError (may be null) receives the error number of a failed file
  // operation, 0 for any other failure.
  static uint64_t DecryptFileEx(const char* input, const char* output, uint64_t maxBytes, int* sysError = nullptr);
  // The error number of the last task's failed file operation (0: none).
  int LastError() const { return lastError_; }
  static bool CopyFileEx(const char* input, const char* output);

 protected:
  bool ExcuteTask(const FileTask& task) override;

 private:
  std::atomic<uint64_t> limit_{0xFFFFFFFFull};
  std::atomic<int> lastError_{0};
};
