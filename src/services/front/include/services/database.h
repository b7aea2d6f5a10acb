#pragma once
// The app's SQLite database: the file "Korvana.db" in the documents folder
// (it holds the user's own phone contacts, which cannot be made again), one
// connection, and one serial operation queue on which every use of that
// connection runs.
//
// The queue is a thread of its own that runs one operation at a time, in the
// order they were added. Callers put their database work on it
// (databaseQueue().addOperation) so that their statements never overlap.
// The statement methods may also be called from any other thread: they then
// run on the queue and the caller waits for their result (a bounded wait;
// at once when called from an operation of the queue), so the connection
// never leaves the queue's thread.
//
// Values never become SQL text: a statement names them with "?" parameters
// and they are bound to it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace services {

// A value bound to a statement's parameter or read from a column: nothing
// (SQL NULL), a whole number, a real number or a text (UTF-8).
using DatabaseValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// An operation queue that runs at most one operation at a time, in order, on
// its own thread.
class DatabaseQueue {
 public:
  DatabaseQueue();
  // Runs the operations already added, then ends the thread.
  ~DatabaseQueue();
  DatabaseQueue(const DatabaseQueue&) = delete;
  DatabaseQueue& operator=(const DatabaseQueue&) = delete;

  // Queues op; it runs after every operation added before it.
  void addOperation(std::function<void()> op);
  // The most operations that run at once.
  static constexpr int maxConcurrentOperationCount() { return 1; }
  // Whether the calling thread is the queue's.
  bool isCurrent() const;

  // Runs fn on the queue and waits until it has run: at once when called on
  // the queue. Answers false, and fn never runs, when it did not start within
  // bound (the queue is held up); once started it is waited for.
  bool runAndWait(const std::function<void()>& fn, std::chrono::milliseconds bound);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct DatabaseCore;
struct DatabaseStatementHandle;

// A prepared statement: the caller steps it and reads the row it stands on;
// destroying it (or finalize) releases it. Any thread may use it; its SQLite
// calls run on the database's queue.
class DatabaseStatement {
 public:
  enum class StepResult { kRow, kDone, kError };

  ~DatabaseStatement();
  DatabaseStatement(const DatabaseStatement&) = delete;
  DatabaseStatement& operator=(const DatabaseStatement&) = delete;

  // Moves to the next row (kRow, whose columns are then readable), to the
  // end (kDone), or fails (kError: logged; also after finalize or after the
  // database was closed).
  StepResult step();
  // The current row's number of columns and values (nothing past the end).
  int columnCount() const { return static_cast<int>(row_.size()); }
  DatabaseValue column(int index) const;
  // A column as text: texts as they are, numbers in decimal, nothing as "".
  std::string columnText(int index) const;
  int64_t columnInt64(int index) const;
  // Releases the statement now (destruction does it otherwise).
  void finalize();

 private:
  friend class DatabaseService;
  DatabaseStatement(std::shared_ptr<DatabaseCore> core, std::shared_ptr<DatabaseStatementHandle> handle);

  std::shared_ptr<DatabaseCore> core_;
  std::shared_ptr<DatabaseStatementHandle> handle_;
  std::vector<DatabaseValue> row_;
};

class DatabaseService {
 public:
  // The database file within the documents folder.
  static constexpr const char* kFileName = "Korvana.db";
  // How long a call from outside the queue waits for the queue to take it.
  static constexpr std::chrono::milliseconds kDefaultWaitBound{60000};

  // The process's one database (the documents folder's kFileName), opened on
  // the first call.
  static DatabaseService& shared();
  // The shared database's file. A file left in the caches folder by an
  // earlier build (and no file in the documents folder yet) is moved there
  // first, with its journal.
  static std::string SharedPath();

  // A database of its own at path (tests, tools), opened at once.
  explicit DatabaseService(std::string path, std::chrono::milliseconds waitBound = kDefaultWaitBound);
  // Runs the queued operations, then closes the database.
  ~DatabaseService();
  DatabaseService(const DatabaseService&) = delete;
  DatabaseService& operator=(const DatabaseService&) = delete;

  const std::string& path() const;

  // Runs every statement of sql (text without values), rows unread.
  // Answers true when SQLite reports success; the outcome is logged.
  bool execWithSQLString(const std::string& sql);
  // Runs one statement with values bound to its "?" parameters, in order,
  // rows unread. False (logged) when preparing or a step fails, when the
  // number of values is not the number of parameters, or when sql holds
  // more than one statement (nothing then runs).
  bool execWithSQLString(const std::string& sql, const std::vector<DatabaseValue>& values);
  // Prepares the first statement of sql and binds values to its
  // parameters; nothing (logged) when preparing or binding fails.
  std::unique_ptr<DatabaseStatement> queryWithSQLString(const std::string& sql,
                                                        const std::vector<DatabaseValue>& values = {});

  // The serial operation queue of the database's users.
  DatabaseQueue& databaseQueue();

  // Opens the file (SQLite creates it, owner-only, when missing) and logs
  // the outcome; an open database stays as it is. Answers whether the
  // database is open.
  bool openSqlite();
  // Releases every statement not yet released, closes the connection and
  // forgets it; statements then fail.
  void closeDB();
  // Whether the connection is open.
  bool isOpen();

 private:
  std::shared_ptr<DatabaseCore> core_;
};

}  // namespace services
