// Stored user settings: values of every shape survive a new instance, the
// file is replaced whole (a reader never sees half of it, a killed writer
// leaves a whole file), a bad file is set aside, writers on many threads,
// observers per key.
#include "platform/userdefaults.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "testing/temphome.h"

namespace {

using platform::UserDefaults;
using platform::Value;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// A failed stat gives 0, so a missing file cannot pass for one with mode 0600.
mode_t DefaultsFileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Nests dictionaries and lists inside each other, with a null and an empty list among them. A null
// within a dictionary has to survive as a value, unlike a null given to Set directly, which
// removes the key.
Value NestedSample() {
  Value::Dictionary inner{{"Version", Value("3")}, {"urls", Value::Strings({"https://a", "https://b"})}};
  return Value(Value::Dictionary{{"MeetingFrontURL", Value(inner)},
                                 {"count", Value(7)},
                                 {"ratio", Value(0.25)},
                                 {"on", Value(true)},
                                 {"none", Value()},
                                 {"mixed", Value(Value::List{Value(1), Value("x"), Value(Value::List{})})}});
}

TEST(UserDefaults, EveryShapeSurvivesANewInstance) {
  TempHome home;
  const std::string path = home.path() + UserDefaults::kFileName;
  // The integer limits catch a detour through double, where the maximum would round up to 2^63.
  // 0.1 and 5e-324, the smallest positive double, need enough digits written to read back exactly.
  // Strings with an embedded NUL, an empty key and empty containers must stay distinct from
  // missing ones.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"bool", Value(true)},
      {"false", Value(false)},
      {"int-max", Value(std::numeric_limits<int64_t>::max())},
      {"int-min", Value(std::numeric_limits<int64_t>::min())},
      {"double", Value(0.1)},
      {"tiny", Value(5e-324)},
      {"text", Value(std::string("h\xC3\xA9llo \"q\" \\ \n", 14))},
      {"nul", Value(std::string("a\0b", 3))},
      {"empty-text", Value("")},
      {"list", Value::Strings({"one", "", "\xE4\xB8\xAD"})},
      {"empty-list", Value(Value::List{})},
      {"dict", NestedSample()},
      {"", Value("empty key")},
  };
  {
    // This instance is gone before the next one opens the path, so the values compared below come
    // from the file.
    UserDefaults d(path);
    for (auto& [k, v] : cases) ASSERT_TRUE(d.Set(k, v)) << k;
  }
  EXPECT_EQ(DefaultsFileMode(path), 0600u);
  UserDefaults again(path);
  for (auto& [k, v] : cases) {
    auto got = again.Get(k);
    ASSERT_TRUE(got) << k;
    EXPECT_EQ(*got, v) << k;
  }
  EXPECT_EQ(again.GetInteger("int-min"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(again.GetStringList("list"), (std::vector<std::string>{"one", "", "\xE4\xB8\xAD"}));
  EXPECT_EQ(again.GetDictionary("dict")->at("MeetingFrontURL").AsDictionary()->at("Version"), Value("3"));
}

TEST(UserDefaults, ReadsAFileWrittenByHand) {
  TempHome home;
  const std::string path = home.path() + "hand.json";
  // The text mixes cases a hand-edited file may hold: an integer above the int64 range, an escaped
  // NUL, a null and a repeated key. None of them makes the file count as bad.
  ASSERT_TRUE(WriteFile(path,
                        "{ \"b\": true, \"n\": -5, \"big\": 18446744073709551615, \"d\": 1.5, "
                        "\"s\": \"h\\u00e9\\u0000\", \"l\": [\"x\", \"y\"], \"m\": {\"k\": {\"z\": 1}}, \"z\": null, "
                        "\"dup\": 1, \"dup\": 2 }"));
  UserDefaults d(path);
  EXPECT_TRUE(d.GetBool("b"));
  EXPECT_EQ(d.GetInteger("n"), -5);
  EXPECT_EQ(d.GetDouble("n"), -5.0);
  EXPECT_EQ(d.GetDouble("big"), 18446744073709551615.0);
  // 18446744073709551615 is 2^64 - 1, too large for int64, so the integer getter clamps to the
  // maximum while the double getter above returns the nearest double.
  EXPECT_EQ(d.GetInteger("big"), std::numeric_limits<int64_t>::max());
  // 1.5 loses its fraction when read as an integer.
  EXPECT_EQ(d.GetInteger("d"), 1);
  EXPECT_EQ(d.GetString("s"), std::string("h\xC3\xA9\0", 4));
  EXPECT_EQ(d.GetStringList("l"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(*d.GetDictionary("m")->at("k").AsDictionary()->at("z").AsInteger(), 1);
  // A null in the file counts as present: Get returns a value that is null, not an empty optional.
  EXPECT_TRUE(d.Get("z") && d.Get("z")->IsNull());
  // Of two entries with the same key, the last one wins.
  EXPECT_EQ(d.GetInteger("dup"), 2);
  // Shapes that do not match read as nothing or zero.
  EXPECT_FALSE(d.GetString("n"));
  EXPECT_FALSE(d.GetStringList("m"));
  EXPECT_FALSE(d.GetBool("s"));
  EXPECT_EQ(d.GetInteger("missing"), 0);
  EXPECT_FALSE(PathExists(path + ".bad"));
}

TEST(UserDefaults, ABadFileIsSetAsideAndTheSettingsStartEmpty) {
  // The deep row is well-formed but nests 100000 lists, so it must be turned down without
  // exhausting the stack. In the trailing row a good object comes first, yet its setting is not
  // salvaged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"broken", "{\"a\": 1,"},
      {"empty", ""},
      {"not an object", "[1, 2]"},
      {"not utf-8", "{\"a\": \"\xFF\xFE\"}"},
      {"deep", "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"trailing", "{\"a\": 1} x"},
  };
  for (auto& [what, text] : cases) {
    TempHome home;
    const std::string path = home.path() + UserDefaults::kFileName;
    ASSERT_TRUE(WriteFile(path, text));
    UserDefaults d(path);
    EXPECT_FALSE(d.Get("a")) << what;
    // The bad text is kept byte for byte under the .bad name, and the original path stays free
    // until the next write.
    EXPECT_EQ(ReadFile(path + ".bad"), text) << what;
    EXPECT_FALSE(PathExists(path)) << what;
    ASSERT_TRUE(d.SetString("fresh", "yes")) << what;
    EXPECT_EQ(UserDefaults(path).GetString("fresh"), "yes") << what;
  }
}

TEST(UserDefaults, AFileThatCannotBeReadIsSetAside) {
  TempHome home;
  const std::string path = home.path() + UserDefaults::kFileName;
  // A folder cannot be read as a file but can be renamed, so moving it away frees the path for the
  // write below.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a folder where the file should be
  UserDefaults d(path);
  EXPECT_TRUE(PathExists(path + ".bad"));
  EXPECT_TRUE(d.SetInteger("n", 1));
  EXPECT_EQ(UserDefaults(path).GetInteger("n"), 1);
}

// A refusal has to leave three things alone: the value in memory, the file and the observers. The
// bad input sits in a plain string, a list element, a dictionary key and the setting's own key, so
// the check must reach into containers.
TEST(UserDefaults, ValuesThatCannotBeStoredAreRefusedAndChangeNothing) {
  TempHome home;
  const std::string path = home.path() + UserDefaults::kFileName;
  UserDefaults d(path);
  ASSERT_TRUE(d.SetString("k", "kept"));
  int calls = 0;
  d.AddObserver("k", [&](const std::string&, const std::optional<Value>&) { ++calls; });
  EXPECT_FALSE(d.SetString("k", "\xC3"));
  EXPECT_FALSE(d.SetString("k", "\xED\xA0\x80"));  // a surrogate
  // JSON has no way to write NaN or infinity, so such a value could not be read back.
  EXPECT_FALSE(d.SetDouble("k", std::nan("")));
  EXPECT_FALSE(d.SetDouble("k", std::numeric_limits<double>::infinity()));
  // C0 80 is an overlong form of NUL, which is not valid UTF-8.
  EXPECT_FALSE(d.SetStringList("k", {"ok", "\xC0\x80"}));
  EXPECT_FALSE(d.SetDictionary("k", {{"\xFF", Value(1)}}));
  EXPECT_FALSE(d.SetString("\xFF", "bad key"));
  EXPECT_EQ(d.GetString("k"), "kept");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(UserDefaults(path).GetString("k"), "kept");
  EXPECT_FALSE(PathExists(path + ".bad"));
}

TEST(UserDefaults, AWriteThatFailsIsReportedAndNotKept) {
  TempHome home;
  // The parent folder does not exist, so the write cannot succeed. The new value must then be
  // absent from memory too, or Get would report a setting that was not saved.
  UserDefaults d(home.path() + "no-such-folder/" + UserDefaults::kFileName);
  int calls = 0;
  d.AddObserver("k", [&](const std::string&, const std::optional<Value>&) { ++calls; });
  EXPECT_FALSE(d.SetString("k", "v"));
  EXPECT_FALSE(d.Get("k"));
  EXPECT_EQ(calls, 0);
}

TEST(UserDefaults, ObserversSeeEachChangeOfTheirKeyAfterItIsMade) {
  TempHome home;
  UserDefaults d(home.path() + UserDefaults::kFileName);
  std::vector<std::optional<Value>> seen;
  std::vector<std::optional<Value>> readInside;
  const uint64_t id = d.AddObserver("k", [&](const std::string& key, const std::optional<Value>& v) {
    EXPECT_EQ(key, "k");
    seen.push_back(v);
    // Reading from inside the observer requires that the call not be made under a lock that Get
    // also takes. It also shows the new value is already in place.
    readInside.push_back(d.Get("k"));
  });
  int other = 0;
  d.AddObserver("other", [&](const std::string&, const std::optional<Value>&) { ++other; });
  ASSERT_TRUE(d.SetInteger("k", 1));
  ASSERT_TRUE(d.SetInteger("k", 1));  // no change
  ASSERT_TRUE(d.SetString("k", "two"));
  ASSERT_TRUE(d.Remove("k"));
  ASSERT_TRUE(d.Remove("k"));  // no change
  ASSERT_TRUE(d.Set("k", Value(3)));
  ASSERT_TRUE(d.Set("k", Value()));  // null removes
  // Seven writes give five notifications, since the repeated 1 and the second Remove change
  // nothing. Both removal by Remove and removal by a null arrive as an empty optional.
  const std::vector<std::optional<Value>> expected = {Value(1), Value("two"), std::nullopt, Value(3), std::nullopt};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(readInside, expected);
  EXPECT_EQ(other, 0);
  d.RemoveObserver(id);
  ASSERT_TRUE(d.SetInteger("k", 9));
  EXPECT_EQ(seen.size(), expected.size());
}

TEST(UserDefaults, ObserversRunOnTheWritingThread) {
  TempHome home;
  UserDefaults d(home.path() + UserDefaults::kFileName);
  // Written on the spawned thread and read after join, so it needs no lock.
  std::thread::id observedOn;
  d.AddObserver("k", [&](const std::string&, const std::optional<Value>&) { observedOn = std::this_thread::get_id(); });
  std::thread::id writer;
  std::thread t([&] {
    writer = std::this_thread::get_id();
    d.SetBool("k", true);
  });
  t.join();
  EXPECT_EQ(observedOn, writer);
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
  TempHome home;
  const std::string path = home.path() + UserDefaults::kFileName;
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  std::atomic<int> observed{0};
  std::atomic<int> failures{0};
  {
    // All writers share this one instance. The inner scope ends it before the file is opened
    // again, so the final checks read what was stored.
    UserDefaults d(path);
    d.AddObserver("shared", [&](const std::string&, const std::optional<Value>&) { ++observed; });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          // Each key belongs to one writer and one step, giving 100 keys that no other write
          // touches; the shared key is the one they contend for. Failures are counted here and
          // checked on the main thread after the joins.
          if (!d.SetInteger("w" + std::to_string(w) + "-" + std::to_string(i), i)) ++failures;
          if (!d.SetString("shared", std::to_string(w) + ":" + std::to_string(i))) ++failures;
          d.GetString("shared");
        }
      });
    }
    for (auto& t : writers) t.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(observed.load(), 1);
  UserDefaults again(path);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(again.GetInteger("w" + std::to_string(w) + "-" + std::to_string(i)), i);
  EXPECT_TRUE(again.GetString("shared"));
}

// Whether text is a whole settings file.
bool WholeObject(const std::string& text) {
  rapidjson::Document doc;
  // The length is passed so that a NUL byte does not cut the text short. Empty text and anything
  // after the object both count as parse errors.
  doc.Parse(text.c_str(), text.size());
  return !doc.HasParseError() && doc.IsObject();
}

TEST(UserDefaults, AWriterKilledMidWayLeavesAWholeFile) {
  TempHome home;
  const std::string path = home.path() + UserDefaults::kFileName;
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes a growing counter with some bulk until killed (or orphaned).
    UserDefaults d(path);
    // About 20000 bytes of filler make each write long enough for a half-written file to be caught
    // by a reader.
    const std::string bulk(20000, 'x');
    // The parent id changes once the test process dies, so an orphaned child stops by itself.
    for (int64_t i = 1; getppid() == parent; ++i) {
      d.SetString("bulk", bulk + std::to_string(i));
      d.SetInteger("n", i);
    }
    // _exit skips the exit handlers and static destructors copied from the parent, and keeps the
    // child from returning into the test runner.
    _exit(0);
  }
  // A failing ASSERT returns from the test at once; this guard then still kills the child and
  // reaps it.
  struct KillChild {
    pid_t pid;
    ~KillChild() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } guard{child};
  // Each read of the file while it is being replaced sees a whole one.
  int reads = 0, partial = 0;
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        const std::string text = ReadFile(path);
        // The child may not have written its first file yet, so an empty read is not counted and
        // the wait goes on.
        if (text.empty()) return false;
        ++reads;
        if (!WholeObject(text)) ++partial;
        return reads >= 200;
      },
      std::chrono::milliseconds(60000)));
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // The child has been reaped and its id may be reused, so the guard must not signal it again.
  guard.pid = 0;
  EXPECT_EQ(partial, 0);
  // The kill can land at any point of a write, so a new instance has to load the file and find
  // both settings. With no .bad file, the content was accepted as it stood.
  UserDefaults after(path);
  EXPECT_GE(after.GetInteger("n"), 1);
  EXPECT_TRUE(after.GetString("bulk"));
  EXPECT_FALSE(PathExists(path + ".bad"));
}

}  // namespace
