// The settings of the built program korvana as a user reaches them: in the
// demo room, More, Settings, "My device" finds, connects, renames and
// disconnects the scripted pen, Bluetooth going off returns to the list and
// the room says so, and "Never" as video reception stops the participant's
// tile until "Wi-Fi and mobile data" brings it back; from the sign-in
// screen's settings a problem report reaches pure-ftpd (started here, as
// root) at the address given with --report-server, unchanged, and the
// package goes; with the server stopped the send fails, and "Retry" once
// it is back sends it.
#include <ctime>
#include <filesystem>

#include "pureftpd/pureftpd.h"
#include "window_e2e_support.h"

namespace {

constexpr int kSettingsE2eWidth = 375, kSettingsE2eHeight = 667;

// Waits for the window's line `text` written after `from` bytes of its
// standard error; the place after it (npos when it never came).
size_t SettingsE2eSaysAfter(WindowE2eDesk& desk, const std::string& text, size_t from,
                            std::chrono::seconds bound = std::chrono::seconds(60 * kSlowdown)) {
  size_t at = std::string::npos;
  testing_support::WaitUntil(
      [&] {
        at = desk.Err().find(text, from);
        return at != std::string::npos;
      },
      bound);
  return at == std::string::npos ? at : at + text.size();
}

// The window's title names the screen the user sees.
bool SettingsE2eTitled(WindowE2eDesk& desk, const std::string& title) {
  return testing_support::WaitUntil(
      [&] { return desk.Run({"/usr/bin/xdotool", "search", "--name", "^Korvana - " + title + "$"}, "search") == 0; },
      std::chrono::seconds(30 * kSlowdown));
}

// Some pixel near the colour in the rectangle.
bool SettingsE2eHasColour(const WindowE2eShot& root, uint32_t rgb, int left, int top, int right, int bottom,
                          int tolerance = 24) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (WindowE2eNear(root.At(x, y), rgb, tolerance)) return true;
  return false;
}

// The user defaults of a documents folder that saw this version's guide,
// with the video reception given.
void SettingsE2eDefaults(WindowE2eDesk& desk, int reception) {
  std::ofstream(desk.env["KORVANA_HOME"] + "/userdefaults.json")
      << "{\"CFBundleVersion\":\"" KORVANA_VERSION_TEXT "\",\"kPrivacyStatement\":true,\"configNetWorkSwith\":"
      << reception << "}";
}

// From the room, the More page's settings (the More page's last row).
void SettingsE2eOpenRoomSettings(WindowE2eDesk& desk, WindowE2eUser& user) {
  const uint32_t moreBackground = 0xF0F2F6;
  auto morePage = [&](const WindowE2eShot& root) {
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{4, kSettingsE2eHeight - 8}, {kSettingsE2eWidth - 4, kSettingsE2eHeight - 40}})
      if (!WindowE2eNear(root.At(x, y), moreBackground, 4)) return false;
    return true;
  };
  ASSERT_TRUE(user.OpenRoomScreen(5, morePage)) << "the More page shows";
  ASSERT_TRUE(SettingsE2eTitled(desk, "More"));
  const size_t before = desk.Err().size();
  user.Click(kSettingsE2eWidth / 2, 398);
  ASSERT_NE(SettingsE2eSaysAfter(desk, "korvana: settings: event end_setting_load\n", before), std::string::npos)
      << desk.Err().substr(before);
  ASSERT_TRUE(SettingsE2eTitled(desk, "Settings"));
}

// The meeting's list: video reception, call settings, my device, about
// (and feedback on the public service), 48 high from 64 down.
constexpr int kSettingsE2eRowTop = 64, kSettingsE2eRowHeight = 48;
int SettingsE2eRowMiddle(int row) { return kSettingsE2eRowTop + kSettingsE2eRowHeight * row + kSettingsE2eRowHeight / 2; }

// The room's screen is in view: the strip's background left of its first
// tile, at the window's bottom.
bool SettingsE2eRoomShows(const WindowE2eShot& root) {
  for (int y = 600; y < 640; ++y)
    if (!WindowE2eNear(root.At(2, y), 0x3D5174)) return false;
  return true;
}

// The participant's tile shows his pattern (the demo's Bob, seed 5).
bool SettingsE2eTileShowsBob(const WindowE2eShot& root, const WindowE2eRect& tile) {
  return WindowE2eTileRows(5, root, tile, tile.height / 4, tile.height - 3).pass;
}

TEST(WindowE2eSettingsPenTest, MyDeviceFindsConnectsRenamesAndDisconnectsThePenAndReceptionStopsTheTile) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  SettingsE2eDefaults(desk, 1);
  // One pen, charging; the adapter goes off 1.5 s after the pen was
  // disconnected.
  ASSERT_TRUE(testing_support::WriteFile(desk.h + "pens.json", R"({"pens":[{"identifier":"p1",)"
                                                                 R"("mac":"C8:47:8C:10:00:01","name":"SmartPen_A",)"
                                                                 R"("battery":254}],)"
                                                                 R"("events":[{"after":"disconnect","afterMs":1500,)"
                                                                 R"("power":"off"}]})"));
  desk.env["KORVANA_PEN_SCRIPT"] = desk.h + "pens.json";
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: the simulated pen kit holds 1 pens, Bluetooth on\n")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: camera shows: user 9001, camera 0 in ")) << desk.Err();
  WindowE2eRect tile;
  ASSERT_TRUE(WindowE2eShownAt(desk.Err(), "user 9001, camera 0", &tile)) << desk.Err();
  WindowE2eUser user(desk, kSettingsE2eWidth, kSettingsE2eHeight);
  EXPECT_TRUE(user.LookUntil(
      [&](const WindowE2eShot& root) { return SettingsE2eRoomShows(root) && SettingsE2eTileShowsBob(root, tile); }))
      << "Bob's tile at first";

  ASSERT_NO_FATAL_FAILURE(SettingsE2eOpenRoomSettings(desk, user));
  desk.Shot("window_e2e_settings_meeting");

  // My device: the search finds the pen and lists it.
  const size_t opened = desk.Err().size();
  user.Click(kSettingsE2eWidth / 2, SettingsE2eRowMiddle(2));
  // The screen searches as it loads; the list tells its opening after the push.
  ASSERT_NE(SettingsE2eSaysAfter(desk, "korvana: settings: event end_setting_mydevice\n", opened), std::string::npos)
      << desk.Err().substr(opened);
  size_t at = SettingsE2eSaysAfter(desk, "korvana: pen kit: scan\n", opened);
  ASSERT_NE(at, std::string::npos) << desk.Err().substr(opened);
  at = SettingsE2eSaysAfter(desk, "korvana: pen kit: found p1\n", at);
  ASSERT_NE(at, std::string::npos) << desk.Err().substr(opened);
  EXPECT_TRUE(SettingsE2eTitled(desk, "My device"));
  // The row: the blue Bluetooth mark at its left, 70 high under the
  // 40-high header.
  constexpr int kPenRowMiddle = 44 + 40 + 35;
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    return SettingsE2eHasColour(root, 0x3290F6, 15, kPenRowMiddle - 10, 40, kPenRowMiddle + 10) &&
           root.White(kSettingsE2eWidth / 2, kPenRowMiddle + 30);
  })) << "the pen's row";
  desk.Shot("window_e2e_settings_pen_found");

  // A tap connects it: the row says "Connected" in blue at its right.
  user.Click(kSettingsE2eWidth / 2, kPenRowMiddle);
  at = SettingsE2eSaysAfter(desk, "korvana: pen kit: connected p1\n", at);
  ASSERT_NE(at, std::string::npos) << desk.Err();
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    return SettingsE2eHasColour(root, 0x3290F6, kSettingsE2eWidth - 110, kPenRowMiddle - 12, kSettingsE2eWidth - 15,
                                kPenRowMiddle + 12);
  })) << "Connected";
  desk.Shot("window_e2e_settings_pen_connected");

  // The connected pen's row opens its information: the red Disconnect.
  auto disconnectShows = [&](const WindowE2eShot& root) {
    return SettingsE2eHasColour(root, 0xFC3D39, kSettingsE2eWidth / 2 - 50, 340, kSettingsE2eWidth / 2 + 50, 376);
  };
  user.Click(kSettingsE2eWidth / 2, kPenRowMiddle);
  ASSERT_TRUE(user.LookUntil(disconnectShows)) << "the pen's information";
  desk.Shot("window_e2e_settings_pen_info");

  // Its name row: the rename screen; a new name saved goes into the pen.
  user.Click(kSettingsE2eWidth / 2, 44 + 40 + 20);
  ASSERT_TRUE(SettingsE2eTitled(desk, "Rename the pen"));
  user.Click(kSettingsE2eWidth / 2, 44 + 40 + 23);
  user.Xdotool({"key", "ctrl+a", "BackSpace"});
  user.Xdotool({"type", "--delay", "60", "Desk_Pen_2"});
  desk.Shot("window_e2e_settings_pen_rename");
  user.Click(kSettingsE2eWidth - 32, 22);
  at = SettingsE2eSaysAfter(desk, "korvana: pen kit: renamed p1 to Desk_Pen_2\n", at);
  ASSERT_NE(at, std::string::npos) << desk.Err();
  // Back on the information, Disconnect drops the link and leaves it.
  ASSERT_TRUE(user.LookUntil(disconnectShows)) << "the information again";
  user.Click(kSettingsE2eWidth / 2, 358);
  at = SettingsE2eSaysAfter(desk, "korvana: pen kit: disconnected p1\n", at);
  ASSERT_NE(at, std::string::npos) << desk.Err();

  // Bluetooth goes off: back to the settings list, and the room says so.
  at = SettingsE2eSaysAfter(desk, "korvana: pen kit: power off\n", at);
  ASSERT_NE(at, std::string::npos) << desk.Err();
  EXPECT_NE(SettingsE2eSaysAfter(desk, "korvana: tip: Bluetooth was switched off\n", at), std::string::npos)
      << desk.Err().substr(at);
  EXPECT_TRUE(SettingsE2eTitled(desk, "Settings"));
  desk.Shot("window_e2e_settings_pen_power_off");

  // Video reception "Never": the room says video is off; back in the room
  // Bob's tile shows no pictures.
  auto chooseReception = [&](int row, const char* event) {
    const size_t before = desk.Err().size();
    user.Click(kSettingsE2eWidth / 2, SettingsE2eRowMiddle(0));
    ASSERT_TRUE(SettingsE2eTitled(desk, "Receive video"));
    user.Click(kSettingsE2eWidth / 2, SettingsE2eRowMiddle(row));
    ASSERT_NE(SettingsE2eSaysAfter(desk, std::string("korvana: settings: event ") + event + "\n", before),
              std::string::npos)
        << desk.Err().substr(before);
    // Back to the list (the navigation bar's back arrow).
    user.Click(11, 22);
    ASSERT_TRUE(SettingsE2eTitled(desk, "Settings"));
  };
  ASSERT_NO_FATAL_FAILURE(chooseReception(2, "end_setting_receive_no"));
  user.Xdotool({"key", "Escape"});
  ASSERT_TRUE(SettingsE2eTitled(desk, "More"));
  user.Xdotool({"key", "Escape"});
  EXPECT_TRUE(user.LookUntil(
      [&](const WindowE2eShot& root) { return SettingsE2eRoomShows(root) && !SettingsE2eTileShowsBob(root, tile); }))
      << "Bob's tile stops";
  desk.Shot("window_e2e_settings_never_room");
  // The camera button says why no video comes: reception is switched off.
  const std::string neverHint = "korvana: alert: Receiving video is switched off in the network settings. [OK]\n";
  at = desk.Err().size();
  size_t alertAt = std::string::npos;
  for (int attempt = 0; attempt < 3 && alertAt == std::string::npos; ++attempt) {
    // A click that lands as the bars hide by themselves is lost.
    EXPECT_TRUE(user.WithBars(kSettingsE2eWidth / 2, 200, [&](const WindowE2eShot& root) {
      user.ClickToolButton(1, 6, user.BarTop(root));
      return true;
    }));
    alertAt = SettingsE2eSaysAfter(desk, neverHint, at, std::chrono::seconds(10 * kSlowdown));
  }
  ASSERT_NE(alertAt, std::string::npos) << desk.Err().substr(at);
  desk.Shot("window_e2e_settings_never_alert");
  // Its OK (Esc) closes it; the room's More button works again below.
  user.Xdotool({"key", "Escape"});

  // "Wi-Fi and mobile data" brings his pictures back.
  ASSERT_NO_FATAL_FAILURE(SettingsE2eOpenRoomSettings(desk, user));
  ASSERT_NO_FATAL_FAILURE(chooseReception(1, "end_setting_receive_wifimob"));
  user.Xdotool({"key", "Escape"});
  ASSERT_TRUE(SettingsE2eTitled(desk, "More"));
  user.Xdotool({"key", "Escape"});
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return SettingsE2eTileShowsBob(root, tile); }))
      << "Bob's tile again";
  desk.Shot("window_e2e_settings_reception_back");
  desk.StopCleanly();
  EXPECT_EQ(WindowE2eOwnFailures(desk.Err()), 0u) << desk.Err();
}

// The zip archives lying in the documents folder, and whether its package
// folder is there.
std::vector<std::string> SettingsE2eArchives(const std::string& documents) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(documents, ec))
    if (entry.path().extension() == ".zip") names.push_back(entry.path().filename().string());
  return names;
}

// A file's bytes, empty when unreadable.
std::string SettingsE2eBytes(const std::string& path) { return testing_support::ReadFile(path); }

TEST(WindowE2eSettingsFeedbackTest, AReportFromTheSignInSettingsReachesTheReportServerAndRetryAfterAFailure) {
  // The report server, slow enough that the archive can be looked at while
  // it goes, back at its address after a stop.
  testing_support::PureFtpdOptions ftpOptions;
  ftpOptions.uploadKBps = 200;
  testing_support::PureFtpd ftp(ftpOptions);
  ftp.KeepPortOnRestart();
  ASSERT_TRUE(ftp.StartAndGreet());
  // A conference server that refuses the password: the window stays on the
  // sign-in screen.
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  servers::conference::ConfServer server(&factory);
  ASSERT_TRUE(server.Start());
  server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.SetUpdateAnswer(servers::conference::UpdateAnswer::Failure());
  const std::string link = WindowE2eServerHostPort(server.AddrLink());

  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  const std::string documents = desk.env["KORVANA_HOME"];
  ASSERT_TRUE(testing_support::WriteFile(desk.h + "report-pw", ftpOptions.password + "\n"));
  // A log of today the package takes, of bytes that do not compress: the
  // archive is large enough to take a while at the server's rate.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  std::filesystem::create_directories(documents + "/log/" + today);
  std::string noise(600000, '\0');
  uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  ASSERT_TRUE(testing_support::WriteFile(documents + "/log/" + today + "/planted.log", noise));

  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "ana", "--password", "not-pw-a",
               "--report-server", ftp.HostPort(), "--report-password-file", desk.h + "report-pw"});
  ASSERT_TRUE(desk.Says("korvana: sign-in failed: 669 ")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: alert: ")) << desk.Err();
  WindowE2eUser user(desk, kSettingsE2eWidth, kSettingsE2eHeight);
  // The message's OK, at the bottom of its box: clicked until the box and
  // the mask that dims the white screen around it have gone.
  int looks = 0;
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    const uint8_t* corner = root.At(4, kSettingsE2eHeight - 60);
    if (corner[0] > 250 && corner[1] > 250 && corner[2] > 250) return true;
    const int bottom = WindowE2eAlertBottom(root, kSettingsE2eWidth / 2, kSettingsE2eHeight);
    if (bottom < 0) return false;
    if (looks++ % 4 == 0) user.Click(kSettingsE2eWidth / 2, bottom - 20);
    return false;
  })) << "the message closes";
  desk.Shot("window_e2e_settings_signin_refused");
  ASSERT_TRUE(SettingsE2eTitled(desk, "Sign in"));

  // The sign-in screen's settings: private server, reception, about; the
  // server given on the command line is a private one, which hides
  // feedback.
  size_t at = desk.Err().size();
  // A click on the gear while the message's mask fades is lost: clicked
  // again until the settings show.
  for (int attempt = 0; attempt < 3; ++attempt) {
    user.Click(kSettingsE2eWidth - 21, 21);
    if (SettingsE2eSaysAfter(desk, "korvana: settings: event before_login_setting_load\n", at,
                             std::chrono::seconds(20 * kSlowdown)) != std::string::npos)
      break;
  }
  at = SettingsE2eSaysAfter(desk, "korvana: settings: event before_login_setting_load\n", at);
  ASSERT_NE(at, std::string::npos) << desk.Err();
  ASSERT_TRUE(SettingsE2eTitled(desk, "Settings"));
  const uint32_t listGrey = 0xF0F2F6;
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    return root.White(4, SettingsE2eRowMiddle(2)) && WindowE2eNear(root.At(4, SettingsE2eRowMiddle(3)), listGrey, 4);
  })) << "no feedback row";
  desk.Shot("window_e2e_settings_signin_private");
  // The private server switched off on its screen: the feedback row comes.
  user.Click(kSettingsE2eWidth / 2, SettingsE2eRowMiddle(0));
  ASSERT_TRUE(SettingsE2eTitled(desk, "Server"));
  // The switch, green while on, clicked once the screen has slid in.
  int switchLooks = 0;
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    const uint8_t* p = root.At(kSettingsE2eWidth - 55, 85);
    const bool green = p[1] > 180 && p[2] < 140 && p[0] < 140;
    if (!green) return switchLooks > 0;
    if (switchLooks++ % 4 == 0) user.Click(kSettingsE2eWidth - 41, 85);
    return false;
  })) << "the private server switched off";
  desk.Shot("window_e2e_settings_private_off");
  user.Click(11, 22);
  ASSERT_TRUE(SettingsE2eTitled(desk, "Settings"));
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return root.White(4, SettingsE2eRowMiddle(3)); }))
      << "the feedback row";
  desk.Shot("window_e2e_settings_signin");

  // Writes a report and sends it; the name of the archive that went.
  int sends = 0;
  auto sendReport = [&](const std::string& report, size_t* from) {
    user.Click(kSettingsE2eWidth / 2, SettingsE2eRowMiddle(3));
    EXPECT_TRUE(SettingsE2eTitled(desk, "Feedback"));
    user.Click(kSettingsE2eWidth / 2, 120);
    user.Xdotool({"type", "--delay", "40", report});
    desk.Shot("window_e2e_settings_feedback_written_" + std::to_string(++sends));
    user.Click(kSettingsE2eWidth - 38, 22);
    *from = SettingsE2eSaysAfter(desk, "korvana: feedback: event before_login_feedback_send\n", *from);
    EXPECT_NE(*from, std::string::npos) << desk.Err();
  };
  // The archive the window says it uploads.
  auto uploading = [&](size_t* from) {
    const std::string head = "korvana: feedback: uploading ";
    *from = SettingsE2eSaysAfter(desk, head, *from);
    if (*from == std::string::npos) return std::string();
    std::string name;
    testing_support::WaitUntil(
        [&] {
          const std::string err = desk.Err();
          const size_t end = err.find('\n', *from);
          if (end == std::string::npos) return false;
          name = err.substr(*from, end - *from);
          return true;
        },
        std::chrono::seconds(10));
    return name;
  };
  const std::regex archiveName(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\{\d{8}\}\.zip)");

  ASSERT_NO_FATAL_FAILURE(sendReport("The shared screen stays black", &at));
  const std::string first = uploading(&at);
  ASSERT_TRUE(std::regex_match(first, archiveName)) << first << "\n" << desk.Err();
  // The archive as the window made it, while it goes.
  const std::string made = SettingsE2eBytes(documents + "/" + first);
  ASSERT_GT(made.size(), noise.size() / 2) << "the package holds the planted log";
  desk.Shot("window_e2e_settings_feedback_uploading");
  for (const char* line : {"korvana: feedback: the bar is full\n", "korvana: feedback: upload sent\n",
                           "korvana: alert: Thank you. Your report and the logs were sent. [OK]\n"}) {
    at = SettingsE2eSaysAfter(desk, line, at);
    ASSERT_NE(at, std::string::npos) << line << " in " << desk.Err();
  }
  desk.Shot("window_e2e_settings_feedback_sent");
  // On the server in ios/manual/<day>/ under its own name, byte for byte.
  const std::string day = first.substr(0, 10);
  EXPECT_EQ(SettingsE2eBytes(ftp.root() + "/ios/manual/" + day + "/" + first), made);
  // The archive and the package folder are gone.
  EXPECT_TRUE(SettingsE2eArchives(documents).empty());
  EXPECT_FALSE(testing_support::PathExists(documents + "/logDoc"));
  // OK leaves the feedback screen for the settings.
  user.Xdotool({"key", "Escape"});
  ASSERT_TRUE(SettingsE2eTitled(desk, "Settings"));

  // The server stopped: the send fails and offers a retry; the package stays.
  ftp.Stop();
  ASSERT_NO_FATAL_FAILURE(sendReport("Calls drop after a minute", &at));
  for (const char* line : {"korvana: feedback: upload failed\n",
                           "korvana: alert: The report could not be sent. [Cancel, Retry]\n"}) {
    at = SettingsE2eSaysAfter(desk, line, at);
    ASSERT_NE(at, std::string::npos) << line << " in " << desk.Err();
  }
  desk.Shot("window_e2e_settings_feedback_failed");
  EXPECT_EQ(SettingsE2eArchives(documents).size(), 1u);
  EXPECT_TRUE(testing_support::PathExists(documents + "/logDoc/Report.xml"));

  // Back at its address: Retry (the alert's right button) sends a new archive.
  ASSERT_TRUE(ftp.StartAndGreet());
  int bottom = -1;
  ASSERT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    bottom = WindowE2eAlertBottom(root, kSettingsE2eWidth / 2 + 60, kSettingsE2eHeight);
    return bottom > kSettingsE2eHeight / 3;
  }));
  user.Click(kSettingsE2eWidth / 2 + 60, bottom - 20);
  const std::string second = uploading(&at);
  ASSERT_TRUE(std::regex_match(second, archiveName)) << second << "\n" << desk.Err();
  EXPECT_NE(second, first);
  const std::string madeAgain = SettingsE2eBytes(documents + "/" + second);
  for (const char* line : {"korvana: feedback: upload sent\n", "korvana: alert: Thank you. Your report and the logs were sent. [OK]\n"}) {
    at = SettingsE2eSaysAfter(desk, line, at);
    ASSERT_NE(at, std::string::npos) << line << " in " << desk.Err();
  }
  EXPECT_EQ(SettingsE2eBytes(ftp.root() + "/ios/manual/" + second.substr(0, 10) + "/" + second), madeAgain);
  // Both archives, the failed one too, and the package are gone.
  EXPECT_TRUE(SettingsE2eArchives(documents).empty());
  EXPECT_FALSE(testing_support::PathExists(documents + "/logDoc"));
  desk.Shot("window_e2e_settings_feedback_retried");
  user.Xdotool({"key", "Escape"});
  EXPECT_TRUE(SettingsE2eTitled(desk, "Settings"));
  desk.StopCleanly();
  EXPECT_EQ(desk.Err().find(ftpOptions.password), std::string::npos) << "the report password never shows";
  server.Stop();
}

}  // namespace
