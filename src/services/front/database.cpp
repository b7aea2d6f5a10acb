/*
 * Runs SQLite for the services on one worker thread, so that the connection and its statements are
 * used by a single thread at a time. A call such as execWithSQLString hands a step to the queue,
 * waits a bounded time for it to start and answers failure when it does not. The service and its
 * statements share the core, which holds the queue and the connection and goes with its last
 * owner. Closing the connection finalizes the statements still out, after which stepping them
 * gives an error. Rows are copied out, so the caller reads them without the queue.
 */
#include "services/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "diaglog/logmanager.h"
#include "platform/documents.h"

namespace services {

// ---------------------------------------------------------------- the queue

struct DatabaseQueue::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> ops;
  bool stopping = false;
  std::thread thread;
  std::thread::id threadId;
};

// Holds the mutex until threadId is written. The worker needs the same mutex before it takes its
// first operation, so isCurrent() already answers right inside that operation.
DatabaseQueue::DatabaseQueue() : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->thread = std::thread([state = state_] {
    for (;;) {
      std::function<void()> op;
      {
        std::unique_lock<std::mutex> g(state->mu);
        state->cv.wait(g, [&] { return !state->ops.empty() || state->stopping; });
        // Stopping ends the loop only once nothing is queued: with three operations waiting, all
        // three still run.
        if (state->ops.empty()) return;
        op = std::move(state->ops.front());
        state->ops.pop_front();
      }
      op();
      // What the operation holds goes away here, on the queue, before the
      // next one starts.
      op = nullptr;
    }
  });
  state_->threadId = state_->thread.get_id();
}

DatabaseQueue::~DatabaseQueue() {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  // The last owner may let go from an operation of the queue itself: the
  // thread then ends by itself once the queue is empty.
  if (isCurrent())
    state_->thread.detach();
  else
    state_->thread.join();
}

void DatabaseQueue::addOperation(std::function<void()> op) {
  if (!op) return;
  // The operation may hold the last reference to this queue's owner and run
  // (and end the queue) before the wake-up below: the state stays for it.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> g(state->mu);
    state->ops.push_back(std::move(op));
  }
  state->cv.notify_one();
}

bool DatabaseQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

// The bound covers the wait for the start, not the run: with 5000 ms, a call that starts after
// 4999 ms and then takes a minute still returns true. On false fn has not run and will not. On the
// queue's own thread fn runs at once, since waiting there for a later operation would block the
// thread that has to run it.
bool DatabaseQueue::runAndWait(const std::function<void()>& fn, std::chrono::milliseconds bound) {
  if (isCurrent()) {
    fn();
    return true;
  }
  enum { kWaiting, kRunning, kDone, kAbandoned };
  struct Call {
    std::mutex mu;
    std::condition_variable cv;
    int state = kWaiting;
  };
  auto call = std::make_shared<Call>();
  // fn is used only while the caller waits: an abandoned call never runs it.
  addOperation([call, &fn] {
    {
      std::lock_guard<std::mutex> g(call->mu);
      if (call->state == kAbandoned) return;
      call->state = kRunning;
    }
    fn();
    {
      std::lock_guard<std::mutex> g(call->mu);
      call->state = kDone;
    }
    call->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(call->mu);
  // The predicate is checked once more under the mutex at the time-out, so either the operation
  // has set kRunning or the caller sets kAbandoned, not both.
  if (!call->cv.wait_for(g, bound, [&] { return call->state != kWaiting; })) {
    call->state = kAbandoned;
    return false;
  }
  call->cv.wait(g, [&] { return call->state == kDone; });
  return true;
}

// ---------------------------------------------------------------- the core

// One prepared statement; its pointer is used on the queue only.
struct DatabaseStatementHandle {
  sqlite3_stmt* stmt = nullptr;
};

// The connection and its statements, used on the queue only (or once the
// queue has ended).
struct DatabaseConnection {
  explicit DatabaseConnection(std::string p) : path(std::move(p)) {}
  ~DatabaseConnection() { Close(); }

  // Statements go before the connection, as sqlite3_close_v2 would otherwise keep it open in the
  // background until the last one is finalized. The handles stay with their owners but emptied, so
  // their later release has nothing left to finalize. A second call finds nothing to do.
  void Close() {
    for (const auto& h : live) {
      sqlite3_finalize(h->stmt);
      h->stmt = nullptr;
    }
    live.clear();
    if (db != nullptr) {
      sqlite3_close_v2(db);
      db = nullptr;
      KV_APP_LOG_INFO("database closed: %s", path.c_str());
    }
  }

  const std::string path;
  sqlite3* db = nullptr;
  std::set<std::shared_ptr<DatabaseStatementHandle>> live;
};

struct DatabaseCore {
  DatabaseCore(std::string p, std::chrono::milliseconds b) : path(p), bound(b), conn(std::move(p)) {}

  const std::string path;
  const std::chrono::milliseconds bound;
  DatabaseConnection conn;
  // Declared last, so it goes first: what was queued runs and the thread
  // ends before the connection closes.
  DatabaseQueue queue;
};

namespace {

// Statements in log lines: enough to recognise, never a whole script.
std::string DatabaseSqlForLog(const std::string& sql) {
  constexpr size_t kMax = 200;
  return sql.size() <= kMax ? sql : sql.substr(0, kMax) + "...";
}

// Runs fn on the core's queue and waits; false (logged) when the queue did
// not take it in time.
bool DatabaseOnQueue(DatabaseCore& core, const std::function<void()>& fn) {
  // On false fn has not run, so the callers start their result with the failure value and let fn
  // overwrite it.
  if (core.queue.runAndWait(fn, core.bound)) return true;
  KV_APP_LOG_ERROR("database queue did not take a call within %lld ms; the call failed",
                   static_cast<long long>(core.bound.count()));
  return false;
}

// Binds values to the statement's parameters; false (logged) when they do
// not fit.
bool DatabaseBind(sqlite3* db, sqlite3_stmt* stmt, const std::vector<DatabaseValue>& values) {
  // SQLite counts up to the highest parameter number, so "?1" and "?3" alone make 3 and need three
  // values.
  const int count = sqlite3_bind_parameter_count(stmt);
  if (count < 0 || static_cast<size_t>(count) != values.size()) {
    KV_APP_LOG_ERROR("database statement has %d parameters but %zu values were given", count, values.size());
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const DatabaseValue& v = values[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT has SQLite copy the text, as a query is stepped after this call, when the
      // caller's values may be gone. The length is given, so a zero byte inside does not end the
      // text.
      rc = sqlite3_bind_text64(stmt, i + 1, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt, i + 1);
    }
    if (rc != SQLITE_OK) {
      KV_APP_LOG_ERROR("database value %d could not be bound: %s", i + 1, sqlite3_errmsg(db));
      return false;
    }
  }
  return true;
}

// Prepares the first statement of sql with values bound; null (logged) on
// failure. With single, text after that statement fails it.
sqlite3_stmt* DatabasePrepare(DatabaseCore& core, const std::string& sql, const std::vector<DatabaseValue>& values,
                              bool single) {
  if (core.conn.db == nullptr) {
    KV_APP_LOG_ERROR("database not open: %s", DatabaseSqlForLog(sql).c_str());
    return nullptr;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // Compiles only the first statement and leaves tail just after it. Empty SQL or a mere comment
  // gives SQLITE_OK with a null stmt, which the test below treats as a failure.
  int rc = sqlite3_prepare_v2(core.conn.db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK || stmt == nullptr) {
    KV_APP_LOG_ERROR("database statement could not be prepared (%s): %s",
                     rc != SQLITE_OK ? sqlite3_errmsg(core.conn.db) : "no statement", DatabaseSqlForLog(sql).c_str());
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (single && tail != nullptr) {
    // Values bind to one statement only: a second one is refused rather
    // than left unrun behind a reported success.
    sqlite3_stmt* next = nullptr;
    const int rest = static_cast<int>(sql.c_str() + sql.size() - tail);
    rc = sqlite3_prepare_v2(core.conn.db, tail, rest, &next, nullptr);
    // Compiling the rest tells a statement from filler: after "DELETE FROM t WHERE a = ?; " only a
    // space is left, which gives no statement and passes, while a second DELETE or text that does
    // not compile is refused.
    const bool more = rc != SQLITE_OK || next != nullptr;
    sqlite3_finalize(next);
    if (more) {
      KV_APP_LOG_ERROR("database statement with values holds more than one statement: %s",
                       DatabaseSqlForLog(sql).c_str());
      sqlite3_finalize(stmt);
      return nullptr;
    }
  }
  if (!DatabaseBind(core.conn.db, stmt, values)) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

DatabaseValue DatabaseColumn(sqlite3_stmt* stmt, int i) {
  // The type is asked first, since reading a column as text can convert it and change what
  // sqlite3_column_type answers. Values are copied out, as SQLite's pointers end with the next
  // step or finalize.
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const int n = sqlite3_column_bytes(stmt, i);
      return std::string(p != nullptr ? p : "", static_cast<size_t>(n));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const int n = sqlite3_column_bytes(stmt, i);
      // SQLite gives a null pointer for a blob of length zero, which becomes an empty string here.
      return p != nullptr ? std::string(p, static_cast<size_t>(n)) : std::string();
    }
    default:
      return nullptr;
  }
}

void DatabaseFinalizeOnQueue(DatabaseCore& core, const std::shared_ptr<DatabaseStatementHandle>& handle) {
  sqlite3_finalize(handle->stmt);
  handle->stmt = nullptr;
  core.conn.live.erase(handle);
}

}  // namespace

// ---------------------------------------------------------------- statements

DatabaseStatement::DatabaseStatement(std::shared_ptr<DatabaseCore> core,
                                     std::shared_ptr<DatabaseStatementHandle> handle)
    : core_(std::move(core)), handle_(std::move(handle)) {}

DatabaseStatement::~DatabaseStatement() { finalize(); }

// Runs one step on the queue and copies the row into row_, which the column methods then read on
// the caller's thread. The old row is dropped first, so after kDone or kError no stale columns
// remain. kError also stands for a queue that did not take the call in time.
DatabaseStatement::StepResult DatabaseStatement::step() {
  row_.clear();
  if (!handle_) {
    KV_APP_LOG_ERROR("database statement stepped after it was released");
    return StepResult::kError;
  }
  StepResult result = StepResult::kError;
  std::vector<DatabaseValue> row;
  DatabaseOnQueue(*core_, [&] {
    sqlite3_stmt* stmt = handle_->stmt;
    if (stmt == nullptr) {
      KV_APP_LOG_ERROR("database statement stepped after the database was closed");
      return;
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const int n = sqlite3_column_count(stmt);
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back(DatabaseColumn(stmt, i));
      result = StepResult::kRow;
    } else if (rc == SQLITE_DONE) {
      result = StepResult::kDone;
    } else {
      KV_APP_LOG_ERROR("database step failed: %s", sqlite3_errmsg(sqlite3_db_handle(stmt)));
    }
  });
  row_ = std::move(row);
  return result;
}

DatabaseValue DatabaseStatement::column(int index) const {
  if (index < 0 || index >= columnCount()) return nullptr;
  return row_[static_cast<size_t>(index)];
}

std::string DatabaseStatement::columnText(int index) const {
  const DatabaseValue v = column(index);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[40];
    // Up to 15 significant digits without trailing zeros: 2.0 gives "2", 0.1 gives "0.1" and 1e20
    // gives "1e+20".
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  return "";
}

int64_t DatabaseStatement::columnInt64(int index) const {
  const DatabaseValue v = column(index);
  if (const auto* n = std::get_if<int64_t>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) {
    if (std::isnan(*d)) return 0;
    // Casting a double outside the int64_t range is undefined, so it is clamped first. The
    // constant rounds to 2^63 as a double, which is itself one too large, hence >=. Inside the
    // range the fraction is cut off: -2.7 gives -2.
    if (*d >= 9223372036854775807.0) return INT64_MAX;
    if (*d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(*d);
  }
  // Reads the leading number: "12ab" gives 12 and "abc" gives 0.
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

// May be called again: moving the handle out leaves the statement empty, so the destructor then
// finds nothing to release.
void DatabaseStatement::finalize() {
  row_.clear();
  if (!handle_) return;
  auto core = std::move(core_);
  auto handle = std::move(handle_);
  if (core->queue.isCurrent()) {
    DatabaseFinalizeOnQueue(*core, handle);
    return;
  }
  // Nothing to wait for: the release runs in its turn. The operation may
  // hold the last reference to the core, which then goes on the queue.
  DatabaseCore* raw = core.get();
  raw->queue.addOperation([core = std::move(core), handle = std::move(handle)] {
    DatabaseFinalizeOnQueue(*core, handle);
  });
}

// ---------------------------------------------------------------- the service

std::string DatabaseService::SharedPath() {
  const std::string path = platform::DocumentsFolder() + kFileName;
  const std::string old = platform::CachesFolder() + kFileName;
  struct stat st {};
  // Only a plain "no such file" goes on to the move. A file in place or another error leaves
  // things as they are, so the rename does not replace an existing database. The new path is
  // returned in each case, moved or not.
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
  if (::lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
  if (::rename(old.c_str(), path.c_str()) != 0) {
    KV_APP_LOG_ERROR("database not moved: %s (%s)", old.c_str(), std::strerror(errno));
    return path;
  }
  // Its journal goes with it, so that an interrupted change is finished.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) ::rename((old + suffix).c_str(), (path + suffix).c_str());
  KV_APP_LOG_INFO("database moved: %s to %s", old.c_str(), path.c_str());
  return path;
}

DatabaseService& DatabaseService::shared() {
  static DatabaseService service(SharedPath());
  return service;
}

DatabaseService::DatabaseService(std::string path, std::chrono::milliseconds waitBound)
    : core_(std::make_shared<DatabaseCore>(std::move(path), waitBound)) {
  openSqlite();
}

DatabaseService::~DatabaseService() {
  // The connection closes after what was queued before; statements still
  // held keep the core (and its queue) until they are released.
  DatabaseCore& core = *core_;
  DatabaseOnQueue(core, [&] { core.conn.Close(); });
  core_.reset();
}

const std::string& DatabaseService::path() const { return core_->path; }

DatabaseQueue& DatabaseService::databaseQueue() { return core_->queue; }

bool DatabaseService::openSqlite() {
  bool open = false;
  DatabaseCore& core = *core_;
  DatabaseOnQueue(core, [&] {
    if (core.conn.db != nullptr) {
      open = true;
      return;
    }
    // The file is the user's alone, and so are SQLite's journals, which take
    // the database file's mode.
    const int fd = ::open(core.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      struct stat st {};
      // Takes group and other rights from an existing file: 0644 & 077 is 044, so the mode is set
      // to 0600, while 0600 & 077 is 0 and stays.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
      ::close(fd);
    }
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, which is right only as long as the
    // connection is used on the queue alone.
    const int rc = sqlite3_open_v2(core.path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                       SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (rc != SQLITE_OK) {
      KV_APP_LOG_ERROR("database could not be opened at %s: %s", core.path.c_str(),
                       db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      return;
    }
    core.conn.db = db;
    open = true;
    KV_APP_LOG_INFO("database opened: %s", core.path.c_str());
  });
  return open;
}

void DatabaseService::closeDB() {
  DatabaseCore& core = *core_;
  // openSqlite can open the database again later, but statements from before stay ended and have
  // to be queried anew.
  DatabaseOnQueue(core, [&] { core.conn.Close(); });
}

bool DatabaseService::isOpen() {
  bool open = false;
  DatabaseCore& core = *core_;
  DatabaseOnQueue(core, [&] { open = core.conn.db != nullptr; });
  return open;
}

bool DatabaseService::execWithSQLString(const std::string& sql) {
  bool ok = false;
  DatabaseCore& core = *core_;
  DatabaseOnQueue(core, [&] {
    if (core.conn.db == nullptr) {
      KV_APP_LOG_ERROR("database not open: %s", DatabaseSqlForLog(sql).c_str());
      return;
    }
    char* message = nullptr;
    // Runs a whole script and drops any rows. It stops at the first failing statement; what ran
    // before stays in force unless the script opened a transaction.
    const int rc = sqlite3_exec(core.conn.db, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
      ok = true;
      KV_APP_LOG_INFO("database statements ran");
    } else {
      KV_APP_LOG_ERROR("database statements failed (%s): %s", message != nullptr ? message : sqlite3_errstr(rc),
                       DatabaseSqlForLog(sql).c_str());
    }
    sqlite3_free(message);
  });
  return ok;
}

bool DatabaseService::execWithSQLString(const std::string& sql, const std::vector<DatabaseValue>& values) {
  bool ok = false;
  DatabaseCore& core = *core_;
  DatabaseOnQueue(core, [&] {
    sqlite3_stmt* stmt = DatabasePrepare(core, sql, values, /*single=*/true);
    if (stmt == nullptr) return;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc == SQLITE_DONE) {
      ok = true;
      KV_APP_LOG_INFO("database statement ran");
    } else {
      KV_APP_LOG_ERROR("database statement failed (%s): %s", sqlite3_errmsg(core.conn.db), DatabaseSqlForLog(sql).c_str());
    }
    sqlite3_finalize(stmt);
  });
  return ok;
}

std::unique_ptr<DatabaseStatement> DatabaseService::queryWithSQLString(const std::string& sql,
                                                                       const std::vector<DatabaseValue>& values) {
  std::shared_ptr<DatabaseStatementHandle> handle;
  DatabaseCore& core = *core_;
  DatabaseOnQueue(core, [&] {
    // Here text after the first statement is left unrun and not refused.
    sqlite3_stmt* stmt = DatabasePrepare(core, sql, values, /*single=*/false);
    if (stmt == nullptr) return;
    handle = std::make_shared<DatabaseStatementHandle>();
    handle->stmt = stmt;
    // Entered in the same step that prepared it, so no Close() can come between and miss it.
    core.conn.live.insert(handle);
  });
  if (!handle) return nullptr;
  // The statement shares the core, so it may outlive the service, though its steps then fail
  // because the connection is closed.
  return std::unique_ptr<DatabaseStatement>(new DatabaseStatement(core_, std::move(handle)));
}

}  // namespace services
