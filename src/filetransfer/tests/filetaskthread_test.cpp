// The compression task threads: task order and replacement, gzip written
// at level 1 that `gzip -d` reads back, and decompression that refuses
// broken streams and streams that expand past the bound.
#include "filetransfer/filetaskthread.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/filechannel.h"
#include "testing/temphome.h"

namespace {

// Builds the same n bytes on each call, so a test can make the expected content again instead of
// keeping it. The 22-byte phrase repeats, shifted up by 0, 1 or 2 in runs of 5000 bytes: byte 0 is
// 'k', while byte 5000 falls on phrase index 6, an 'a', and is written as 'b'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>("korvana file transfer "[i % 22] + (i / 5000) % 3);
  return s;
}

std::string Gzip(const std::string& plain) {
  z_stream z{};
  // Window bits of 31 are 15 plus 16, which makes zlib write a gzip header and trailer instead of
  // its own.
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call has to finish the stream, which is why the output was sized from deflateBound; Z_OK
  // here would mean that the room ran out.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Runs tasks without touching files, recording their order.
class RecordingTasks : public CFileTaskThread {
 public:
  // The task thread calls ExcuteTask and uses mu_ and order_ of this class, so it has to stop
  // before they are destroyed; a stop left to the base destructor would come too late.
  ~RecordingTasks() override { StopTasks(); }
  std::vector<uint32_t> Order() {
    std::lock_guard<std::mutex> g(mu_);
    return order_;
  }

 protected:
  // Runs on the task thread while the test may be reading Order(), hence the lock. An input of
  // "fail" answers false, which comes out as wParam 1 in the outcome.
  bool ExcuteTask(const FileTask& task) override {
    std::lock_guard<std::mutex> g(mu_);
    order_.push_back(task.index);
    return task.input != "fail";
  }

 private:
  std::mutex mu_;
  std::vector<uint32_t> order_;
};

// The tasks are queued before the thread starts, so the order depends on the rules and not on
// timing. Adding 1 again leaves 0, 2, 3, 4, 1; priorities 100 and 99 then pull 4 and 2 forward,
// giving 4, 2, 0, 3, 1.
TEST(FileTaskThreadTest, TasksRunByPriorityThenArrivalAndReportIntoTheQueue) {
  WBASELIB::WElementAllocator<FILEMP_MSG> pool(100);
  WBASELIB::WMsgQueue<FILEMP_MSG> queue(1000);
  RecordingTasks tasks;
  tasks.SetQueue(&pool, &queue, nullptr);
  for (uint32_t i = 0; i < 5; ++i) tasks.AddTask(i, i == 3 ? "fail" : "in", "out", -1);
  tasks.AddTask(1, "in", "out2", -1);  // replaces the queued one, goes last among equals
  EXPECT_EQ(tasks.GetTaskCount(), 5u);
  EXPECT_TRUE(tasks.SetTaskPriority(4, 100));
  EXPECT_TRUE(tasks.SetTaskPriority(2, 99));
  EXPECT_FALSE(tasks.SetTaskPriority(9, 100));
  tasks.StartTasks(FILEMP_MSG_TASK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Count() == 5; }));
  EXPECT_EQ(tasks.Order(), std::vector<uint32_t>({4, 2, 0, 3, 1}));
  EXPECT_EQ(tasks.GetTaskCount(), 0u);
  std::vector<std::pair<uint64_t, uint64_t>> outcomes;
  while (FILEMP_MSG* m = queue.GetMsg(0)) {
    EXPECT_EQ(m->msgId, FILEMP_MSG_TASK);
    outcomes.emplace_back(m->lParam, m->wParam);
    pool.Free(m);
  }
  // lParam carries the task index and wParam is 0 for success or 1 for failure. The failed task 3
  // does not keep task 1 from running.
  EXPECT_EQ(outcomes, (std::vector<std::pair<uint64_t, uint64_t>>{{4, 0}, {2, 0}, {0, 0}, {3, 1}, {1, 0}}));
  tasks.StopTasks();
}

// The queue has room for one message. Both tasks run, but only the outcome of task 0 fits: the
// later one is dropped and the earlier one stays.
TEST(FileTaskThreadTest, AFullQueueDropsTheOutcome) {
  WBASELIB::WElementAllocator<FILEMP_MSG> pool(100);
  WBASELIB::WMsgQueue<FILEMP_MSG> queue(1);
  RecordingTasks tasks;
  tasks.SetQueue(&pool, &queue, nullptr);
  tasks.AddTask(0, "in", "out", -1);
  tasks.AddTask(1, "in", "out", -1);
  tasks.StartTasks(FILEMP_MSG_TASK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return tasks.Order().size() == 2 && tasks.GetTaskCount() == 0; }));
  tasks.StopTasks();  // the second outcome has been offered once this returns
  EXPECT_EQ(queue.Count(), 1u);
  FILEMP_MSG* m = queue.GetMsg(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->lParam, 0u);
  pool.Free(m);
}

TEST(FileTaskThreadTest, CompressedCopyIsGzipThatGzipReadsBack) {
  testing_support::TempHome home;
  const std::string plain = Pattern(100001);
  const std::string in = home.path() + "plain.bin", out = home.path() + "plain.bin.gz";
  ASSERT_TRUE(testing_support::WriteFile(in, plain));
  std::atomic<bool> stop{false};
  EXPECT_EQ(CFileEncryptThread::EncryptFile(in.c_str(), out.c_str(), stop), plain.size());
  const std::string gz = testing_support::ReadFile(out);
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(static_cast<uint8_t>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<uint8_t>(gz[1]), 0x8b);
  EXPECT_EQ(static_cast<uint8_t>(gz[8]), 4);  // XFL: fastest compression
  // Unpacking writes over plain.bin, so the comparison below reads what gzip produced; -k keeps
  // the .gz for the second check, which unpacks to a name the source did not have.
  ASSERT_EQ(std::system(("gzip -d -k -f '" + out + "'").c_str()), 0);
  EXPECT_EQ(testing_support::ReadFile(in), plain);
  ASSERT_EQ(std::system(("gzip -dc '" + out + "' > '" + home.path() + "back.bin'").c_str()), 0);
  EXPECT_EQ(testing_support::ReadFile(home.path() + "back.bin"), plain);
}

// A result of 0 means failure, so an empty input cannot be told from a missing one.
TEST(FileTaskThreadTest, EmptyOrMissingInputFailsCompression) {
  testing_support::TempHome home;
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "empty", ""));
  std::atomic<bool> stop{false};
  EXPECT_EQ(CFileEncryptThread::EncryptFile((home.path() + "empty").c_str(), (home.path() + "e.gz").c_str(), stop),
            0u);
  EXPECT_EQ(CFileEncryptThread::EncryptFile((home.path() + "none").c_str(), (home.path() + "n.gz").c_str(), stop),
            0u);
  EXPECT_EQ(CFileEncryptThread::EncryptFile(nullptr, (home.path() + "n.gz").c_str(), stop), 0u);
}

struct DecryptCase {
  const char* what;
  size_t plainSize;
  int cut;             // bytes cut off the stream's end
  uint64_t bound;
  bool ok;
};

// The bound is inclusive: 200000 bytes pass a bound of 200000 and 200001 do not. Cutting 9 bytes
// removes the 8-byte gzip trailer and the last byte of the deflate data. The empty case is a valid
// stream, but its result of 0 bytes reads as failure.
TEST(FileTaskThreadTest, DecompressionTable) {
  const DecryptCase cases[] = {
      {"whole stream", 200000, 0, 0xFFFFFFFFull, true},
      {"exactly the bound", 200000, 0, 200000, true},
      {"one byte past the bound (a bomb)", 200001, 0, 200000, false},
      {"stream ends early", 200000, 9, 0xFFFFFFFFull, false},
      {"empty result", 0, 0, 0xFFFFFFFFull, false},
  };
  for (const DecryptCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempHome home;
    const std::string plain = Pattern(c.plainSize);
    std::string gz = Gzip(plain);
    gz.resize(gz.size() - c.cut);
    const std::string received = home.path() + "doc.pdf", staging = home.path() + "stage.pdf";
    // The receive channel leaves the stream at the partial name.
    ASSERT_TRUE(testing_support::WriteFile(PartialPath(received), gz));
    // The stream moves from the partial name to staging, and its plain form is written at
    // received. The partial name is gone after success and failure alike.
    const uint64_t n = CFileDecryptThread::DecryptFileEx(staging.c_str(), received.c_str(), c.bound);
    EXPECT_EQ(n != 0, c.ok);
    struct stat st;
    EXPECT_NE(lstat(PartialPath(received).c_str(), &st), 0);
    if (c.ok) {
      EXPECT_EQ(n, plain.size());
      EXPECT_EQ(testing_support::ReadFile(received), plain);
      EXPECT_EQ(testing_support::ReadFile(staging), gz);
    } else {
      // A failed expansion leaves no file under either name.
      EXPECT_NE(lstat(received.c_str(), &st), 0);
    }
  }
}

// The 8 MiB of zeros pack into a few kilobytes but expand to eight times the limit of 1 MiB. Task
// 8 comes after the failed one and must still succeed.
TEST(FileTaskThreadTest, DecryptThreadReportsABombAsFailed) {
  testing_support::TempHome home;
  WBASELIB::WElementAllocator<FILEMP_MSG> pool(100);
  WBASELIB::WMsgQueue<FILEMP_MSG> queue(1000);
  CFileDecryptThread thread;
  thread.SetQueue(&pool, &queue, nullptr);
  thread.SetLimit(1 << 20);
  const std::string zeros(8 << 20, '\0');
  ASSERT_TRUE(testing_support::WriteFile(PartialPath(home.path() + "bomb"), Gzip(zeros)));
  ASSERT_TRUE(testing_support::WriteFile(PartialPath(home.path() + "fine"), Gzip(Pattern(5000))));
  thread.AddTask(7, (home.path() + "s-bomb").c_str(), (home.path() + "bomb").c_str(), -1);
  thread.AddTask(8, (home.path() + "s-fine").c_str(), (home.path() + "fine").c_str(), -1);
  thread.StartTasks(FILEMP_MSG_TASK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Count() == 2; }));
  FILEMP_MSG* a = queue.GetMsg(0);
  FILEMP_MSG* b = queue.GetMsg(0);
  EXPECT_EQ(a->lParam, 7u);
  EXPECT_EQ(a->wParam, 1u);
  EXPECT_EQ(b->lParam, 8u);
  EXPECT_EQ(b->wParam, 0u);
  pool.Free(a);
  pool.Free(b);
  thread.StopTasks();
  EXPECT_EQ(testing_support::ReadFile(home.path() + "fine"), Pattern(5000));
}

}  // namespace
