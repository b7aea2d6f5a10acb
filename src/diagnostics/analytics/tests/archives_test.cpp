/*
 * Checks how analytics records are kept between runs, in two separate stores. The first part
 * appends records to lists in a settings file, takes them out as a batch and removes exactly the
 * sent ones, including under a size limit and with several threads appending. The second part
 * covers a folder store that keeps each entry as one file, deletes it once it passes the byte
 * limit and refuses names that would leave the folder. Several tests write the files by hand to
 * reach states the interface does not produce.
 */
#include "analytics/archives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "logcapture.h"
#include "testing/temphome.h"

namespace analytics {
namespace {

using platform::UserDefaults;
using platform::Value;
using testing_support::TempHome;

using ArchiveLogCapture = ::analytics::test::AnalyticsLogCapture;

// Only id and label vary, so two calls with the same arguments give equal records, which the
// removal tests depend on.
Event ArchiveTestEvent(const std::string& id, const std::string& label = "") {
  return Event{id, "2024-05-06 07:08:09", "com.korvana", label, 1, "1.0", "DEV"};
}

// Turns a field into text whatever its type, so a count of 1 compares as "1". A value that is
// neither string nor integer gives "?", and a missing key gives "<absent>", distinct from an empty
// value.
std::string ArchiveField(const Fields& f, const std::string& key) {
  for (const auto& [k, v] : f) {
    if (k == key) return v.AsString() ? *v.AsString() : (v.AsInteger() ? std::to_string(*v.AsInteger()) : "?");
  }
  return "<absent>";
}

TEST(AnalyticsArchives, RecordsSurviveAFreshUserDefaultsInOrder) {
  TempHome home;
  const std::string path = home.path() + "ud.json";
  {
    // The inner block destroys both objects before the file is opened again, so what follows can
    // only come from the file.
    UserDefaults ud(path);
    AnalyticsArchives a(ud);
    ASSERT_TRUE(a.Append(ArchiveTestEvent("first")));
    ASSERT_TRUE(a.Append(ArchiveTestEvent("second")));
    ASSERT_TRUE(a.Append(ActivityLog{"s", "e", "5.000000", "Home", "1.0", ""}));
    ASSERT_TRUE(a.Append(ErrorLog{"boom", "t", "act", "OWN", "12", "DEV", "1.0"}));
    ClientData c;
    c.platform = "iOS";
    ASSERT_TRUE(a.Append(c));
  }
  UserDefaults again(path);
  AnalyticsArchives b(again);
  auto events = b.GetArchiveEvent("KEY");
  ASSERT_EQ(events.size(), 2u);
  // The stored event_id is handed out under the key event_code.
  EXPECT_EQ(ArchiveField(events[0], "event_code"), "first");
  EXPECT_EQ(ArchiveField(events[1], "event_code"), "second");
  EXPECT_EQ(ArchiveField(events[1], "acc"), "1");
  auto pages = b.GetArchiveActivityLog("KEY");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(ArchiveField(pages[0], "activities"), "Home");
  // An empty device id is left out of a page record, whereas the empty mccmnc of the client data
  // further down is kept as an empty string.
  EXPECT_EQ(ArchiveField(pages[0], "deviceId"), "<absent>");
  auto errors = b.GetArchiveErrorLog();
  ASSERT_EQ(errors.size(), 1u);
  // Error records keep the app key they were stored with. The other kinds receive the key passed
  // to the call, as the client data shows with "KEY".
  EXPECT_EQ(ArchiveField(errors[0], "appkey"), "OWN");
  auto clients = b.GetArchiveClientData("KEY");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(ArchiveField(clients[0], "mccmnc"), "");
  EXPECT_EQ(ArchiveField(clients[0], "appkey"), "KEY");
}

TEST(AnalyticsArchives, ReadsAHandWrittenStoreAndSkipsForeignEntries) {
  TempHome home;
  const std::string path = home.path() + "ud.json";
  ASSERT_TRUE(testing_support::WriteFile(
      path,
      R"({"eventArray":[{"event_id":"hand","time":"t","activity":"a","label":"l","acc":3,"version":"v","deviceId":"d"},)"
      R"("junk",7],"activityLog":"not a list"})"));
  UserDefaults ud(path);
  AnalyticsArchives a(ud);
  auto events = a.GetArchiveEvent("K");
  // Of three array entries only the object is a record; the text and the number are skipped
  // without spoiling it. A value that is no list at all reads as empty.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(ArchiveField(events[0], "event_code"), "hand");
  EXPECT_EQ(ArchiveField(events[0], "acc"), "3");
  EXPECT_TRUE(a.GetArchiveActivityLog("K").empty());
  EXPECT_TRUE(a.GetArchiveClientData("K").empty());
  EXPECT_TRUE(a.TakeBatch("K").activityLogs.empty());
}

TEST(AnalyticsArchives, FullListDropsOldestCountsAndLogs) {
  TempHome home;
  UserDefaults ud(home.path() + "ud.json");
  ASSERT_TRUE(ud.SetInteger(kArchiveLimitKey, 3));
  AnalyticsArchives a(ud);
  ArchiveLogCapture log;
  // Five appends against a limit of three drop e0 and e1 and leave e2 to e4. Dropping is no
  // failure, so every Append still returns true.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.Append(ArchiveTestEvent("e" + std::to_string(i))));
  auto events = a.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event_id, "e2");
  EXPECT_EQ(events[2].event_id, "e4");
  EXPECT_EQ(a.DroppedCount(), 2u);
  auto lines = log.Lines();
  // One line for each dropped record, carrying the running total, hence "2 in all" in the second.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"eventArray\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("2 in all"), std::string::npos) << lines[1];
}

TEST(AnalyticsArchives, DefaultLimitWhenTheSettingIsUnusable) {
  TempHome home;
  UserDefaults ud(home.path() + "ud.json");
  AnalyticsArchives a(ud);
  EXPECT_EQ(a.Limit(), kDefaultArchiveLimit);
  // Neither a negative number nor the text "12" is accepted as a limit; the text is not converted.
  // The setting is read anew on each call.
  ud.SetInteger(kArchiveLimitKey, -4);
  EXPECT_EQ(a.Limit(), kDefaultArchiveLimit);
  ud.SetString(kArchiveLimitKey, "12");
  EXPECT_EQ(a.Limit(), kDefaultArchiveLimit);
}

TEST(AnalyticsArchives, AppendsFromSeveralThreadsLoseNothing) {
  TempHome home;
  UserDefaults ud(home.path() + "ud.json");
  AnalyticsArchives a(ud);
  constexpr int kThreads = 6, kEach = 25;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (!a.Append(ArchiveTestEvent("ev", std::to_string(t) + "/" + std::to_string(i)))) ++failed;
        // Holds for i = 0, 5, 10, 15 and 20, so each thread adds 5 error records and all six add
        // 30, which is 150 / 5. Writing a second list in between checks that one does not
        // overwrite the other.
        if (i % 5 == 0 && !a.Append(ErrorLog{"x" + std::to_string(t * 100 + i), "", "", "", "", "", ""})) ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  std::set<std::string> labels;
  for (const Event& e : a.Events()) labels.insert(e.label);
  // All events share the id "ev", so the labels, from 0/0 to 5/24, tell them apart: a lost update
  // would leave fewer than 150.
  EXPECT_EQ(labels.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(a.ErrorLogs().size(), static_cast<size_t>(kThreads * kEach / 5));
}

TEST(AnalyticsArchives, ABatchRemovesOnlyWhatItSent) {
  TempHome home;
  UserDefaults ud(home.path() + "ud.json");
  AnalyticsArchives a(ud);
  ASSERT_TRUE(a.Append(ArchiveTestEvent("sent1")));
  ASSERT_TRUE(a.Append(ArchiveTestEvent("sent2")));
  ASSERT_TRUE(a.Append(ErrorLog{"err", "", "", "", "", "", ""}));
  ArchiveBatch batch = a.TakeBatch("K");
  ASSERT_EQ(batch.events.size(), 2u);
  // The batch carries the events twice: as fields ready to send, and as the stored records that
  // were sent.
  ASSERT_EQ(batch.sentEvents.size(), 2u);
  // Appended while the batch was on its way.
  ASSERT_TRUE(a.Append(ArchiveTestEvent("late")));
  ASSERT_TRUE(a.RemoveSent(batch));
  auto events = a.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_id, "late");
  EXPECT_FALSE(ud.Get(kErrorLogKey).has_value());  // emptied list: key gone
  // A second reply for the same batch removes nothing more.
  ASSERT_TRUE(a.RemoveSent(batch));
  EXPECT_EQ(a.Events().size(), 1u);
}

TEST(AnalyticsArchives, IdenticalRecordsAreRemovedOnePerSent) {
  TempHome home;
  UserDefaults ud(home.path() + "ud.json");
  AnalyticsArchives a(ud);
  ASSERT_TRUE(a.Append(ArchiveTestEvent("same")));
  ArchiveBatch batch = a.TakeBatch("K");
  ASSERT_TRUE(a.Append(ArchiveTestEvent("same")));
  ASSERT_TRUE(a.RemoveSent(batch));
  // Two equal records are stored but one was sent, so one has to stay. Removing every match would
  // lose an event.
  EXPECT_EQ(a.Events().size(), 1u);
}

// The initializers depend on the declaration order: folder_ is made from home_, and store_ from
// folder_.
class ArchiveFileStoreTest : public ::testing::Test {
 protected:
  TempHome home_;
  std::string folder_ = home_.path() + "caches/Vembri_Log";
  ArchiveFileStore store_{folder_};
};

TEST_F(ArchiveFileStoreTest, ErrorRecordsRoundTripInAnOwnerOnlyFile) {
  ASSERT_TRUE(store_.ArchiveError(ErrorLog{"one", "t", "a", "k", "o", "d", "v"}));
  ASSERT_TRUE(store_.ArchiveError(ErrorLog{"two", "t", "a", "k", "o", "d", "v"}));
  auto list = store_.GetArchivedLog("errorLog");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  ErrorLog r;
  ASSERT_TRUE(FromValue((*list)[1], r));
  EXPECT_EQ(r.stackTrace, "two");
  EXPECT_EQ(store_.GetFilePath("errorLog"), folder_ + "/errorLog");
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/errorLog").c_str(), &st), 0);
  // Owner read and write only, with no bits for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(store_.SizeOfFile("errorLog"), 0);
}

TEST_F(ArchiveFileStoreTest, SizeLimitKeepsExactlyTwoMebibytesAndDeletesOneByteMore) {
  const std::string path = store_.GetFilePath("errorLog");
  struct Case {
    int64_t size;
    // The limit itself, 2 * 1024 * 1024 = 2097152 bytes, is still allowed; one byte more is not.
    bool removed;
  } cases[] = {{2097152, false}, {2097153, true}};
  for (const Case& c : cases) {
    {
      // The inner block closes the stream, so the bytes are on disk before the size is taken.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << std::string(static_cast<size_t>(c.size), ' ');
    }
    ASSERT_EQ(ArchiveFileStore::FileSizeAtPath(path), c.size);
    // The call both answers and acts: when it returns true, the file has already been deleted.
    EXPECT_EQ(store_.FileTooLargeNeedRemoval("errorLog"), c.removed) << c.size;
    EXPECT_EQ(testing_support::PathExists(path), !c.removed) << c.size;
  }
  // A read finds an oversized file gone; the next append starts anew.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(2097153, ' ');
  }
  ArchiveLogCapture log;
  EXPECT_FALSE(store_.GetArchivedLog("errorLog").has_value());
  EXPECT_FALSE(testing_support::PathExists(path));
  // The lines come only with the agent's console lines on.
  EXPECT_TRUE(log.Lines().empty());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(2097153, ' ');
  }
  store_.SetIsLogEnabled(true);
  EXPECT_FALSE(store_.GetArchivedLog("errorLog").has_value());
  EXPECT_FALSE(testing_support::PathExists(path));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The path is followed by two spaces, and both lines are compared whole, so any change of
  // wording shows up here.
  EXPECT_EQ(lines[0], "Archive at " + path + "  size exceeds limit: 2097152, actual size=2097153");
  EXPECT_EQ(lines[1], "Archive at " + path + " Just REMOVED!");
  ASSERT_TRUE(store_.ArchiveError(ErrorLog{"fresh", "", "", "", "", "", ""}));
  EXPECT_EQ(store_.GetArchivedLog("errorLog")->size(), 1u);
}

TEST(ArchiveFileStoreFolder, TheAppStoreLiesInThePlatformCachesFolder) {
  TempHome home;
  EXPECT_EQ(ArchiveFileStore::DefaultFolder(), home.path() + "caches/Vembri_Log");
  // Without KORVANA_HOME the caches folder is the user's, not the documents.
  const std::string kept = home.path();
  ::unsetenv("KORVANA_HOME");
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // Copied at once because the setenv below may invalidate the pointer from getenv. The pointer
  // itself is used later only to tell a variable that was unset from one that was empty.
  const std::string previousXdg = xdg != nullptr ? xdg : "";
  ::setenv("XDG_CACHE_HOME", (kept + "xdgcache").c_str(), 1);
  // The folder is computed while the changed variables are in force, and compared only after they
  // are restored, so a failing check cannot leave them changed for other tests.
  const std::string folder = ArchiveFileStore::DefaultFolder();
  if (xdg != nullptr) {
    ::setenv("XDG_CACHE_HOME", previousXdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  ::setenv("KORVANA_HOME", kept.c_str(), 1);
  EXPECT_EQ(folder, kept + "xdgcache/korvana/Vembri_Log");
  ArchiveFileStore store(folder);
  // None of the folders below xdgcache has been made by the test, so the store has to create the
  // whole path.
  ASSERT_TRUE(store.ArchiveError(ErrorLog{"one", "t", "a", "k", "o", "d", "v"}));
  EXPECT_TRUE(testing_support::PathExists(kept + "xdgcache/korvana/Vembri_Log/errorLog"));
}

TEST_F(ArchiveFileStoreTest, EntryNamesStayInsideTheFolder) {
  for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
    // An empty path marks a refused name, and saving and measuring refuse the same names. The last
    // check differs: "missing" is a valid name that merely has no file.
    EXPECT_EQ(store_.GetFilePath(bad), "") << bad;
    EXPECT_FALSE(store_.CheckSizeAndSave({}, bad)) << bad;
    EXPECT_EQ(store_.SizeOfFile(bad), 0) << bad;
  }
  EXPECT_FALSE(store_.GetArchivedLog("missing").has_value());
}

}  // namespace
}  // namespace analytics
