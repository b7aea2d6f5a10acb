/*
 * Runs queued file jobs one at a time on a worker thread, highest priority first, and posts the
 * result of a finished job to its owner. Callers change the list under lock_; the worker copies
 * the front task, runs ExcuteTask without the lock, then removes the task and notifies. One
 * subclass writes a file as a gzip stream, the other unpacks such a stream by way of a partial
 * file. StartTasks clears stopTasks_ before the thread runs, and StopTasks raises it before the
 * thread is stopped.
 */
#include "filetransfer/filetaskthread.h"

#include <errno.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "filetransfer/filechannel.h"
#include "filetransfer/filetransferlog.h"
#include "framework/wtime.h"

namespace {
constexpr uint32_t kBlock = 32768;
}  // namespace

CFileTaskThread::~CFileTaskThread() { StopTasks(); }

// The caller holds lock_. The list stays sorted from high to low, and equal priorities keep their
// arrival order: a new 3 put into 5, 3, 1 lands between 3 and 1.
void CFileTaskThread::InsertLocked(FileTask task) {
  auto it = tasks_.begin();
  while (it != tasks_.end() && it->priority >= task.priority) ++it;
  tasks_.insert(it, std::move(task));
}

// The index identifies a task, so adding one that is already listed replaces it. RemoveTask takes
// lock_ again on this thread, which requires the lock to be recursive.
bool CFileTaskThread::AddTask(uint32_t index, const char* input, const char* output, int32_t priority) {
  if (input == nullptr || output == nullptr) return false;
  WBASELIB::WAutoLock guard(&lock_);
  RemoveTask(index);
  FILEMP_LOG("CFileTaskThread::AddTask:input:%s, output:%s.\n", input, output);
  InsertLocked(FileTask{index, priority, input, output});
  return true;
}

// A changed task is taken out and inserted afresh, which puts it behind the others of its new
// priority. An unchanged priority keeps its place, and an unknown index gives false.
bool CFileTaskThread::SetTaskPriority(uint32_t index, int32_t priority) {
  WBASELIB::WAutoLock guard(&lock_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->index != index) continue;
    if (it->priority != priority) {
      FileTask task = std::move(*it);
      tasks_.erase(it);
      task.priority = priority;
      InsertLocked(std::move(task));
    }
    return true;
  }
  return false;
}

// Affects the list only: a task the worker has already copied still runs on.
void CFileTaskThread::RemoveTask(uint32_t index) {
  WBASELIB::WAutoLock guard(&lock_);
  tasks_.remove_if([index](const FileTask& t) { return t.index == index; });
}

uint32_t CFileTaskThread::GetTaskCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return static_cast<uint32_t>(tasks_.size());
}

void CFileTaskThread::StartTasks(uint32_t msgId) {
  msgId_ = msgId;
  stopTasks_ = false;
  StartThread();
}

void CFileTaskThread::StopTasks() {
  stopTasks_ = true;
  StopThread();
  WBASELIB::WAutoLock guard(&lock_);
  tasks_.clear();
}

void CFileTaskThread::Notify(uint32_t event, uint32_t index) {
  if (pool_ == nullptr || queue_ == nullptr) return;
  FILEMP_LOG("CFileTaskThread::Notify nEvent %d,dwFileIndex %d.\n", event, index);
  FILEMP_MSG* m = pool_->Alloc();
  if (m == nullptr) return;
  m->msgId = msgId_;
  m->wParam = event;
  m->lParam = index;
  m->transfer = owner_;
  // A posted message belongs to the queue; a refused one has to go back to the pool here.
  if (!queue_->PostMsg(m)) pool_->Free(m);
}

uint32_t CFileTaskThread::ThreadProcEx() {
  FILEMP_LOG("CFileTaskThread::ThreadProcEx begin.\n");
  while (!stopTasks_) {
    FileTask task;
    {
      WBASELIB::WAutoLock guard(&lock_);
      // Copied, so the list may change during the run. The entry itself stays, and GetTaskCount
      // still counts it until the work is done.
      if (!tasks_.empty()) task = tasks_.front();
    }
    if (task.input.empty()) {
      // An empty list is looked at again in 20 ms; a stop ends the wait.
      if (Sleep(20) == 0) break;
      continue;
    }
    FILEMP_LOG("CFileTaskThread::ThreadProcEx ExcuteTask[%d],%s,%s.\n", task.index, task.input.c_str(),
               task.output.c_str());
    const bool ok = ExcuteTask(task);
    FILEMP_LOG("CFileTaskThread::ThreadProcEx ExcuteTask[%d],%d.\n", task.index, ok ? 1 : 0);
    // A stop can cut ExcuteTask short, so its result is dropped without a notice.
    if (stopTasks_) break;
    RemoveTask(task.index);
    Notify(ok ? 0 : 1, task.index);
  }
  FILEMP_LOG("CFileTaskThread::ThreadProcEx end.\n");
  return 0;
}

// ---- compression ----

CFileEncryptThread::~CFileEncryptThread() { StopTasks(); }

bool CFileEncryptThread::ExcuteTask(const FileTask& task) {
  return EncryptFile(task.input.c_str(), task.output.c_str(), stopTasks_) != 0;
}

// Returns the plain bytes taken from the input, not the compressed size, and 0 for failure, so an
// empty input also counts as failed. A stop returns the bytes so far; ThreadProcEx discards that
// result because it tests the same flag.
uint64_t CFileEncryptThread::EncryptFile(const char* input, const char* output, const std::atomic<bool>& stop) {
  if (input == nullptr || output == nullptr) return 0;
  FILEMP_LOG("CFileEncryptThread::EncryptFile1 :%s.\n", input);
  FILEMP_LOG("CFileEncryptThread::EncryptFile2 :%s.\n", output);
  uint64_t total = 0;
  int opened = 0;
  FILE* in = std::fopen(input, "rb");
  if (in == nullptr) {
    FILEMP_LOG("CFileEncryptThread::EncryptFile fopen %s.\n", input);
  } else {
    gzFile gz = gzopen(output, "wb");
    if (gz == nullptr) {
      FILEMP_LOG("CFileEncryptThread::EncryptFile gzopen %s.\n", output);
    } else {
      opened = 1;
      gzsetparams(gz, 1, Z_DEFAULT_STRATEGY);
      std::vector<unsigned char> block(kBlock);
      bool failed = false;
      while (!stop) {
        const size_t got = std::fread(block.data(), 1, kBlock, in);
        if (got == 0) break;
        const int took = gzwrite(gz, block.data(), static_cast<unsigned>(got));
        if (took <= 0) {
          failed = true;
          break;
        }
        total += static_cast<uint64_t>(took);
        // A short read means end of file or an error, which ferror tells apart below. An input of
        // 70000 bytes comes as 32768, 32768 and 4464, and the last one ends the loop.
        if (got < kBlock) break;
      }
      // Closing writes the end of the stream; a stream that could not be
      // finished is no copy to send.
      if (gzclose(gz) != Z_OK || failed || std::ferror(in)) total = 0;
    }
    std::fclose(in);
  }
  FILEMP_LOG("CFileEncryptThread::EncryptFile end 1 %d %d.\n", opened, static_cast<int>(total));
  return total;
}

// ---- decompression ----

CFileDecryptThread::~CFileDecryptThread() { StopTasks(); }

bool CFileDecryptThread::ExcuteTask(const FileTask& task) {
  int sysError = 0;
  const bool ok = DecryptFileEx(task.input.c_str(), task.output.c_str(), limit_, &sysError) != 0;
  // Stored before the outcome is posted, so it is in place when the owner handles the notice.
  lastError_ = sysError;
  return ok;
}

bool CFileDecryptThread::CopyFileEx(const char* input, const char* output) {
  FILEMP_LOG("CFileDecryptThread::CopyFileEx1 :%s.\n", input);
  FILEMP_LOG("CFileDecryptThread::CopyFileEx2 :%s.\n", output);
  FILE* in = std::fopen(input, "rb");
  if (in == nullptr) {
    FILEMP_LOG("fopen sInputPath faild\n");
    return false;
  }
  FILE* out = std::fopen(output, "w+");
  if (out == nullptr) {
    std::fclose(in);
    FILEMP_LOG("fopen(sOutPutFile faild\n");
    return false;
  }
  char block[1024];
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof(block), in);
    if (got == 0) break;
    if (std::fwrite(block, 1, got, out) != got) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

// Returns the number of plain bytes, or 0 for failure. sysError gets an errno when the copy, the
// plain file or the rename fails, and 0 for a damaged stream or one beyond maxBytes.
uint64_t CFileDecryptThread::DecryptFileEx(const char* input, const char* output, uint64_t maxBytes, int* sysError) {
  if (sysError != nullptr) *sysError = 0;
  if (input == nullptr || output == nullptr) {
    FILEMP_LOG("CFileDecryptThread::DecryptFileEx\n");
    return 0;
  }
  // The stream came in at the output's partial name; the plain file is made
  // there too and takes the output's name only once it is whole.
  const std::string partial = PartialPath(output);
  // Here input is the destination: the compressed bytes must leave the partial file before the
  // fopen below truncates it.
  if (!CopyFileEx(partial.c_str(), input)) {
    FILEMP_LOG("CFileDecryptThread::DecryptFileEx CopyFileEx faild\n");
    if (sysError != nullptr) *sysError = errno;
    ::unlink(partial.c_str());
    return 0;
  }
  FILE* out = std::fopen(partial.c_str(), "w+");
  if (out == nullptr) {
    FILEMP_LOG("CFileDecryptThread::DecryptFileEx fopen faild:%s\n", output);
    if (sysError != nullptr) *sysError = errno;
    ::unlink(partial.c_str());
    return 0;
  }
  gzFile gz = gzopen(input, "rb");
  if (gz == nullptr) {
    FILEMP_LOG("CFileDecryptThread::DecryptFileEx gzopen faild:%s\n", input);
    std::fclose(out);
    ::unlink(partial.c_str());
    return 0;
  }
  std::vector<unsigned char> block(kBlock);
  uint64_t total = 0;
  bool failed = false;
  int writeError = 0;
  // The bound is tested before a block is written. With maxBytes 40000 the first 32768 bytes pass,
  // while a second full block would make 65536 and ends the loop as a failure.
  for (;;) {
    const int got = gzread(gz, block.data(), kBlock);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    // A stream that expands past the bound is refused before the disk fills.
    if (total + static_cast<uint64_t>(got) > maxBytes) {
      FILEMP_LOG("CFileDecryptThread::DecryptFileEx bound %llu passed:%s\n",
                 static_cast<unsigned long long>(maxBytes), output);
      failed = true;
      break;
    }
    if (std::fwrite(block.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
      writeError = errno;
      failed = true;
      break;
    }
    total += static_cast<uint64_t>(got);
  }
  // A stream that ends early reads as an error only at its end.
  int err = Z_OK;
  // Has to come before gzclose, which frees gz.
  gzerror(gz, &err);
  if (err != Z_OK && err != Z_STREAM_END) failed = true;
  gzclose(gz);
  if (std::fclose(out) != 0) {
    if (writeError == 0) writeError = errno;
    failed = true;
  }
  // The plain file is closed by now, so rename publishes complete contents and replaces an older
  // output in one step.
  if (!failed && total != 0 && ::rename(partial.c_str(), output) != 0) {
    writeError = errno;
    failed = true;
  }
  if (failed || total == 0) {
    ::unlink(partial.c_str());
    if (sysError != nullptr) *sysError = writeError;
    return 0;
  }
  return total;
}
