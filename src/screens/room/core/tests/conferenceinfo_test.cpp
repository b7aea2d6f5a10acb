// The meeting information screen's rows, share condition, online count and
// the share request's outcomes, over fake services and a fake web service.
#include "screens/room/conferenceinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "bridge/meetingfrontmanager.h"
#include "platform/notificationcenter.h"
#include "shell/globalmethods.h"
#include "testing/conferenceinfofakes.h"

namespace {

using room::ConferenceInfoModel;
using room::ConferenceInfoRow;
using room::ConferenceInfoSources;

using InfoFakeWeb = testing_support::RecordingInfoWeb;

// The services as the test sets them; every read counted.
struct InfoFakeServices {
  bridge::RoomInfoObj room;
  // When false, currentRoom returns no record at all, which is different from a record with empty
  // fields.
  bool hasRoom = true;
  // An empty optional stands for a missing local user; the default 2 yields the participant role.
  std::optional<int64_t> right = 2;
  uint64_t users = 3;
  // Counts calls of currentUserNumber only, which lets a test tell a fresh read from a count the
  // model has kept.
  int userReads = 0;
  bool standard = true;
  bool publicLogin = true;
  bool landscape = false;
  std::vector<std::string> shared;
  // Holds each call of the busy handler in order, so {true, false} means the overlay was shown
  // once and hidden once.
  std::vector<bool> busy;
  int reloads = 0;
  std::shared_ptr<InfoFakeWeb> web = std::make_shared<InfoFakeWeb>();
  // A centre of the fake's own, so a notification posted by one test reaches only the models built
  // from that fake.
  platform::NotificationCenter centre;

  InfoFakeServices() {
    // The two numbers differ so that tests can tell which one is used: requests carry 8801, the
    // row shows the other. 2147483649 is 2^31 + 1, which would turn negative if it were squeezed
    // into a signed 32-bit integer.
    room.dwRoomID = 8801;
    room.dwRealRoomID = 2147483649;
    room.strRoomName = "Weekly planning";
  }

  // The functions capture this and read the fields when called, so a test can change a field after
  // the model exists and see the effect on the next read. The fake must therefore outlive the
  // model and stay at its address, which holds as long as a test declares the fake first.
  ConferenceInfoSources Sources() {
    ConferenceInfoSources s;
    s.currentRoom = [this]() -> std::optional<bridge::RoomInfoObj> {
      if (!hasRoom) return std::nullopt;
      return room;
    };
    s.localUserRight = [this] { return right; };
    s.currentUserNumber = [this] {
      ++userReads;
      return users;
    };
    s.standardEdition = [this] { return standard; };
    s.publicLogin = [this] { return publicLogin; };
    s.isLandscape = [this] { return landscape; };
    s.web = web;
    s.share = [this](const std::string& link) { shared.push_back(link); };
    // A plain pointer to a member, so it is valid only as long as this fake is.
    s.notifications = &centre;
    return s;
  }

  std::shared_ptr<ConferenceInfoModel> Make() {
    // The handlers are attached after creation, so reloads and busy records count only what
    // happens from then on.
    auto model = ConferenceInfoModel::Create(Sources());
    model->setReloadHandler([this] { ++reloads; });
    model->setBusyHandler([this](bool on) { busy.push_back(on); });
    return model;
  }
};

// Runs the main loop until the busy overlay has been hidden.
bool RunUntilHidden(const InfoFakeServices& f) {
  // invite() records true at once, so a second entry means the hiding has happened. The limit
  // keeps a lost reply from hanging the test.
  return platform::MainLoop::Main().RunUntil([&] { return f.busy.size() >= 2; }, 5000);
}

TEST(ConferenceInfo, RoleKeysByUserRight) {
  struct Case {
    int64_t right;
    const char* key;
  } cases[] = {{1, "UserRightObservers"}, {3, "UserRightHost"},        {2, "UserRightParticipant"},
               {0, "UserRightParticipant"}, {4, "UserRightParticipant"}, {-1, "UserRightParticipant"}};
  // Only 1 and 3 have keys of their own; every other value tried, including 0, 4 and -1, falls
  // back to the participant.
  for (const Case& c : cases) EXPECT_EQ(room::ConferenceRoleKey(c.right), c.key) << c.right;
}

TEST(ConferenceInfo, ShareButtonOnlyForThePublicHostOnTheStandardEdition) {
  struct Case {
    int64_t right;
    bool standard, publicLogin, shows;
  } cases[] = {
      {3, true, true, true},   {2, true, true, false},  {1, true, true, false},
      {3, true, false, false}, {3, false, true, false}, {3, false, false, false},
  };
  for (const Case& c : cases) {
    // The rule is checked twice, once as a plain function and once through a model, which shows
    // that the model feeds it the right, the edition and the login from its sources.
    EXPECT_EQ(room::ConferenceInfoShowsShare(c.right, c.standard, c.publicLogin), c.shows)
        << c.right << " " << c.standard << " " << c.publicLogin;
    InfoFakeServices f;
    f.right = c.right;
    f.standard = c.standard;
    f.publicLogin = c.publicLogin;
    EXPECT_EQ(f.Make()->showsShare(), c.shows);
  }
  // No local user: no button.
  InfoFakeServices f;
  f.right = std::nullopt;
  EXPECT_FALSE(f.Make()->showsShare());
}

TEST(ConferenceInfo, AttendLinkPrefersTheNonRegisteredOne) {
  struct Case {
    const char* nonReg;
    const char* reg;
    const char* want;
  } cases[] = {{"https://m.example/j/1", "https://m.example/r/1", "https://m.example/j/1"},
               {"", "https://m.example/r/1", "https://m.example/r/1"},
               {"https://m.example/j/1", "", "https://m.example/j/1"},
               {"", "", ""}};
  for (const Case& c : cases) {
    bridge::tagRoomDetailInfoObj d;
    d.nonRegUserAttendURL = c.nonReg;
    d.regUserAttendURL = c.reg;
    EXPECT_EQ(room::ConferenceAttendLink(&d), c.want);
  }
  // A missing detail record is accepted and gives an empty link, the same answer as a record
  // without links.
  EXPECT_EQ(room::ConferenceAttendLink(nullptr), "");
}

TEST(ConferenceInfo, RowHeightsAndThemeWidth) {
  // 375 wide, a title 68 wide: 375 - 68 - 60 - 15 - 10.
  EXPECT_DOUBLE_EQ(room::ConferenceThemeValueWidth(375, 68), 222);
  // Here 667 - 68 - 60 - 15 - 10 = 514. In the next line the same sum would be 100 - 153 = -53,
  // and the width stops at 0 instead.
  EXPECT_DOUBLE_EQ(room::ConferenceThemeValueWidth(667, 68), 514);
  EXPECT_DOUBLE_EQ(room::ConferenceThemeValueWidth(100, 68), 0);
  // Row 0 grows with its text, at 26 more than the text height: 20 gives 46 and 60 gives 86. Rows
  // 1 to 3 stay at 44 even for a text 60 high.
  EXPECT_DOUBLE_EQ(room::ConferenceInfoRowHeight(0, 20), 46);
  EXPECT_DOUBLE_EQ(room::ConferenceInfoRowHeight(0, 60), 86);
  for (int row : {1, 2, 3}) EXPECT_DOUBLE_EQ(room::ConferenceInfoRowHeight(row, 60), 44);
  EXPECT_DOUBLE_EQ(room::ConferenceInfoCellSideMargin(false, false), 15);
  EXPECT_DOUBLE_EQ(room::ConferenceInfoCellSideMargin(false, true), 15);
  EXPECT_DOUBLE_EQ(room::ConferenceInfoCellSideMargin(true, false), 15);
  // The wider margin, 15 + 44 = 59, needs both flags; either one alone leaves 15.
  EXPECT_DOUBLE_EQ(room::ConferenceInfoCellSideMargin(true, true), 59);
}

TEST(ConferenceInfo, RowsReadTheRoomAndLocalUserAnew) {
  InfoFakeServices f;
  f.right = 3;
  auto model = f.Make();
  // The last field is true only for the role row, whose value is a key from ConferenceRoleKey,
  // while the other rows carry their values directly.
  EXPECT_EQ(model->row(0), (ConferenceInfoRow{"meetingroomtheme", "Weekly planning", false}));
  // The real room number, not the room id, written in full.
  EXPECT_EQ(model->row(1), (ConferenceInfoRow{"meetingroomid", "2147483649", false}));
  EXPECT_EQ(model->row(2), (ConferenceInfoRow{"onlinenum", "3", false}));
  EXPECT_EQ(model->row(3), (ConferenceInfoRow{"myrole", "UserRightHost", true}));
  // Rows outside 0 to 3 give an empty row rather than failing, on both sides of the range.
  EXPECT_EQ(model->row(4), ConferenceInfoRow{});
  EXPECT_EQ(model->row(-1), ConferenceInfoRow{});
  // The same model is asked again without any refresh in between, so these rows can't come from
  // values stored at creation.
  f.room.strRoomName = "Renamed";
  f.right = 1;
  EXPECT_EQ(model->row(0).value, "Renamed");
  EXPECT_EQ(model->row(3).value, "UserRightObservers");
  // Without a room record or a local user.
  f.hasRoom = false;
  f.right = std::nullopt;
  EXPECT_EQ(model->row(0).value, "");
  // Without a room record the number reads as 0 while the name is empty.
  EXPECT_EQ(model->row(1).value, "0");
  EXPECT_EQ(model->row(3).value, "UserRightParticipant");
}

TEST(ConferenceInfo, OnlineCountFollowsTheNotificationOnly) {
  InfoFakeServices f;
  auto model = f.Make();
  // Creating the model reads the count once, so it has a value to show before anything is
  // observed.
  EXPECT_EQ(f.userReads, 1);
  EXPECT_EQ(model->currentUserNum(), 3);
  // Nothing is observed before the view loads.
  f.users = 4;
  f.centre.Post("refreshCurrentRoomOnlineCount");
  EXPECT_EQ(model->currentUserNum(), 3);
  EXPECT_EQ(f.reloads, 0);

  model->startObserving();
  // Starting to observe reads the count again, which picks up the change to 4 missed above, but
  // doesn't reload the table.
  EXPECT_EQ(f.userReads, 2);
  EXPECT_EQ(model->currentUserNum(), 4);
  EXPECT_EQ(f.reloads, 0);

  // A user joins: read at once, table reloaded.
  f.users = 5;
  f.centre.Post("refreshCurrentRoomOnlineCount");
  EXPECT_EQ(model->currentUserNum(), 5);
  EXPECT_EQ(model->row(2).value, "5");
  EXPECT_EQ(f.reloads, 1);

  // A reload without a notification keeps the count last read.
  f.users = 9;
  // The argument false means that no notification is behind the call: the table reloads, and the 9
  // now in the service isn't read.
  model->refreshCurrentRoomOnlineCount(false);
  EXPECT_EQ(model->currentUserNum(), 5);
  EXPECT_EQ(f.reloads, 2);

  // Observing twice does not double the reads.
  model->startObserving();
  // The baseline is taken after the second startObserving, because starting may itself read the
  // count. One post must then add exactly one read; a doubled observer would add two.
  const int reads = f.userReads;
  f.centre.Post("refreshCurrentRoomOnlineCount");
  EXPECT_EQ(f.userReads, reads + 1);

  // Once the screen is gone the notification reaches nobody.
  model.reset();
  const int before = f.userReads;
  f.centre.Post("refreshCurrentRoomOnlineCount");
  EXPECT_EQ(f.userReads, before);
}

TEST(ConferenceInfo, ShareFetchesTheLinkAndHidesTheOverlayOnEveryOutcome) {
  struct Case {
    const char* name;
    bool timeOut;
    bool details;
    const char* nonReg;
    const char* reg;
    const char* shared;  // nullptr: nothing shared
  } cases[] = {
      {"non-registered link", false, true, "https://m.example/j/8801", "https://m.example/r/8801",
       "https://m.example/j/8801"},
      {"registered link only", false, true, "", "https://m.example/r/8801", "https://m.example/r/8801"},
      {"neither link", false, true, "", "", nullptr},
      {"no details", false, false, "", "", nullptr},
      {"web time-out", true, false, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfoFakeServices f;
    f.right = 3;
    auto model = f.Make();
    model->invite();
    // The overlay is shown within invite() itself, before any answer exists.
    ASSERT_EQ(f.busy, std::vector<bool>{true});
    ASSERT_EQ(f.web->requests.size(), 1u);
    // The request carries dwRoomID, not the real room number that the information row displays.
    EXPECT_EQ(f.web->requests[0].roomId, 8801);
    // Each request is answered through exactly one of its two callbacks: a time-out, or a reply
    // with or without details.
    if (c.timeOut) {
      f.web->requests[0].timedOut();
    } else if (c.details) {
      bridge::tagRoomDetailInfoObj d;
      d.nonRegUserAttendURL = c.nonReg;
      d.regUserAttendURL = c.reg;
      f.web->requests[0].reply(&d);
    } else {
      f.web->requests[0].reply(nullptr);
    }
    // The outcome is handled on the main loop, so the test has to run the loop before looking at
    // the results.
    ASSERT_TRUE(RunUntilHidden(f));
    EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
    // An empty link isn't shared as an empty string; the share function isn't called at all.
    if (c.shared) {
      EXPECT_EQ(f.shared, std::vector<std::string>{c.shared});
    } else {
      EXPECT_TRUE(f.shared.empty());
    }
  }
}

TEST(ConferenceInfo, AReplyFromAnotherThreadIsHandledOnTheMainThread) {
  InfoFakeServices f;
  f.right = 3;
  auto model = f.Make();
  // A default thread id belongs to no running thread, so the comparison at the end also fails if
  // the share function was never called.
  std::thread::id shareThread;
  ConferenceInfoSources s = f.Sources();
  s.share = [&](const std::string& link) {
    shareThread = std::this_thread::get_id();
    f.shared.push_back(link);
  };
  // Replaces the first model with one using the changed share function. Handlers belong to a
  // model, so the busy handler has to be set again.
  model = ConferenceInfoModel::Create(s);
  std::vector<std::thread::id> busyThreads;
  model->setBusyHandler([&](bool on) {
    busyThreads.push_back(std::this_thread::get_id());
    f.busy.push_back(on);
  });
  model->invite();
  ASSERT_EQ(f.web->requests.size(), 1u);
  std::thread worker([&] {
    bridge::tagRoomDetailInfoObj d;
    d.regUserAttendURL = "https://m.example/r/8801";
    // The record lives on the worker's stack and is gone when the thread ends, while sharing
    // happens later on the main loop. The link therefore has to be taken from it before the reply
    // callback returns.
    f.web->requests[0].reply(&d);
  });
  // Joining first means the checks below don't race with the worker, and the reply has certainly
  // been delivered by then.
  worker.join();
  // Nothing touched before the main loop runs.
  EXPECT_EQ(f.busy.size(), 1u);
  // A single entry so far, the true from invite(), becomes two once the loop has run the queued
  // work.
  ASSERT_TRUE(RunUntilHidden(f));
  EXPECT_EQ(busyThreads.back(), std::this_thread::get_id());
  EXPECT_EQ(shareThread, std::this_thread::get_id());
  EXPECT_EQ(f.shared, std::vector<std::string>{"https://m.example/r/8801"});
}

TEST(ConferenceInfo, AScreenGoneBeforeTheReplyStillHidesTheOverlayButSharesNothing) {
  for (bool timeOut : {false, true}) {
    InfoFakeServices f;
    f.right = 3;
    auto model = f.Make();
    model->invite();
    ASSERT_EQ(f.web->requests.size(), 1u);
    // The model goes while its request is still open; the fake web service keeps the callbacks, so
    // an answer can still arrive.
    model.reset();
    if (timeOut) {
      f.web->requests[0].timedOut();
    } else {
      bridge::tagRoomDetailInfoObj d;
      d.nonRegUserAttendURL = "https://m.example/j/8801";
      f.web->requests[0].reply(&d);
    }
    ASSERT_TRUE(RunUntilHidden(f));
    // Hiding the overlay mustn't depend on the model being alive, or the overlay would stay up
    // after the screen closed. Sharing does depend on it.
    EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f.shared.empty());
  }
}

TEST(ConferenceInfo, ShareWithoutAWebServiceOnlyBlinksTheOverlay) {
  InfoFakeServices f;
  ConferenceInfoSources s = f.Sources();
  s.web = nullptr;
  auto model = ConferenceInfoModel::Create(s);
  model->setBusyHandler([&](bool on) { f.busy.push_back(on); });
  model->invite();
  // The main loop isn't run here, so both calls must have happened inside invite().
  EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
  EXPECT_TRUE(f.shared.empty());
}

}  // namespace

namespace {

// The web client's gates answer before any request goes out: the reply
// comes exactly once, without details, also where the client itself would
// stay silent (not the public service).
TEST(ConferenceInfoBridgeWeb, GatedRequestsAnswerOnceWithoutDetails) {
  struct Case {
    const char* name;
    bool publicLogin;
    bool internet;
  } cases[] = {{"not the public service", false, true}, {"no internet", true, false}};
  // The web client services are set for the whole process, so the previous ones are kept and put
  // back after the last case.
  std::shared_ptr<bridge::IWebClientServices> before = bridge::WebClientServices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gates = std::make_shared<bridge::StandInWebClientServices>();
    gates->publicLogin = c.publicLogin;
    gates->internet = c.internet;
    bridge::SetWebClientServices(gates);
    auto front = bridge::MeetingFrontManager::create();
    auto web = room::BridgeConferenceInfoWeb(front);
    int replies = 0, timeOuts = 0;
    bool withDetails = false;
    web->queryMeetingRoomInfo(
        8801,
        [&](const bridge::tagRoomDetailInfoObj* d) {
          ++replies;
          withDetails = d != nullptr;
        },
        [&] { ++timeOuts; });
    // Checked straight after the call, without running the main loop, so the reply has to come
    // from within queryMeetingRoomInfo.
    EXPECT_EQ(replies, 1);
    // This flag starts as false and says something only together with the single reply counted
    // above.
    EXPECT_FALSE(withDetails);
    EXPECT_EQ(timeOuts, 0);
    // A gated request must not leave a task waiting for an answer that will never come.
    EXPECT_EQ(front->pendingTasks(), 0u);
  }
  bridge::SetWebClientServices(before);
}

}  // namespace

namespace {

// The app's share path: the link goes to the clipboard and an e-mail draft
// through the shell's global methods.
TEST(ConferenceInfoServiceSources, ShareGoesToTheShellsCopyAndMailPath) {
  shell::GlobalMethods::Environment& env = shell::GlobalMethods::Shared().environment();
  auto savedClipboard = env.clipboard;
  auto savedLinks = env.links;
  auto clipboard = std::make_shared<shell::ClipboardStandIn>();
  auto links = std::make_shared<shell::LinkOpenerStandIn>();
  env.clipboard = clipboard;
  env.links = links;
  ConferenceInfoSources sources = room::ServiceConferenceInfoSources();
  // Calling an empty std::function would throw, so the test stops here if no share function is
  // set.
  ASSERT_TRUE(sources.share);
  ASSERT_TRUE(sources.web);
  sources.share("https://meet.korvana.example/j/8801");
  // Only the presence of the link is required, since the copied text may have other words around
  // it.
  EXPECT_NE(clipboard->text.find("https://meet.korvana.example/j/8801"), std::string::npos);
  ASSERT_EQ(links->opened.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix of
  // the opened link.
  EXPECT_EQ(links->opened[0].rfind("mailto:", 0), 0u);
  env.clipboard = savedClipboard;
  env.links = savedLinks;
}

}  // namespace
