// The app's SQLite database: the file in the caches folder, statements with
// bound values (hostile texts come back unchanged), one serial queue for
// every use of the connection, failures that answer false or nothing and
// are logged, closing with statements still held.
#include "services/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diaglog/logmanager.h"
#include "platform/documents.h"
#include "testing/temphome.h"

namespace {

namespace fs = std::filesystem;
using services::DatabaseService;
using services::DatabaseStatement;
using services::DatabaseValue;
using testing_support::TempHome;

// The contact table of the calls screens, as they create it.
constexpr char kStoresDatabaseContactTable[] =
    "CREATE TABLE IF NOT EXISTS contactInfo(name text NOT NULL, phoneNumber text NOT NULL UNIQUE, email text, "
    "position text, company text, address text);";

// Every line of the app log so far.
std::string StoresDatabaseLogText(const std::string& home) {
  // Brings waiting lines to disk first, so a test can look for a message right after the call that
  // caused it.
  diaglog::LogManager::Flush();
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(home + "log/app", error))
    if (entry.is_regular_file()) text += testing_support::ReadFile(entry.path().string());
  return text;
}

// The first column of the first row as an integer. -1 stands for a statement that could not be
// prepared or gave no row, so a failure cannot pass for a count of 0.
int64_t StoresDatabaseCount(DatabaseService& db, const std::string& sql, const std::vector<DatabaseValue>& values = {}) {
  auto q = db.queryWithSQLString(sql, values);
  if (!q || q->step() != DatabaseStatement::StepResult::kRow) return -1;
  return q->columnInt64(0);
}

class StoresDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    diaglog::LogManager::Shutdown();
    diaglog::LogManager::SetLevel(diaglog::kInitialLogLevel);
  }
  void TearDown() override { diaglog::LogManager::Shutdown(); }
  // Tests that make their own service use this file, away from the path of the shared one.
  std::string DbPath() const { return home_.path() + "test.db"; }
  TempHome home_;
};

TEST_F(StoresDatabase, FirstLaunchCreatesTheOwnerOnlyFileInTheDocumentsFolder) {
  const std::string file = platform::DocumentsFolder() + DatabaseService::kFileName;
  ASSERT_FALSE(testing_support::PathExists(platform::CachesFolder() + DatabaseService::kFileName));
  // rfind with position 0 tests for a prefix. It makes sure that the shared database opened below
  // lies in the temporary home.
  ASSERT_EQ(0u, file.rfind(home_.path(), 0)) << file;
  ASSERT_FALSE(testing_support::PathExists(file));
  // The shared service is made once per process and keeps the path of the home in use at that
  // moment, so other tests here build their own services instead of calling this.
  DatabaseService& db = DatabaseService::shared();
  EXPECT_EQ(&db, &DatabaseService::shared());
  EXPECT_EQ(file, db.path());
  ASSERT_TRUE(testing_support::PathExists(file));
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_TRUE(db.execWithSQLString(kStoresDatabaseContactTable));
  EXPECT_NE(std::string::npos, StoresDatabaseLogText(home_.path()).find("database opened: " + file));
  EXPECT_FALSE(testing_support::PathExists(platform::CachesFolder() + DatabaseService::kFileName));
}

TEST_F(StoresDatabase, AFileLeftInTheCachesFolderMovesToTheDocumentsFolderOnce) {
  const std::string old = platform::CachesFolder() + DatabaseService::kFileName;
  const std::string now = platform::DocumentsFolder() + DatabaseService::kFileName;
  {
    // The service lives in its own block so that the database is closed before SharedPath moves
    // the file.
    DatabaseService earlier(old);
    ASSERT_TRUE(earlier.execWithSQLString(kStoresDatabaseContactTable));
    ASSERT_TRUE(earlier.execWithSQLString("INSERT INTO contactInfo (name,phoneNumber) VALUES(?,?)", {std::string("Kept"), std::string("13800000001")}));
  }
  // Asking for the path is what performs the move: afterwards the file is gone from the caches
  // folder.
  EXPECT_EQ(now, DatabaseService::SharedPath());
  EXPECT_FALSE(testing_support::PathExists(old));
  {
    DatabaseService moved(now);
    auto q = moved.queryWithSQLString("SELECT name FROM contactInfo");
    ASSERT_TRUE(q && q->step() == DatabaseStatement::StepResult::kRow);
    // The row written before the move is still there, so the contents moved and no new file was
    // made.
    EXPECT_EQ("Kept", q->columnText(0));
  }
  // A file in the documents folder wins: a later one in the caches stays.
  {
    DatabaseService again(old);
    // This second database has the table but no rows, which tells the two files apart below.
    ASSERT_TRUE(again.execWithSQLString(kStoresDatabaseContactTable));
  }
  EXPECT_EQ(now, DatabaseService::SharedPath());
  EXPECT_TRUE(testing_support::PathExists(old));
  DatabaseService kept(now);
  auto q = kept.queryWithSQLString("SELECT count(*) FROM contactInfo");
  ASSERT_TRUE(q && q->step() == DatabaseStatement::StepResult::kRow);
  // One row means that the documents file was kept; the empty database from the caches folder
  // would give 0.
  EXPECT_EQ(1, q->columnInt64(0));
}

TEST_F(StoresDatabase, HostileValuesAreStoredAndReadBackUnchanged) {
  DatabaseService db(DbPath());
  ASSERT_TRUE(db.execWithSQLString(kStoresDatabaseContactTable));
  // Quotes, statement ends, format marks and a text that looks like a null. The entry with a NUL
  // byte is given its length of 10, because building a string from a bare literal stops at the
  // NUL.
  const std::vector<std::string> hostile = {
      "'",
      "''",
      "\"; DROP TABLE contactInfo; --",
      "'); DROP TABLE contactInfo; --",
      "x'); DELETE FROM contactInfo WHERE ('1'='1",
      "a;b;c;",
      "%@ %s %d ?",
      std::string("nul\0inside", 10),
      "(null)",
      "名前 😀",
  };
  // A bystander row that an injected statement would remove.
  ASSERT_TRUE(db.execWithSQLString("INSERT INTO contactInfo (name,phoneNumber) VALUES(?,?);",
                                   {std::string("keep"), std::string("000")}));
  const std::string replace =
      "REPLACE INTO contactInfo (name,phoneNumber,email,position,company,address) VALUES(?,?,?,?,?,?);";
  for (size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<DatabaseValue> row;
    // Each column takes the next text and adds its column number, so swapped columns would be
    // noticed. For i = 9, column 1 wraps round to the first text and becomes "'1".
    for (int c = 0; c < 6; ++c) row.push_back(hostile[(i + static_cast<size_t>(c)) % hostile.size()] + std::to_string(c));
    ASSERT_TRUE(db.execWithSQLString(replace, row));
    // The key itself is one of the hostile texts, so the lookup works only if it is bound as a
    // value and matches whole.
    auto q = db.queryWithSQLString("SELECT * FROM contactInfo WHERE phoneNumber=?", {row[1]});
    ASSERT_NE(nullptr, q);
    ASSERT_EQ(DatabaseStatement::StepResult::kRow, q->step());
    ASSERT_EQ(6, q->columnCount());
    // SELECT * returns the columns in the order the table declares them, which is also the order
    // of the REPLACE statement.
    for (int c = 0; c < 6; ++c) EXPECT_EQ(std::get<std::string>(row[static_cast<size_t>(c)]), q->columnText(c));
    EXPECT_EQ(DatabaseStatement::StepResult::kDone, q->step());

    // Changing the key and the name through bound values.
    const std::string newNumber = hostile[i] + "#new";
    // Seven values for seven marks: six new contents, then the old number that finds the row.
    ASSERT_TRUE(db.execWithSQLString(
        "UPDATE contactInfo SET name=?,phoneNumber=?,email=?,position=?,company=?,address=? WHERE phoneNumber=?;",
        {hostile[i], newNumber, hostile[i], hostile[i], hostile[i], hostile[i], row[1]}));
    ASSERT_TRUE(db.execWithSQLString("UPDATE contactInfo SET name=? WHERE phoneNumber=?;", {hostile[i] + "!", newNumber}));
    auto n = db.queryWithSQLString("SELECT name, address FROM contactInfo WHERE phoneNumber=?", {newNumber});
    ASSERT_NE(nullptr, n);
    ASSERT_EQ(DatabaseStatement::StepResult::kRow, n->step());
    EXPECT_EQ(hostile[i] + "!", n->columnText(0));
    EXPECT_EQ(hostile[i], n->columnText(1));
  }
  // Ten hostile rows and the bystander make 11. A DELETE or DROP that had run as part of a text
  // would show here.
  EXPECT_EQ(static_cast<int64_t>(hostile.size()) + 1, StoresDatabaseCount(db, "SELECT count(*) FROM contactInfo"));
  for (const auto& h : hostile)
    ASSERT_TRUE(db.execWithSQLString("DELETE FROM contactInfo WHERE phoneNumber = ?;", {h + "#new"}));
  // Each delete matched its own row, which leaves the bystander alone.
  EXPECT_EQ(1, StoresDatabaseCount(db, "SELECT count(*) FROM contactInfo"));
  EXPECT_EQ(1, StoresDatabaseCount(db, "SELECT count(*) FROM contactInfo WHERE phoneNumber=?", {std::string("000")}));
}

TEST_F(StoresDatabase, ValuesKeepTheirKind) {
  DatabaseService db(DbPath());
  // The columns have no declared type, so SQLite applies no conversion and keeps the kind each
  // value was bound with.
  ASSERT_TRUE(db.execWithSQLString("CREATE TABLE t(a, b, c, d);"));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it would come back changed if
  // integers passed through one.
  ASSERT_TRUE(db.execWithSQLString("INSERT INTO t VALUES(?,?,?,?)",
                                   {int64_t{-9007199254740993}, 2.5, nullptr, std::string("7 apples")}));
  auto q = db.queryWithSQLString("SELECT a, b, c, d FROM t");
  ASSERT_NE(nullptr, q);
  ASSERT_EQ(DatabaseStatement::StepResult::kRow, q->step());
  EXPECT_EQ(DatabaseValue(int64_t{-9007199254740993}), q->column(0));
  EXPECT_EQ(DatabaseValue(2.5), q->column(1));
  EXPECT_EQ(DatabaseValue(nullptr), q->column(2));
  // A null reads as an empty text through columnText, so column() is needed to tell the two apart.
  EXPECT_EQ("", q->columnText(2));
  EXPECT_EQ("2.5", q->columnText(1));
  // A text read as an integer gives its leading digits: "7 apples" is 7.
  EXPECT_EQ(7, q->columnInt64(3));
  EXPECT_EQ(DatabaseValue(nullptr), q->column(4));  // past the last column
}

TEST_F(StoresDatabase, ExecRunsEveryStatementOfAText) {
  DatabaseService db(DbPath());
  // Without bound values a text may hold several statements. With values it must hold exactly one,
  // as the next test shows.
  ASSERT_TRUE(db.execWithSQLString("CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO b VALUES(3);"));
  // sqlite_master is SQLite's own table of contents, so a count of 2 proves that both CREATE
  // statements ran.
  EXPECT_EQ(2, StoresDatabaseCount(db, "SELECT count(*) FROM sqlite_master WHERE type='table'"));
  EXPECT_EQ(3, StoresDatabaseCount(db, "SELECT y FROM b"));
}

TEST_F(StoresDatabase, BadStatementsAnswerFalseOrNothingAndAreLogged) {
  DatabaseService db(DbPath());
  ASSERT_TRUE(db.execWithSQLString("CREATE TABLE t(x);"));
  EXPECT_EQ(nullptr, db.queryWithSQLString("SELEC x FROM t"));
  EXPECT_FALSE(db.execWithSQLString("INSERT INTO nowhere VALUES(1);"));
  struct Case {
    const char* sql;
    std::vector<DatabaseValue> values;
    const char* logged;
  };
  // Each text is refused before anything is run, and the log names the reason: too few values, too
  // many, more than one statement, or none.
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES(?)", {}, "has 1 parameters but 0 values"},
      {"INSERT INTO t VALUES(?)", {int64_t{1}, int64_t{2}}, "has 1 parameters but 2 values"},
      // A second statement would be left unrun: nothing runs at all.
      {"INSERT INTO t VALUES(?); DELETE FROM t;", {int64_t{1}}, "holds more than one statement"},
      {"INSERT INTO t VALUES(?); garbage", {int64_t{1}}, "holds more than one statement"},
      {"   ", {}, "no statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_FALSE(db.execWithSQLString(c.sql, c.values));
    EXPECT_NE(std::string::npos, StoresDatabaseLogText(home_.path()).find(c.logged));
  }
  EXPECT_EQ(nullptr, db.queryWithSQLString("SELECT * FROM t WHERE x=?", {}));
  // Nothing was inserted, so the first half of the two-statement texts did not run either.
  EXPECT_EQ(0, StoresDatabaseCount(db, "SELECT count(*) FROM t"));
  // A trailing semicolon and comment are one statement.
  EXPECT_TRUE(db.execWithSQLString("INSERT INTO t VALUES(?); -- done", {int64_t{1}}));
  EXPECT_EQ(1, StoresDatabaseCount(db, "SELECT count(*) FROM t"));

  const std::string log = StoresDatabaseLogText(home_.path());
  EXPECT_NE(std::string::npos, log.find("could not be prepared")) << log;
  EXPECT_NE(std::string::npos, log.find("SELEC x FROM t"));
  EXPECT_NE(std::string::npos, log.find("no such table: nowhere"));
  // Statements that succeed are logged too, not just those that fail.
  EXPECT_NE(std::string::npos, log.find("database statement ran"));
}

TEST_F(StoresDatabase, ADatabaseThatCannotOpenFailsEveryStatement) {
  // A folder at the path is something SQLite cannot open as a database file.
  ASSERT_TRUE(fs::create_directory(home_.path() + "adir"));
  DatabaseService db(home_.path() + "adir");
  EXPECT_FALSE(db.isOpen());
  EXPECT_FALSE(db.execWithSQLString("CREATE TABLE t(x);"));
  // The form with a list of values is tried as well as the one without, since the two treat the
  // text differently.
  EXPECT_FALSE(db.execWithSQLString("CREATE TABLE t(x);", {}));
  EXPECT_EQ(nullptr, db.queryWithSQLString("SELECT 1"));
  const std::string log = StoresDatabaseLogText(home_.path());
  EXPECT_NE(std::string::npos, log.find("database could not be opened at " + home_.path() + "adir")) << log;
  EXPECT_NE(std::string::npos, log.find("database not open: SELECT 1"));
}

TEST_F(StoresDatabase, ALinkInPlaceOfTheFileIsRefused) {
  const std::string target = home_.path() + "elsewhere.db";
  // The target is empty, and SQLite accepts an empty file as a new database. The refusal must
  // therefore come from the link itself.
  ASSERT_TRUE(testing_support::WriteFile(target, ""));
  fs::create_symlink(target, DbPath());
  DatabaseService db(DbPath());
  EXPECT_FALSE(db.isOpen());
  // Still empty: nothing was written through the link.
  EXPECT_EQ(0u, fs::file_size(target));
}

TEST_F(StoresDatabase, TheQueueRunsOneOperationAtATimeInOrder) {
  DatabaseService db(DbPath());
  ASSERT_TRUE(db.execWithSQLString("CREATE TABLE t(producer, n);"));
  EXPECT_EQ(1, services::DatabaseQueue::maxConcurrentOperationCount());
  // inside counts the operations running at this moment, most keeps the highest such count. With
  // one at a time, most must end at 1.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::atomic<bool> onQueue{true};
  constexpr int kProducers = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        db.databaseQueue().addOperation([&, p, i] {
          const int now = ++inside;
          int seen = most.load();
          // Raises most to now unless it is already as high. A failed exchange loads the current
          // value into seen, so the loop tries again with fresh data or ends.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          if (!db.databaseQueue().isCurrent()) onQueue = false;
          // Statement calls from an operation run in place.
          db.execWithSQLString("INSERT INTO t VALUES(?,?)", {int64_t{p}, int64_t{i}});
          --inside;
          ++done;
        });
      }
    });
  }
  // Joining shows that all operations were added, not that they have run; the wait below covers
  // that.
  for (auto& t : producers) t.join();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return done.load() == kProducers * kEach; }));
  EXPECT_EQ(1, most.load());
  EXPECT_TRUE(onQueue.load());
  // The test's own thread is not the queue's, so isCurrent does not simply answer true.
  EXPECT_FALSE(db.databaseQueue().isCurrent());
  // A load as the screens run it: a query stepped and released inside one
  // operation.
  std::atomic<int> loaded{-1};
  db.databaseQueue().addOperation([&] {
    auto q = db.queryWithSQLString("SELECT * FROM t ORDER BY producer, n");
    int rows = 0;
    while (q && q->step() == DatabaseStatement::StepResult::kRow) ++rows;
    // Released before the row count is published, so the statement is gone by the time the test
    // goes on.
    q.reset();
    loaded = rows;
  });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return loaded.load() >= 0; }));
  EXPECT_EQ(kProducers * kEach, loaded.load());
  // Each producer's operations ran in the order it added them.
  for (int p = 0; p < kProducers; ++p) {
    // No row is deleted, so rowid follows the order of insertion, and n must count from 0 to 49
    // for each producer.
    auto q = db.queryWithSQLString("SELECT n FROM t WHERE producer=? ORDER BY rowid", {int64_t{p}});
    ASSERT_NE(nullptr, q);
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(DatabaseStatement::StepResult::kRow, q->step());
      EXPECT_EQ(i, q->columnInt64(0));
    }
    EXPECT_EQ(DatabaseStatement::StepResult::kDone, q->step());
  }
}

// The connection is opened for one thread at a time (no SQLite locking):
// calls from many threads at once land whole only because they all run on
// the queue.
TEST_F(StoresDatabase, CallsFromManyThreadsAllLand) {
  DatabaseService db(DbPath());
  // UNIQUE turns an insert that ran twice into a failure instead of a silent extra row.
  ASSERT_TRUE(db.execWithSQLString("CREATE TABLE t(v text UNIQUE);"));
  constexpr int kThreads = 6;
  constexpr int kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and round make the value unique, as in "2-17", so the 240 inserts do not clash.
        const std::string v = std::to_string(t) + "-" + std::to_string(i);
        if (!db.execWithSQLString("INSERT INTO t VALUES(?)", {v})) ++failures;
        auto q = db.queryWithSQLString("SELECT count(*) FROM t WHERE v=?", {v});
        // Null, then step, then column: each part depends on the one before. The count must be 1
        // at once, as the insert has returned by then.
        if (!q || q->step() != DatabaseStatement::StepResult::kRow || q->columnInt64(0) != 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(kThreads * kEach, StoresDatabaseCount(db, "SELECT count(*) FROM t"));
}

TEST_F(StoresDatabase, AHeldUpQueueFailsACallThatThenNeverRuns) {
  // A short limit of 100 ms, so that the calls below give up quickly while the queue is held.
  DatabaseService db(DbPath(), std::chrono::milliseconds(100));
  ASSERT_TRUE(db.execWithSQLString("CREATE TABLE t(x);"));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> blocking{false};
  db.databaseQueue().addOperation([&] {
    // Tells the test that the operation is running. Without that signal the calls below could
    // reach the queue before it is held up.
    blocking = true;
    std::unique_lock<std::mutex> g(mu);
    // The predicate covers spurious wake-ups and a release that was set before the wait began.
    cv.wait(g, [&] { return release; });
  });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return blocking.load(); }));
  EXPECT_FALSE(db.execWithSQLString("INSERT INTO t VALUES(?)", {int64_t{1}}));
  EXPECT_EQ(nullptr, db.queryWithSQLString("SELECT * FROM t"));
  {
    // release is changed under the mutex that the waiting operation uses, so the change cannot
    // slip between its check and its sleep.
    std::lock_guard<std::mutex> g(mu);
    release = true;
  }
  cv.notify_all();
  // This call queues behind the freed operation. A count of 0 shows that the insert that gave up
  // was dropped, not run late.
  EXPECT_EQ(0, StoresDatabaseCount(db, "SELECT count(*) FROM t"));
  EXPECT_NE(std::string::npos, StoresDatabaseLogText(home_.path()).find("database queue did not take a call within 100 ms"));
}

TEST_F(StoresDatabase, ClosingReleasesHeldStatementsAndReopeningFindsTheData) {
  // Held by pointer so that the service can be destroyed while statements from it still exist.
  auto db = std::make_unique<DatabaseService>(DbPath());
  ASSERT_TRUE(db->execWithSQLString("CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"));
  auto held = db->queryWithSQLString("SELECT x FROM t ORDER BY x");
  ASSERT_NE(nullptr, held);
  ASSERT_EQ(DatabaseStatement::StepResult::kRow, held->step());
  // The statement is in the middle of its rows, the case in which closing has to release it for
  // its holder.
  db->closeDB();
  EXPECT_FALSE(db->isOpen());
  // The held object stays usable after the close but answers with errors and no columns.
  EXPECT_EQ(DatabaseStatement::StepResult::kError, held->step());
  EXPECT_EQ(0, held->columnCount());
  EXPECT_FALSE(db->execWithSQLString("INSERT INTO t VALUES(3);"));
  EXPECT_TRUE(db->openSqlite());
  EXPECT_TRUE(db->openSqlite());  // already open: stays as it is
  // The two rows from before the close; the insert of 3 tried in between was refused.
  EXPECT_EQ(2, StoresDatabaseCount(*db, "SELECT count(*) FROM t"));

  // A statement that outlives its service fails its steps and releases
  // cleanly (the sanitizer sees any leak or use after release).
  auto orphan = db->queryWithSQLString("SELECT x FROM t");
  ASSERT_NE(nullptr, orphan);
  db.reset();
  EXPECT_EQ(DatabaseStatement::StepResult::kError, orphan->step());
  // Finalizing after the service is gone must do no harm, and a step after it is still an error.
  orphan->finalize();
  EXPECT_EQ(DatabaseStatement::StepResult::kError, orphan->step());
  orphan.reset();
  // Released last, after the connection it came from was closed and its service destroyed.
  held.reset();
  EXPECT_NE(std::string::npos, StoresDatabaseLogText(home_.path()).find("database closed: " + DbPath()));
}

TEST_F(StoresDatabase, OperationsQueuedBeforeTheServiceGoesRunFirst) {
  // Declared outside the block, because the operations still count on it while the service is
  // being destroyed.
  std::atomic<int> ran{0};
  {
    DatabaseService db(DbPath());
    ASSERT_TRUE(db.execWithSQLString("CREATE TABLE t(x);"));
    for (int i = 0; i < 20; ++i)
      db.databaseQueue().addOperation([&db, &ran, i] {
        // i is copied, as the loop moves on before the operation runs; the service is captured by
        // reference and still takes calls while its queue empties.
        if (db.execWithSQLString("INSERT INTO t VALUES(?)", {int64_t{i}})) ++ran;
      });
  }
  // Checked without waiting: leaving the block destroyed the service, and that had to finish the
  // 20 queued operations first.
  EXPECT_EQ(20, ran.load());
  DatabaseService again(DbPath());
  // A new service on the same file finds the rows, so they reached the disk and were not merely
  // counted.
  EXPECT_EQ(20, StoresDatabaseCount(again, "SELECT count(*) FROM t"));
}

}  // namespace
