// The single-record posts against the collector: each body's keys in order
// (lists written out by hand), their fixed texts, the address taken from
// "MeetingFrontURL", and the crash post's wait for the package link.
#include "analytics/recordposts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/archives.h"
#include "testing/temphome.h"
#include "transportfixture.h"

namespace analytics::test {
namespace {

using platform::UserDefaults;
using platform::Value;

// Members are destroyed in reverse order, so posts_ goes before the defaults_ it was built from,
// and the temporary home that holds the defaults file goes last.
class RecordPostsTest : public TransportFixture {
 protected:
  // The base set-up has to come first, because the lines after it use the transport, the peer and
  // its addresses.
  void SetUp() override {
    TransportFixture::SetUp();
    defaults_ = std::make_unique<UserDefaults>(home_.path() + "defaults.json");
    ASSERT_TRUE(defaults_->SetDictionary(kMeetingFrontUrlKey, {{kPostEventUrlKey, Value(Url("/event"))},
                                                               {kPostClientDataUrlKey, Value(Url("/client"))},
                                                               {kPostCrashInfoUrlKey, Value(Url("/crash"))},
                                                               {"Other", Value("x")}}));
    posts_ = std::make_unique<RecordPosts>(*transport_, *defaults_);
    // All three paths answer with flag 1, so a 1 in a result shows that the post went out and the
    // collector's reply was read back.
    for (const char* path : {"/event", "/client", "/crash"}) peer_.Script(path, servers::collector::JsonReply("{\"flag\":1}"));
  }

  // Stores both things a crash post draws on: the exception, which supplies the description and
  // address, and the package link it waits for. Tests of the wait remove the link again
  // afterwards.
  void StoreLastException() {
    ASSERT_TRUE(defaults_->SetDictionary(
        kLastCrashExceptionKey,
        {{"reason", Value("index 5 beyond")}, {"name", Value("RangeError")}, {"callStackSymbols", Value("0 a\n1 b")}}));
    ASSERT_TRUE(defaults_->SetString(kLastCrashDownloadUrlKey, "ios/crash/2024-05-06/pkg.zip"));
  }

  testing_support::TempHome home_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<RecordPosts> posts_;
};

const Event kRecordPostsEvent{"launch", "2024-05-06 07:08:09", "com.korvana.app", "lbl", 3, "2.1", "DEV-1"};
// The texts here differ from the stored exception on purpose of comparison: "reason:R" must not
// turn up as the description, which is taken from the defaults.
const ErrorLog kRecordPostsError{"exception:E\nreason:R\nstacksInfo:S", "2024-05-06 07:08:10", "com.korvana.app",
                                 "OWNKEY", "12", "DEV-1", "2.1"};

// Fields such as language, resolution and userid stay unset, yet their keys are still expected in
// the body. The position is text, so a word can stand in for a number.
ClientData RecordPostsClient() {
  ClientData c;
  c.platform = "iOS";
  c.os_version = "12";
  c.deviceId = "DEV-1";
  c.version = "2.1";
  c.network = "WIFI";
  c.time = "2024-05-06 07:08:11";
  c.latitude = c.longitude = "unknow";
  return c;
}

// The cases run in list order, and the checks after the loop rely on it: the error post is number
// 0 at "/crash" and the crash post number 1.
TEST_F(RecordPostsTest, EachBodyCarriesItsKeysInOrder) {
  StoreLastException();
  const RecordIdentity id{"77", "alice", "9"};
  struct Case {
    const char* name;
    std::function<CommonReturn()> post;
    const char* path;
    std::vector<std::string> keys;
  };
  // The lambdas post only when the loop calls them. The crash case allows a single check, {1, {}},
  // which is enough because the link is already stored.
  const std::vector<Case> cases = {
      {"event", [&] { return posts_->PostEvent("KEY", kRecordPostsEvent, id); }, "/event",
       {"event_code", "time", "activity", "label", "version", "acc", "appkey", "deviceId", "roomId", "userId",
        "companyId"}},
      {"client", [&] { return posts_->PostClient("KEY", RecordPostsClient()); }, "/client",
       {"platform", "os_version", "language", "resolution", "deviceId", "appkey", "userid", "mccmnc", "version",
        "network", "devicename", "modulename", "time", "longitude", "latitude"}},
      {"error", [&] { return posts_->PostErrorLog("KEY", kRecordPostsError); }, "/crash",
       {"time", "file", "desc", "deviceId", "appkey", "downloadURL", "address"}},
      {"crash", [&] { return posts_->PostErrorLogA("KEY", "2.2", kRecordPostsError, id, {1, {}}).reply; }, "/crash",
       {"time", "crashFile", "crashDesc", "deviceId", "appkey", "downloadURL", "crashAddress", "version", "roomId",
        "userId", "companyId"}},
  };
  // Two cases share "/crash", so the expected count there grows from 1 to 2, while the other paths
  // get exactly one post each.
  size_t crashPosts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.post().flag, 1);
    const auto posts = peer_.PostsTo(c.path);
    if (std::string(c.path) == "/crash") ++crashPosts;
    ASSERT_EQ(posts.size(), std::string(c.path) == "/crash" ? crashPosts : 1u);
    EXPECT_TRUE(posts.back().formField);
    EXPECT_EQ(posts.back().Keys(), c.keys);
  }

  const auto event = peer_.PostsTo("/event").at(0);
  EXPECT_EQ(event.Member("event_code"), "launch");
  EXPECT_EQ(event.Member("acc"), "3");
  // Member() gives numbers as text too, so the check for "3" cannot tell 3 from "3". The absence
  // from textMembers shows that the count went as a number.
  EXPECT_FALSE(event.textMembers.contains("acc"));
  EXPECT_EQ(event.Member("appkey"), "KEY");
  EXPECT_EQ(event.Member("roomId"), "77");
  EXPECT_EQ(event.Member("userId"), "alice");
  EXPECT_EQ(event.Member("companyId"), "9");

  const auto error = peer_.PostsTo("/crash").at(0);
  EXPECT_EQ(error.Member("file"), "iOS Crash File");
  EXPECT_EQ(error.Member("desc"), "index 5 beyond");
  EXPECT_EQ(error.Member("address"), "RangeError");
  EXPECT_EQ(error.Member("downloadURL"), "ios/crash/2024-05-06/pkg.zip");

  const auto crash = peer_.PostsTo("/crash").at(1);
  EXPECT_EQ(crash.Member("crashFile"), "iOS Crash File");
  // The description is put together from the stored reason and call stack, and the space before
  // the first line break is part of the format.
  EXPECT_EQ(crash.Member("crashDesc"), "reason:index 5 beyond \nstack information:0 a\n1 b");
  EXPECT_EQ(crash.Member("crashAddress"), "RangeError");
  // The version is the argument "2.2", not the record's own "2.1", whereas the time below does
  // come from the record.
  EXPECT_EQ(crash.Member("version"), "2.2");
  EXPECT_EQ(crash.Member("time"), "2024-05-06 07:08:10");
}

// Covers an address stored as empty text and then the whole dictionary missing. Both must give the
// same no-response reply, and the peer's empty list proves that nothing left the client.
TEST_F(RecordPostsTest, WithoutAnAddressNothingIsSentAndTheReplyIsNoResponse) {
  ASSERT_TRUE(defaults_->SetDictionary(kMeetingFrontUrlKey, {{kPostEventUrlKey, Value("")}}));
  const CommonReturn event = posts_->PostEvent("KEY", kRecordPostsEvent, {});
  EXPECT_EQ(event.flag, kFlagNoResponse);
  EXPECT_EQ(event.msg, "network connection error");
  ASSERT_TRUE(defaults_->Remove(kMeetingFrontUrlKey));
  EXPECT_EQ(posts_->PostClient("KEY", RecordPostsClient()).flag, kFlagNoResponse);
  EXPECT_TRUE(peer_.Posts().empty());
}

// The pause is passed in as a function: its return value says whether to go on waiting, and the
// test can change the defaults from inside it.
TEST_F(RecordPostsTest, CrashPostWaitsForThePackageLink) {
  StoreLastException();
  ASSERT_TRUE(defaults_->Remove(kLastCrashDownloadUrlKey));

  // No link in all checks: nothing sent, flag 0, one pause per check.
  int pauses = 0;
  // This pause always returns true, so only the limit of four checks ends the wait. Four pauses
  // for four checks mean that the last check is followed by a pause too.
  const CrashPostResult none = posts_->PostErrorLogA("KEY", "2.2", kRecordPostsError, {}, {4, std::chrono::milliseconds(1)},
                                                     [&](std::chrono::milliseconds) { return ++pauses > 0; });
  EXPECT_FALSE(none.sent);
  EXPECT_EQ(none.reply.flag, 0);
  EXPECT_EQ(pauses, 4);
  EXPECT_TRUE(peer_.PostsTo("/crash").empty());

  // The link appears during the second pause: sent at the third check.
  pauses = 0;
  // Checks one and two find no link and each is followed by a pause. The second pause stores the
  // link and check three finds it, so two pauses are counted and the other 17 checks are not used.
  const CrashPostResult later =
      posts_->PostErrorLogA("KEY", "2.2", kRecordPostsError, {}, {20, std::chrono::milliseconds(1)},
                            [&](std::chrono::milliseconds) {
                              if (++pauses == 2) defaults_->SetString(kLastCrashDownloadUrlKey, "ios/crash/d/p.zip");
                              return true;
                            });
  EXPECT_TRUE(later.sent);
  EXPECT_EQ(later.reply.flag, 1);
  EXPECT_EQ(pauses, 2);
  const auto posts = peer_.PostsTo("/crash");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Member("downloadURL"), "ios/crash/d/p.zip");

  // A pause that is given up ends the wait at once.
  pauses = 0;
  ASSERT_TRUE(defaults_->Remove(kLastCrashDownloadUrlKey));
  // The counter is 1 after the first call and 1 < 0 is false, so the wait is given up there. The
  // hour is only handed to the function, which does not sleep.
  const CrashPostResult stopped = posts_->PostErrorLogA("KEY", "2.2", kRecordPostsError, {}, {20, std::chrono::hours(1)},
                                                        [&](std::chrono::milliseconds) { return ++pauses < 0; });
  EXPECT_FALSE(stopped.sent);
  EXPECT_EQ(pauses, 1);
}

}  // namespace
}  // namespace analytics::test
