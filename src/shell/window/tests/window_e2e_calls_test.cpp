// Contact calls in the built program on the demo, its participant scripted
// by KORVANA_DEMO_SCRIPT: his call notifies the desktop (a fake
// notification server on a private session bus records it) and shows the
// call view, whose answer button takes the user into his instant meeting;
// the ring plays on the desktop's sound server (a private PulseAudio server
// whose speaker the test records); the user's call from his contact row is
// accepted (both in the instant
// room) or refused ("inviteeReject" told). In a room: More's invitation;
// with do-not-disturb off his call shows the in-room alert, whose answer
// leaves the room and joins his (on a private server once the room list
// has signed in again); the telephone
// contacts import a vCard file through the file layer and a stored number
// is dialled through the demo conference's gateway and hung up.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "screens/calls/contactcalllayout.h"
#include "shell/window/windowmeeting.h"
#include "testing/privatebus.h"
#include "testing/pulseserver.h"
#include "window_e2e_support.h"

namespace {

constexpr int kCallsWidth = 375, kCallsHeight = 667;
// The call view's background.
constexpr uint32_t kCallsViewBackground = 0x44526B;

// The notifications the fake server recorded, one JSON line each.
std::vector<std::string> CallsE2eNotifications(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testing_support::ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Clicks at (x, y) until the look holds, a few times at most.
bool CallsE2eClickUntil(WindowE2eUser& user, int x, int y, const std::function<bool(const WindowE2eShot&)>& look) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    user.Click(x, y);
    if (user.LookUntil(look, std::chrono::seconds(15 * kSlowdown))) return true;
  }
  return false;
}

// A desktop with a notification server and the window on the demo, its
// participant following the script.
class WindowE2eCallsRun {
 public:
  // Starts the desktop, the bus and the window in the demo room with Bob;
  // false with the reason in *why.
  bool Start(const std::string& script, std::string* why) {
    if (!desk.Start()) return Fail(why, desk.error());
    if (!bus_.Start()) return Fail(why, bus_.error());
    record = bus_.folder() + "/notifications.jsonl";
    if (!bus_.RunService({"/usr/bin/python3", testing_support::DBusFakeProgram("fake_notifications.py"), "--record",
                          record},
                         "org.freedesktop.Notifications"))
      return Fail(why, bus_.error() + bus_.Log());
    desk.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    if (!testing_support::PulseServer::Installed()) return Fail(why, "pulseaudio is not installed (Debian package pulseaudio)");
    if (!pulse_.Start() || !pulse_.StartSpeakerRecording()) return Fail(why, pulse_.error());
    desk.env["PULSE_SERVER"] = pulse_.server();
    desk.env["KORVANA_DEMO_SCRIPT"] = script;
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
    if (!desk.Says("korvana: participants: Guest (you), Bob")) return Fail(why, "not in the demo room: " + desk.Err());
    return true;
  }
  // Whether the window wrote the text after the first `from` bytes of its
  // lines; *at (when given) where.
  bool SaysAfter(size_t from, const std::string& text, size_t* at = nullptr) {
    size_t found = std::string::npos;
    const bool said = testing_support::WaitUntil(
        [&] {
          found = desk.Err().find(text, from);
          return found != std::string::npos;
        },
        std::chrono::seconds(120 * kSlowdown));
    if (at && said) *at = found;
    return said;
  }
  // Leaves the demo room as a user does (Esc asks, Exit leaves): the home
  // tab bar shows.
  void LeaveTheRoom(WindowE2eUser& user) {
    EXPECT_TRUE(user.UntilBarsHide(kCallsWidth / 2, 200));
    user.Xdotool({"key", "Escape", "sleep", "1", "key", "Tab", "key", "Return"});
    ASSERT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
  }
  // The colour at (x, y) of the screen now.
  static uint32_t ColourAt(const WindowE2eShot& root, int x, int y) {
    const uint8_t* p = root.At(x, y);
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }
  // The home's tab bar colour at the window's bottom left corner, once the
  // room list shows its rows.
  uint32_t HomeCorner(WindowE2eUser& user) {
    uint32_t rgb = 0;
    EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
      rgb = ColourAt(root, 4, kCallsHeight - 4);
      return WindowE2eListRows(root, kCallsHeight) == 4;
    })) << "the room list";
    return rgb;
  }
  // The room fills the window: its bottom left corner shows neither the
  // home's tab bar (bright or dimmed under a busy view) nor the call view.
  bool RoomShows(WindowE2eUser& user, uint32_t homeCorner, uint32_t* seen) {
    return user.LookUntil([&](const WindowE2eShot& root) {
      *seen = ColourAt(root, 4, kCallsHeight - 4);
      const uint8_t* corner = root.At(4, kCallsHeight - 4);
      const bool greyish = std::abs(int(corner[0]) - int(corner[2])) < 8 && corner[1] > 0x60;
      return *seen != homeCorner && !greyish && !WindowE2eNear(corner, kCallsViewBackground, 6);
    });
  }
  // The number after the text in the window's lines (0 when none).
  uint32_t NumberAfter(const std::string& text) {
    const std::string err = desk.Err();
    const size_t at = err.find(text);
    return at == std::string::npos ? 0u : static_cast<uint32_t>(std::strtoul(err.c_str() + at + text.size(), nullptr, 10));
  }

  // Whether the speaker played a loud sound (the ring) since the last
  // ForgetSound.
  bool RingHeard() {
    return testing_support::WaitUntil(
        [&] {
          for (int16_t sample : pulse_.TakeSpeakerSamples()) loud_ += std::abs(sample) > 3000 ? 1 : 0;
          return loud_ >= 2000;
        },
        std::chrono::seconds(60 * kSlowdown));
  }
  void ForgetSound() {
    pulse_.TakeSpeakerSamples();
    loud_ = 0;
  }

  WindowE2eDesk desk;
  std::string record;

 private:
  static bool Fail(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
  }
  testing_support::PrivateBus bus_;
  testing_support::PulseServer pulse_;
  size_t loud_ = 0;
};

// He calls once the user has left the demo room: the desktop is notified,
// the call view shows his name, and its answer button enters his instant
// meeting, where he is.
TEST(WindowE2eCallsTest, TheParticipantsCallNotifiesAndAnsweringEntersHisRoom) {
  WindowE2eCallsRun run;
  std::string why;
  ASSERT_TRUE(run.Start(R"({"call":{"afterMs":300}})", &why)) << why;
  WindowE2eUser user(run.desk, kCallsWidth, kCallsHeight);
  ASSERT_NO_FATAL_FAILURE(run.LeaveTheRoom(user));
  const size_t left = run.desk.Err().size();
  const uint32_t homeCorner = run.HomeCorner(user);
  run.ForgetSound();
  size_t called = 0;
  ASSERT_TRUE(run.SaysAfter(left, "korvana: demo participant: calls the user into room ", &called)) << run.desk.Err();
  const uint32_t room = run.NumberAfter("korvana: demo participant: calls the user into room ");
  EXPECT_GE(room, shell::window::WindowMeeting::kDemoInstantRoomFirst) << "an instant meeting's room";
  ASSERT_TRUE(run.SaysAfter(called, "korvana: call view: call from Bob\n")) << run.desk.Err();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return CallsE2eNotifications(run.record).size() == 1; },
                                         std::chrono::seconds(60 * kSlowdown)))
      << "the desktop's notification";
  EXPECT_NE(CallsE2eNotifications(run.record)[0].find("\"summary\": \"Bob invites you to join the meeting\""),
            std::string::npos)
      << CallsE2eNotifications(run.record)[0];
  EXPECT_TRUE(run.RingHeard()) << "the ring";
  // The call view fills the window; its answer button is where the layout
  // puts it for an incoming call.
  calls::ContactCallLayoutInput in;
  in.width = kCallsWidth;
  in.height = kCallsHeight;
  in.contactCallType = 1;
  const calls::ContactCallLayout layout = calls::LayOutContactCall(in);
  ASSERT_TRUE(layout.hasAnswer);
  ASSERT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    return WindowE2eNear(root.At(4, 4), kCallsViewBackground, 6) &&
           WindowE2eNear(root.At(kCallsWidth - 4, kCallsHeight - 4), kCallsViewBackground, 6);
  })) << "the call view shows";
  run.desk.Shot("window_e2e_calls_incoming");
  const size_t shown = run.desk.Err().size();
  user.Click(layout.answer.x + layout.answer.width / 2, layout.answer.y + layout.answer.width / 2);
  ASSERT_TRUE(run.SaysAfter(shown, "korvana: demo participant: the user accepted his call\n")) << run.desk.Err();
  ASSERT_TRUE(run.SaysAfter(shown, "korvana: demo participant: entered room " + std::to_string(room) + "\n"))
      << run.desk.Err();
  ASSERT_TRUE(run.SaysAfter(shown, "korvana: in the room\n")) << run.desk.Err();
  EXPECT_TRUE(run.SaysAfter(shown, "korvana: participants: Guest (you), Bob\n")) << run.desk.Err();
  EXPECT_TRUE(run.SaysAfter(shown, "korvana: call view: closed\n")) << run.desk.Err();
  uint32_t seen = 0;
  EXPECT_TRUE(run.RoomShows(user, homeCorner, &seen)) << "the room's screen; its corner " << std::hex << seen;
  run.desk.Shot("window_e2e_calls_answered");
  EXPECT_EQ(WindowE2eOwnFailures(run.desk.Err()), 0u) << run.desk.Err();
  run.desk.StopCleanly();
}


// The user calls him from his row (the contacts tab, his department, the
// row's sheet, Call): he refuses the first call, which ends with
// "inviteeReject"; he accepts the second, and both are in its instant room.
TEST(WindowE2eCallsTest, CallingHimFromHisRowHeRefusesThenAccepts) {
  WindowE2eCallsRun run;
  std::string why;
  ASSERT_TRUE(run.Start(R"({"onInvite":["refuse","accept"]})", &why)) << why;
  WindowE2eUser user(run.desk, kCallsWidth, kCallsHeight);
  ASSERT_NO_FATAL_FAILURE(run.LeaveTheRoom(user));
  const uint32_t homeCorner = run.HomeCorner(user);
  // The contacts tab (the middle one of three) lists the departments, each
  // row with the department icon at its left; the last, "Meetings", holds
  // Bob. Rows are found by their looks, not by fixed places.
  constexpr uint32_t kDeptIcon = 0x3290F6, kListBackground = 0xF0F2F6, kCallButton = 0x34C759;
  int meetingsY = 0;
  auto departments = [&](const WindowE2eShot& root) {
    int runs = 0, last = 0;
    for (int y = 44, run = 0; y < kCallsHeight - 50; ++y) {
      if (WindowE2eNear(root.At(17, y), kDeptIcon, 30)) {
        ++run;
        continue;
      }
      if (run >= 6) ++runs, last = y - run / 2;
      run = 0;
    }
    meetingsY = last;
    return runs >= 2;
  };
  user.Click(kCallsWidth / 2, kCallsHeight - 25);
  ASSERT_TRUE(user.LookUntil(departments)) << "the contacts tab";
  // His department: his row first, its presence dot (any colour) at its
  // left, the list's background below the rows.
  int bobY = 0;
  auto bobsRow = [&](const WindowE2eShot& root) {
    for (int y = 44; y < 200; ++y)
      if (WindowE2eNear(root.At(4, y), 0xFFFFFF, 3) && !WindowE2eNear(root.At(24, y), 0xFFFFFF, 40)) {
        bobY = y;
        return WindowE2eNear(root.At(4, y + 43), kListBackground, 3);
      }
    return false;
  };
  // A click that lands while the list reloads (the directory's second
  // load) is lost: the test clicks again.
  if (!CallsE2eClickUntil(user, 100, meetingsY, bobsRow)) {
    run.desk.Shot("window_e2e_calls_no_row");
    FAIL() << "Bob's row";
  }
  // The row's sheet: its Call button, the green circle in its lower half.
  int callX = 0, callY = 0;
  auto callButton = [&](const WindowE2eShot& root) {
    int minX = kCallsWidth, maxX = -1, minY = kCallsHeight, maxY = -1;
    for (int y = kCallsHeight / 2; y < kCallsHeight; y += 2)
      for (int x = 0; x < kCallsWidth; x += 2)
        if (WindowE2eNear(root.At(x, y), kCallButton, 30)) {
          minX = std::min(minX, x), maxX = std::max(maxX, x);
          minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    callX = (minX + maxX) / 2;
    callY = (minY + maxY) / 2;
    return maxX - minX >= 30 && maxY - minY >= 30;
  };
  const std::string declined = "korvana: call: The invitation was declined.\n";
  for (const char* answer : {"refuses", "accepts"}) {
    SCOPED_TRACE(answer);
    const bool accepts = std::string(answer) == "accepts";
    // The row's sheet; its Call button.
    ASSERT_TRUE(CallsE2eClickUntil(user, 100, bobY, callButton)) << "the row's sheet";
    if (!accepts) run.desk.Shot("window_e2e_calls_sheet");
    const size_t before = run.desk.Err().size();
    user.Click(callX, callY);
    size_t at = 0;
    ASSERT_TRUE(run.SaysAfter(before, "korvana: call view: calling Bob\n")) << run.desk.Err().substr(before);
    const std::string said = std::string("korvana: demo participant: ") + answer + " the invitation into room ";
    ASSERT_TRUE(run.SaysAfter(before, said, &at)) << run.desk.Err().substr(before);
    const uint32_t room = static_cast<uint32_t>(std::strtoul(run.desk.Err().c_str() + at + said.size(), nullptr, 10));
    EXPECT_GE(room, shell::window::WindowMeeting::kDemoInstantRoomFirst) << "an instant meeting's room";
    if (!accepts) {
      ASSERT_TRUE(run.SaysAfter(before, declined)) << run.desk.Err().substr(before);
      EXPECT_TRUE(run.SaysAfter(before, "korvana: call view: closed\n")) << run.desk.Err().substr(before);
      EXPECT_TRUE(user.LookUntil(bobsRow)) << "back at his row";
      EXPECT_EQ(run.desk.Err().find("korvana: in the room\n", before), std::string::npos) << "no room entered";
      continue;
    }
    ASSERT_TRUE(run.SaysAfter(before, "korvana: demo participant: entered room " + std::to_string(room) + "\n"))
        << run.desk.Err().substr(before);
    ASSERT_TRUE(run.SaysAfter(before, "korvana: in the room\n")) << run.desk.Err().substr(before);
    EXPECT_TRUE(run.SaysAfter(before, "korvana: participants: Guest (you), Bob\n")) << run.desk.Err().substr(before);
    EXPECT_TRUE(run.SaysAfter(before, "korvana: call view: closed\n")) << run.desk.Err().substr(before);
    EXPECT_EQ(run.desk.Err().find(declined, before), std::string::npos);
    uint32_t seen = 0;
    EXPECT_TRUE(run.RoomShows(user, homeCorner, &seen)) << "the room's screen; its corner " << std::hex << seen;
    run.desk.Shot("window_e2e_calls_accepted");
  }
  EXPECT_EQ(WindowE2eCount(run.desk.Err(), declined), 1u) << run.desk.Err();
  EXPECT_EQ(WindowE2eOwnFailures(run.desk.Err()), 0u) << run.desk.Err();
  run.desk.StopCleanly();
}


// More's rows, 44 high below its picture: the telephone second, the
// invitation third.
constexpr int kCallsMorePhoneRowY = 44 + 180 + 20 + 44 + 22;
constexpr int kInviteRowY = kCallsMorePhoneRowY + 44;

// The room's More page: its background at the bottom, the invite row's
// orange icon.
bool CallsE2eMorePage(const WindowE2eShot& root) {
  constexpr uint32_t kMoreBackground = 0xF0F2F6;
  const uint8_t* icon = root.At(27, kInviteRowY);
  return WindowE2eNear(root.At(4, kCallsHeight - 8), kMoreBackground, 4) && icon[2] > 200 && icon[1] > 120 &&
         icon[1] < 200 && icon[0] < 90;
}

// The place of the entry `prefix` (its text up to "@x,y") in the last
// "korvana: contacts: " line after `from` that names it; false when none
// came in time.
bool CallsE2eContactsSpot(WindowE2eDesk& desk, size_t from, const std::string& screen, const std::string& prefix,
                          int* x, int* y) {
  const std::string head = "korvana: contacts: " + screen;
  return testing_support::WaitUntil(
      [&] {
        const std::string err = desk.Err();
        bool found = false;
        for (size_t at = err.find(head, std::min(from, err.size())); at != std::string::npos;
             at = err.find(head, at + 1)) {
          const size_t end = err.find('\n', at);
          if (end == std::string::npos) break;
          const std::string line = err.substr(at, end - at);
          for (size_t spot = line.find(prefix); spot != std::string::npos; spot = line.find(prefix, spot + 1)) {
            // An entry starts after the screen's "shows " or a ", ".
            if (line.compare(spot - 2, 2, ", ") != 0 && line.compare(spot - 6, 6, "shows ") != 0) continue;
            const size_t mark = line.find('@', spot);
            if (mark != std::string::npos && std::sscanf(line.c_str() + mark + 1, "%d,%d", x, y) == 2) found = true;
            break;
          }
        }
        return found;
      },
      std::chrono::seconds(60 * kSlowdown));
}

// In the demo room the user invites him through More: the contacts in
// their invite mode, his row ticked, Submit. No call view shows; the
// invitation carries the room's code, the demo room's number, and he
// accepts it; the window stays in the room with him.
TEST(WindowE2eCallsTest, MoresInvitationCarriesTheRoomsCodeAndHeAccepts) {
  WindowE2eCallsRun run;
  std::string why;
  ASSERT_TRUE(run.Start(R"({"onInvite":"accept"})", &why)) << why;
  WindowE2eUser user(run.desk, kCallsWidth, kCallsHeight);
  const size_t entered = run.desk.Err().size();

  // More, its invite row.
  const auto morePage = CallsE2eMorePage;
  ASSERT_TRUE(user.OpenRoomScreen(5, morePage)) << "the More page";
  int x = 0, y = 0;
  bool listedDirectory = false;
  for (int attempt = 0; attempt < 3 && !listedDirectory; ++attempt) {
    const size_t from = run.desk.Err().size();
    user.Click(kCallsWidth / 2, kInviteRowY);
    listedDirectory = CallsE2eContactsSpot(run.desk, from, "", "Meetings@", &x, &y);
  }
  ASSERT_TRUE(listedDirectory) << "the directory to choose from: " << run.desk.Err().substr(entered);
  // A click while the directory still settles is lost: the user clicks
  // the department again, at the place the directory last told.
  size_t from = run.desk.Err().size();
  bool department = false;
  for (int attempt = 0; attempt < 3 && !department; ++attempt) {
    int listedX = 0, listedY = y;
    CallsE2eContactsSpot(run.desk, entered, "", "Meetings@", &listedX, &listedY);
    from = run.desk.Err().size();
    user.Click(kCallsWidth / 2, listedY);
    department = testing_support::WaitUntil(
        [&] { return run.desk.Err().find("korvana: contacts: Meetings shows ", from) != std::string::npos; },
        std::chrono::seconds(15 * kSlowdown));
  }
  ASSERT_TRUE(department) << "his department: " << run.desk.Err().substr(entered);
  ASSERT_TRUE(CallsE2eContactsSpot(run.desk, from, "Meetings shows ", "Bob", &x, &y))
      << "his department: " << run.desk.Err().substr(from);
  from = run.desk.Err().size();
  user.Click(kCallsWidth / 2, y);
  ASSERT_TRUE(CallsE2eContactsSpot(run.desk, from, "bar up, chosen 1/100 Bob", "Submit on", &x, &y))
      << "ticked, the bar's Submit: " << run.desk.Err().substr(from);
  run.desk.Shot("window_e2e_calls_more_invite");
  from = run.desk.Err().size();
  user.Click(x, y);
  ASSERT_TRUE(run.SaysAfter(from, "korvana: contacts: invite Bob (9001)\n")) << run.desk.Err().substr(from);
  EXPECT_TRUE(run.SaysAfter(from, "korvana: demo participant: accepts the invitation into room " +
                                        std::to_string(shell::window::WindowMeeting::kDemoRoomId) + "\n"))
      << run.desk.Err().substr(from);
  EXPECT_EQ(run.desk.Err().find("korvana: left the room", entered), std::string::npos) << run.desk.Err().substr(entered);
  const std::string err = run.desk.Err(), withHim = "korvana: participants: Guest (you), Bob\n";
  EXPECT_EQ(err.compare(err.rfind("korvana: participants: "), withHim.size(), withHim), 0)
      << "still with him: " << err.substr(entered);
  // Adding to the room shows no call view.
  EXPECT_EQ(run.desk.Err().find("korvana: call view: ", entered), std::string::npos) << run.desk.Err().substr(entered);
  EXPECT_TRUE(user.LookUntil(morePage)) << "back on the More page";
  run.desk.Shot("window_e2e_calls_more_invited");
  EXPECT_EQ(WindowE2eOwnFailures(run.desk.Err()), 0u) << run.desk.Err();
  run.desk.StopCleanly();
}


// Clicks at (x, y) until the window's title names the screen, a few times
// at most (a click while a page still settles is lost).
bool CallsE2eClickUntilTitled(WindowE2eDesk& desk, WindowE2eUser& user, int x, int y, const std::string& title) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    user.Click(x, y);
    if (WindowE2eTitled(desk, title, std::chrono::seconds(15 * kSlowdown))) return true;
  }
  return false;
}

// The phone contacts' list below the navigation bar: the search bar, the
// copy row (its middle here), then rows 48 high, each with a line under it.
constexpr int kCallsPhoneCopyRowY = 44 + 58 + 24;
constexpr int kCallsPhoneRowsTop = 44 + 106;
constexpr uint32_t kCallsPhoneRowLine = 0xDDDEE1;

// The rows' lines down the list's left edge: the y of each.
std::vector<int> CallsE2ePhoneRowLines(const WindowE2eShot& root) {
  std::vector<int> lines;
  for (int y = kCallsPhoneRowsTop; y < kCallsHeight; ++y)
    if (WindowE2eNear(root.At(4, y), kCallsPhoneRowLine, 3) &&
        (lines.empty() || lines.back() != y - 1))
      lines.push_back(y);
  return lines;
}

// The middle of the contact page's Call button, once the page is at rest:
// the first of two bands of blue captions below the page's header (Call,
// then Save to the phone book), each centred across the window. While the
// page still slides in, the wider Save caption enters the view before Call
// does, so a lone or off-centre band is not taken for the button.
bool CallsE2eCallButton(const WindowE2eShot& root, int* y) {
  constexpr uint32_t kContactBlue = 0x3290F6;
  struct Band {
    int first = -1, last = -1, left = kCallsWidth, right = -1;
  };
  std::vector<Band> bands;
  Band band;
  for (int row = 44 + 150; row < kCallsHeight && bands.size() < 2; ++row) {
    int left = -1, right = -1;
    for (int x = 0; x < kCallsWidth; ++x)
      if (WindowE2eNear(root.At(x, row), kContactBlue, 20)) {
        if (left < 0) left = x;
        right = x;
      }
    if (left >= 0) {
      if (band.first < 0) band.first = row;
      band.last = row;
      band.left = std::min(band.left, left);
      band.right = std::max(band.right, right);
    } else if (band.first >= 0 && row - band.last > 8) {
      bands.push_back(band);
      band = Band();
    }
  }
  if (bands.size() < 2) return false;
  for (const Band& b : bands)
    if (b.last - b.first < 6 || std::abs((b.left + b.right) - kCallsWidth) > 12) return false;
  *y = (bands[0].first + bands[0].last) / 2;
  return true;
}

// In the demo room, More's telephone row opens the phone contacts; the
// copy row asks, and the file layer takes the path of a vCard file of
// three cards (2.1, 3.0 and 4.0), which lands as three rows. A contact so
// stored is dialled through the demo conference's gateway, scripted to
// answer the first call with a refusal on the network's side that reads
// as success (status 810: its tip) and to put the second through, where
// it rings until the user hangs up, and the hang-up goes out.
TEST(WindowE2eCallsTest, AVCardImportsAndAStoredNumberIsDialledThroughTheGatewayAndHungUp) {
  WindowE2eCallsRun run;
  std::string why;
  ASSERT_TRUE(run.Start(R"({"phoneGateway":[{"result":12291},{"result":0}]})", &why)) << why;
  WindowE2eUser user(run.desk, kCallsWidth, kCallsHeight);
  const std::string book = run.desk.h + "contacts.vcf";
  ASSERT_TRUE(testing_support::WriteFile(
      book, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Anna;;;\r\nTEL;TYPE=CELL:+86 138 0000 0011\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Li Ming\r\nN:Li;Ming;;;\r\nTEL;VALUE=uri:tel:13800000012\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89\r\n"
            "TEL:0086-138-0000-0013\r\nEND:VCARD\r\n"));

  // More, its telephone row: the phone contacts, none stored yet.
  ASSERT_TRUE(user.OpenRoomScreen(5, CallsE2eMorePage)) << "the More page";
  ASSERT_TRUE(CallsE2eClickUntilTitled(run.desk, user, kCallsWidth / 2, kCallsMorePhoneRowY, "Phone call meeting"))
      << "the phone contacts: " << run.desk.Err();
  EXPECT_TRUE(user.LookUntil([](const WindowE2eShot& root) {
    return root.White(4, kCallsPhoneCopyRowY) && CallsE2ePhoneRowLines(root).empty();
  })) << "an empty list under the copy row";

  // The copy row asks first; Ok (the right button) opens the file layer.
  bool asked = false;
  for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
    const size_t before = run.desk.Err().size();
    user.Click(kCallsWidth / 2, kCallsPhoneCopyRowY);
    asked = testing_support::WaitUntil(
        [&] {
          return run.desk.Err().find("korvana: alert: Copy contacts from the phone book [Cancel, OK]\n", before) !=
                 std::string::npos;
        },
        std::chrono::seconds(10 * kSlowdown));
  }
  ASSERT_TRUE(asked) << run.desk.Err();
  size_t mark = run.desk.Err().size();
  ASSERT_TRUE(WindowE2eClickAlertButton(user, kCallsWidth, kCallsHeight, 60)) << "the question at rest";
  const std::string layer = "korvana: file layer: Copy contacts from the phone book, file name at ";
  size_t at = 0;
  ASSERT_TRUE(run.SaysAfter(mark, layer, &at)) << run.desk.Err().substr(mark);
  int fieldX = -1, fieldY = -1;
  ASSERT_EQ(std::sscanf(run.desk.Err().c_str() + at + layer.size(), "%d,%d", &fieldX, &fieldY), 2);
  ASSERT_GE(fieldX, 0) << "the file name field shows";
  ASSERT_GE(fieldY, 0);
  run.desk.Shot("window_e2e_calls_file_layer");
  // The path typed into the file name field; Return opens it (a first
  // Return may only close the field's completion list).
  user.Click(fieldX, fieldY);
  user.Xdotool({"type", "--delay", "20", book});
  std::vector<int> lines;
  bool imported = false;
  for (int attempt = 0; attempt < 3 && !imported; ++attempt) {
    user.Xdotool({"key", "Return"});
    imported = user.LookUntil(
        [&](const WindowE2eShot& root) {
          lines = CallsE2ePhoneRowLines(root);
          return lines.size() == 3;
        },
        std::chrono::seconds(15 * kSlowdown));
  }
  ASSERT_TRUE(imported) << "three rows; lines seen: " << lines.size() << "\n" << run.desk.Err().substr(mark);
  EXPECT_EQ(lines[0], kCallsPhoneRowsTop + 47);
  run.desk.Shot("window_e2e_calls_phone_imported");

  // The first row's contact page, its Call button.
  int callY = 0;
  ASSERT_TRUE(CallsE2eClickUntil(user, kCallsWidth / 2, kCallsPhoneRowsTop + 24,
                                 [&](const WindowE2eShot& root) { return CallsE2eCallButton(root, &callY); }))
      << "the contact's page";
  run.desk.Shot("window_e2e_calls_phone_contact");

  // Call: the call goes out to the gateway (a click while the page still
  // settles, or under a tip, is clicked again).
  auto dial = [&] {
    mark = run.desk.Err().size();
    for (int attempt = 0; attempt < 3; ++attempt) {
      user.Click(kCallsWidth / 2, callY);
      if (testing_support::WaitUntil(
              [&] { return run.desk.Err().find("korvana: phone: calls 1 number\n", mark) != std::string::npos; },
              std::chrono::seconds(10 * kSlowdown)))
        return true;
    }
    return false;
  };
  // The first call: the gateway's answer (status 810) closes the calling
  // screen with its tip; nothing is hung up.
  ASSERT_TRUE(dial()) << run.desk.Err().substr(mark);
  ASSERT_TRUE(run.SaysAfter(mark, "korvana: phone: tip Call connected\n")) << run.desk.Err().substr(mark);
  EXPECT_TRUE(run.SaysAfter(mark, "korvana: tip: Call connected\n")) << run.desk.Err().substr(mark);
  EXPECT_EQ(run.desk.Err().find("korvana: phone: hangs up ", mark), std::string::npos);
  // Back on the contact's page.
  ASSERT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return CallsE2eCallButton(root, &callY); }));

  // The second call rings on the calling screen until the user hangs up
  // (its button, 60 across, above its caption at the bottom).
  ASSERT_TRUE(dial()) << run.desk.Err().substr(mark);
  ASSERT_TRUE(user.LookUntil([](const WindowE2eShot& root) {
    return WindowE2eNear(root.At(4, 4), kCallsViewBackground, 6) &&
           WindowE2eNear(root.At(kCallsWidth - 4, kCallsHeight - 4), kCallsViewBackground, 6);
  })) << "the calling screen";
  run.desk.Shot("window_e2e_calls_phone_calling");
  EXPECT_EQ(run.desk.Err().find("korvana: phone: tip ", mark), std::string::npos) << "still ringing";
  user.Click(kCallsWidth / 2, kCallsHeight - 42 - 18 - 10 - 30);
  ASSERT_TRUE(run.SaysAfter(mark, "korvana: phone: hangs up 1 number\n")) << run.desk.Err().substr(mark);
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return CallsE2eCallButton(root, &callY); }))
      << "back on the contact's page";
  run.desk.Shot("window_e2e_calls_phone_hung_up");
  EXPECT_EQ(WindowE2eCount(run.desk.Err(), "korvana: phone: calls 1 number\n"), 2u);
  EXPECT_EQ(WindowE2eCount(run.desk.Err(), "korvana: phone: hangs up "), 1u);
  EXPECT_EQ(WindowE2eOwnFailures(run.desk.Err()), 0u) << run.desk.Err();
  run.desk.StopCleanly();
}

// In the demo room with do-not-disturb on (as at every start) he does not
// call; switched off (More, Settings, Call settings, its switch) he calls
// into an instant meeting: the in-room alert shows and the desktop is
// notified, no call view; answering leaves the demo room and joins his,
// where he is. On a public platform the join goes at once; on a private
// server the room list signs in again after the leave, and the join waits
// for that sign-in.
void CallsE2eAnswerInARoom(bool privateServer) {
  WindowE2eCallsRun run;
  std::string why;
  ASSERT_TRUE(run.Start(privateServer ? R"({"call":{"afterMs":300,"inRoom":true},"server":"private"})"
                                      : R"({"call":{"afterMs":300,"inRoom":true}})",
                        &why))
      << why;
  WindowE2eUser user(run.desk, kCallsWidth, kCallsHeight);
  const size_t entered = run.desk.Err().size();
  const std::string hisCall = "korvana: demo participant: calls the user into room ";

  // More, Settings (its last row), Call settings (the list's second row).
  ASSERT_TRUE(user.OpenRoomScreen(5, CallsE2eMorePage)) << "the More page";
  ASSERT_TRUE(CallsE2eClickUntilTitled(run.desk, user, kCallsWidth / 2, 398, "Settings"))
      << run.desk.Err().substr(entered);
  ASSERT_TRUE(CallsE2eClickUntilTitled(run.desk, user, kCallsWidth / 2, 64 + 48 + 24, "Call settings"))
      << run.desk.Err().substr(entered);
  const std::string kind = privateServer ? "_private" : "";
  run.desk.Shot("window_e2e_calls_dnd_on" + kind);
  // Do-not-disturb is on at every start: he has not called.
  EXPECT_EQ(run.desk.Err().find(hisCall, entered), std::string::npos) << run.desk.Err().substr(entered);

  // Its switch (51 x 31, 10 from the right of the first row) off: he calls.
  size_t mark = run.desk.Err().size();
  user.Click(kCallsWidth - 10 - 25, 64 + 24);
  size_t at = 0;
  ASSERT_TRUE(run.SaysAfter(mark, hisCall, &at)) << run.desk.Err().substr(mark);
  const uint32_t room = static_cast<uint32_t>(std::strtoul(run.desk.Err().c_str() + at + hisCall.size(), nullptr, 10));
  EXPECT_GE(room, shell::window::WindowMeeting::kDemoInstantRoomFirst) << "an instant meeting's room";
  ASSERT_TRUE(run.SaysAfter(mark, "korvana: alert: Invitation / Bob invites you to join the meeting [Answer, Decline]\n"))
      << run.desk.Err().substr(mark);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return CallsE2eNotifications(run.record).size() == 1; },
                                         std::chrono::seconds(60 * kSlowdown)))
      << "the desktop's notification";
  // No call view in a room: the alert asks.
  EXPECT_EQ(run.desk.Err().find("korvana: call view: ", entered), std::string::npos) << run.desk.Err().substr(entered);
  run.desk.Shot("window_e2e_calls_inroom_alert" + kind);

  // Answer (the alert's left button).
  mark = run.desk.Err().size();
  ASSERT_TRUE(WindowE2eClickAlertButton(user, kCallsWidth, kCallsHeight, -60)) << "the alert at rest";
  ASSERT_TRUE(run.SaysAfter(mark, "korvana: demo participant: the user accepted his call\n"))
      << run.desk.Err().substr(mark);
  size_t left = 0, inRoom = 0;
  ASSERT_TRUE(run.SaysAfter(mark, "korvana: left the room\n", &left)) << run.desk.Err().substr(mark);
  // On a private server the leave starts the room list's new sign-in, and
  // the join goes only once it succeeded: his room is entered after it.
  const std::string again = "korvana: room list: signs in again\n";
  const std::string signedIn = "korvana: room list: signed in again\n";
  size_t joinAfter = left;
  if (privateServer) {
    size_t at = 0;
    ASSERT_TRUE(run.SaysAfter(mark, again, &at)) << run.desk.Err().substr(mark);
    ASSERT_TRUE(run.SaysAfter(at, signedIn, &at)) << run.desk.Err().substr(mark);
    joinAfter = std::max(left, at);
  }
  ASSERT_TRUE(run.SaysAfter(joinAfter, "korvana: in the room\n", &inRoom)) << run.desk.Err().substr(mark);
  EXPECT_EQ(WindowE2eCount(run.desk.Err().substr(mark), again), privateServer ? 1u : 0u)
      << run.desk.Err().substr(mark);
  EXPECT_EQ(WindowE2eCount(run.desk.Err().substr(mark), signedIn), privateServer ? 1u : 0u)
      << run.desk.Err().substr(mark);
  EXPECT_TRUE(run.SaysAfter(mark, "korvana: demo participant: entered room " + std::to_string(room) + "\n"))
      << run.desk.Err().substr(mark);
  EXPECT_TRUE(run.SaysAfter(inRoom, "korvana: participants: Guest (you), Bob\n")) << run.desk.Err().substr(mark);
  // The room's screen, not the list under its busy view.
  uint32_t seen = 0;
  EXPECT_TRUE(run.RoomShows(user, 0, &seen)) << "the room's screen; its corner " << std::hex << seen;
  // The picture once the room's screen has slid in over the list: its left
  // edge shows the video, not the list's light rows.
  EXPECT_TRUE(user.LookUntil([](const WindowE2eShot& root) {
    const uint8_t* edge = root.At(2, 100);
    return !(edge[0] > 0xd0 && edge[1] > 0xd0 && edge[2] > 0xd0);
  })) << "the room's screen at rest";
  run.desk.Shot("window_e2e_calls_inroom_answered" + kind);
  EXPECT_EQ(WindowE2eCount(run.desk.Err().substr(mark), "korvana: in the room\n"), 1u)
      << "one room entered after the answer: " << run.desk.Err().substr(mark);
  EXPECT_EQ(WindowE2eOwnFailures(run.desk.Err()), 0u) << run.desk.Err();
  run.desk.StopCleanly();
}

TEST(WindowE2eCallsTest, DoNotDisturbOffHisCallShowsTheInRoomAlertAndAnsweringJoinsHisRoom) {
  CallsE2eAnswerInARoom(false);
}

TEST(WindowE2eCallsTest, OnAPrivateServerAnsweringInARoomSignsInAgainBeforeJoiningHisRoom) {
  CallsE2eAnswerInARoom(true);
}

}  // namespace
