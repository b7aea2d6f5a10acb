// The built program korvana end to end: without a display it runs the text
// client; under a private X server it opens its window, links opened by the
// desktop (gio open with korvana.desktop installed in private XDG folders)
// reach that window through a second korvana, an account given on the
// command line signs in and enters its room, and SIGTERM ends it with 0.
#include "window_e2e_support.h"

namespace {

TEST(WindowE2eTest, WithoutADisplayTheTextClientRuns) {
  testing_support::TempHome home;
  const std::vector<std::pair<std::string, std::string>> displays = {
      {"", "DISPLAY is not set"},
      {":4242", "cannot connect to the X display :4242"},
  };
  for (const auto& [display, why] : displays) {
    Env env = WindowE2eBaseEnv(home.path());
    if (!display.empty()) env["DISPLAY"] = display;
    // The window's own option is dropped; the text client refuses the link,
    // which shows that it is the one running.
    WindowE2eChild child({KORVANA_WINDOW_EXE, "--window", "500x600", "korvana://roomID(1)"}, env, home.path() + "out",
                         home.path() + "err");
    EXPECT_EQ(child.Wait(), 2);
    std::string err = testing_support::ReadFile(home.path() + "err");
    std::string first = err.substr(0, err.find('\n'));
    EXPECT_EQ(first, "korvana: no display (" + why + "); running the text client") << err;
    EXPECT_NE(err.find("\nkorvana: unknown argument: korvana://roomID(1) (see --help)\n"), std::string::npos)
        << "the text client's own complaint: " << err;
    EXPECT_EQ(err.find("qt."), std::string::npos) << err;
    EXPECT_EQ(err.find("Aborted"), std::string::npos) << err;
  }
}

// The report server's options: a server without the report account's
// password, a password file that cannot be read and a bad address each end
// the program at once with one line, before any window (the password never
// in it).
TEST(WindowE2eTest, TheReportServerNeedsItsPasswordAndAUsableAddress) {
  testing_support::TempHome home;
  const std::string file = home.path() + "report-pw";
  ASSERT_TRUE(testing_support::WriteFile(file, "wovunterbix-test\n"));
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--report-server", "127.0.0.1:2121"}, "korvana: the report server needs the report account's password"},
      {{"--report-server", "127.0.0.1:2121", "--report-password-file", file + ".missing"},
       "korvana: cannot read the report password file"},
      {{"--report-server", "ftp://127.0.0.1"}, "korvana: bad report server"},
      {{"--report-password-file", file}, "korvana: --report-password-file goes with --report-server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    Env env = WindowE2eBaseEnv(home.path());
    std::vector<std::string> args = {KORVANA_WINDOW_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    WindowE2eChild child(args, env, home.path() + "out", home.path() + "err");
    EXPECT_EQ(child.Wait(), 2);
    const std::string err = testing_support::ReadFile(home.path() + "err");
    EXPECT_EQ(err.rfind(c.said, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("wovunterbix-test"), std::string::npos) << err;
  }
}

// `korvana log` (what the README and `scripts/run log` offer) reads the logs
// as the text client's reader does, display or not.
TEST(WindowE2eTest, KorvanaLogReadsTheLogFiles) {
  testing_support::TempHome home;
  const std::string logs = home.path() + "korvana/log/";
  ASSERT_EQ(0, mkdir((home.path() + "korvana").c_str(), 0700));
  ASSERT_EQ(0, mkdir(logs.c_str(), 0700));
  const std::string plain = "an engine line\r\n";
  std::string scrambled(plain.size(), '\0');
  Korvana::ScrambleLogBytes(plain.data(), scrambled.data(), plain.size());
  ASSERT_TRUE(testing_support::WriteFile(logs + "engine.log", scrambled));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // a piece of the output
    std::string err;  // a piece of the error output ("" when it must be empty)
  };
  const std::vector<Case> cases = {
      {{"log"}, 0, "an engine line\n", ""},
      {{"log", logs + "engine.log"}, 0, "an engine line\n", ""},
      {{"log", "a", "b"}, 2, "", "log takes one file or folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::vector<std::string> argv{KORVANA_WINDOW_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string out = home.path() + "out" + std::to_string(n);
    const std::string err = home.path() + "err" + std::to_string(n++);
    WindowE2eChild child(argv, WindowE2eBaseEnv(home.path()), out, err);
    EXPECT_EQ(child.Wait(), c.code);
    const std::string outText = testing_support::ReadFile(out);
    const std::string errText = testing_support::ReadFile(err);
    EXPECT_NE(outText.find(c.out), std::string::npos) << outText;
    if (c.err.empty())
      EXPECT_EQ(errText, "");
    else
      EXPECT_NE(errText.find(c.err), std::string::npos) << errText;
    EXPECT_EQ(errText.find("unexpected argument"), std::string::npos) << errText;
  }
}

TEST(WindowE2eTest, LinksTheDesktopOpensReachTheRunningWindow) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  const std::string& h = desk.h;
  desk.env["XDG_DATA_HOME"] = h + "data";
  desk.env["XDG_DATA_DIRS"] = h + "data";
  desk.env["XDG_CONFIG_HOME"] = h + "config";
  desk.env["XDG_CONFIG_DIRS"] = h + "config";

  // The desktop learns of korvana as scripts/install-desktop tells it.
  {
    ASSERT_EQ(
        desk.Run({"/bin/bash", KORVANA_SOURCE_DIR "/scripts/install-desktop", "--exe", KORVANA_WINDOW_EXE}, "install"),
        0)
        << testing_support::ReadFile(h + "install.err");
    std::string entry = testing_support::ReadFile(h + "data/applications/korvana.desktop");
    EXPECT_NE(entry.find(std::string("Exec=\"") + KORVANA_WINDOW_EXE + "\" %u"), std::string::npos) << entry;
    std::string mime = testing_support::ReadFile(h + "config/mimeapps.list");
    EXPECT_NE(mime.find("x-scheme-handler/korvana=korvana.desktop"), std::string::npos) << mime;
    EXPECT_NE(mime.find("x-scheme-handler/launcher.tovex=korvana.desktop"), std::string::npos) << mime;
  }

  desk.Launch({KORVANA_WINDOW_EXE, "korvana://svrAddress(127.0.0.1)roomID(12)nickName(Ann)"});
  ASSERT_TRUE(desk.Says("korvana: window open")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: link korvana://nickName(Ann)roomID(12)svrAddress(127.0.0.1)"));
  struct stat st;
  ASSERT_EQ(stat((h + "run/korvana.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A clicked link: the desktop starts a second korvana, which hands the
  // link over and ends; its password never shows.
  EXPECT_EQ(desk.Run({"/usr/bin/gio", "open", "korvana://roomID(4321)nickName(Zed%20Z)userPwd(s3cret)"}, "gio"), 0)
      << testing_support::ReadFile(h + "gio.err");
  EXPECT_TRUE(desk.Says("korvana: link korvana://nickName(Zed Z)roomID(4321)userPwd(***)")) << desk.Err();
  EXPECT_EQ(desk.Run({"/usr/bin/gio", "open", "launcher.tovex://userName(u1)userPwd(p1)"}, "gio"), 0)
      << testing_support::ReadFile(h + "gio.err");
  EXPECT_TRUE(desk.Says("korvana: link launcher.tovex://userName(u1)userPwd(***)"));
  // A later korvana with options hands over the URL they make.
  EXPECT_EQ(desk.Run({KORVANA_WINDOW_EXE, "--server", "127.0.0.1:9", "--user", "Bob", "--room", "77"}, "later"), 0);
  EXPECT_NE(testing_support::ReadFile(h + "later.err").find("handed to the running window"), std::string::npos);
  EXPECT_TRUE(desk.Says("svrAddress(127.0.0.1)svrPort(9)userType(2)"));
  EXPECT_EQ(desk.Err().find("s3cret"), std::string::npos);

  desk.Shot("window_e2e_links");
  desk.StopCleanly();
  EXPECT_NE(access((h + "run/korvana.sock").c_str(), F_OK), 0) << "the socket goes with the window";
}


// Without arguments the window runs the demo: its account (a password made
// up for the run, never shown) signs in, the home tab bar lists the demo's
// rooms, and the list enters the demo room the sign-in named, where the
// demo's participant waits. The room's More button opens the More page; Esc
// goes back to the room, Esc again asks whether to leave, and leaving brings
// the tab bar with the list back (the room is not entered again), whose
// search bar filters it.
TEST(WindowE2eTest, WithoutArgumentsTheDemoAccountListsItsRoomsAndEntersOne) {
  constexpr int kWidth = 375, kHeight = 667;
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: demo meeting at 127.0.0.1:")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  EXPECT_TRUE(desk.Says("korvana: chat: Bob: Hello Guest, welcome to the demo room!"));
  // The participant's camera gets a video widget of its own, receiving.
  EXPECT_TRUE(desk.Says("korvana: camera on: user 9001, camera 0"));
  {
    const std::string err = desk.Err();
    // The sign-in link names the account and the demo room; the account
    // signs in, its four rooms are listed, and the list enters the room.
    size_t at = 0;
    for (const char* line : {"link launcher.tovex://auto(1)roomID(1000)svrAddress(127.0.0.1)svrPort(",
                             "userName(Guest)userPwd(***)userType(1)\n", "sign-in: event login_login\n",
                             "sign-in: event login_ok\n", "room list: 4 rooms\n", "in the room\n"}) {
      const size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " in order in\n" << err;
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(err.find("korvana: join: "), std::string::npos) << "no join by number: " << err;
    EXPECT_EQ(WindowE2eOwnFailures(err), 0u) << err;
    EXPECT_TRUE(WindowE2ePasswordsMasked(err)) << err;
  }
  desk.Shot("window_e2e_demo_room");

  // The room's More button (the last of six) opens the More page: its
  // grouped table's background fills the window below its rows.
  WindowE2eUser user(desk, kWidth, kHeight);
  const uint32_t moreBackground = 0xF0F2F6;
  auto morePage = [&](const WindowE2eShot& root) {
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{4, kHeight - 8}, {kWidth - 4, kHeight - 40}})
      if (!WindowE2eNear(root.At(x, y), moreBackground, 4)) return false;
    return true;
  };
  EXPECT_TRUE(user.OpenRoomScreen(5, morePage)) << "the More page shows";
  desk.Shot("window_e2e_demo_more");

  // Esc: back to the room; Esc again asks whether to leave; Exit leaves.
  user.Xdotool({"key", "Escape"});
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return !morePage(root); })) << "back in the room";
  EXPECT_TRUE(user.UntilBarsHide(kWidth / 2, 200));
  user.Xdotool({"key", "Escape", "sleep", "1", "key", "Tab", "key", "Return"});
  ASSERT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
  // The tab bar's room list shows its four rows again, loaded again as
  // it came back, without entering the room again.
  int rows = 0;
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    rows = WindowE2eListRows(root, kHeight);
    return rows == 4;
  })) << rows
      << " rows";
  desk.Shot("window_e2e_demo_left_list");
  {
    const std::string err = desk.Err();
    const size_t entered = err.find("korvana: in the room\n");
    EXPECT_NE(err.find("korvana: room list: 4 rooms\n", entered), std::string::npos) << err;
    EXPECT_EQ(err.find("korvana: in the room\n", entered + 1), std::string::npos) << "entered once: " << err;
  }
  // The search bar above the list filters it as one types: "desk" leaves
  // the one room whose name holds it; an emptied search lists all four.
  const size_t beforeSearch = desk.Err().size();
  user.Click(kWidth / 2, 66);
  user.Xdotool({"sleep", "0.5", "type", "--delay", "80", "desk"});
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return desk.Err().find("korvana: room list: 1 room\n", beforeSearch) != std::string::npos; },
      std::chrono::seconds(20 * kSlowdown)))
      << desk.Err().substr(beforeSearch);
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    rows = WindowE2eListRows(root, kHeight);
    return rows == 1;
  })) << rows
      << " rows";
  desk.Shot("window_e2e_demo_list_search");
  user.Xdotool({"key", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    rows = WindowE2eListRows(root, kHeight);
    return rows == 4;
  })) << rows
      << " rows";
  desk.StopCleanly();
  EXPECT_TRUE(WindowE2ePasswordsMasked(desk.Err()));
}

// The first launch of a version shows the new-version guide over the
// demo, whose sign-in waits: its first page with the current dot blue, the
// arrow key turns to the second, "Start" leads to the sign-in and the demo
// signs in and enters its room. The next launch of the same version skips
// the guide and signs in at once.
TEST(WindowE2eTest, AFreshHomeShowsTheGuideWhoseStartLeadsToTheSignInAndTheNextLaunchSkipsIt) {
  constexpr int kWidth = 375, kHeight = 667;
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.FreshDocuments();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: new-version guide: 2 pages")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: demo meeting at 127.0.0.1:")) << desk.Err();
  // The page control's dots (7 across, 16 apart) centred 30 above the
  // bottom: the first blue "3290f6", the second grey "d7dceb".
  const int dotY = kHeight - 30, firstDot = kWidth / 2 - 8, secondDot = kWidth / 2 + 8;
  auto onPage = [&](int page) {
    return [=](const WindowE2eShot& root) {
      const int current = page == 0 ? firstDot : secondDot, other = page == 0 ? secondDot : firstDot;
      return WindowE2eNear(root.At(4, 4), 0xFFFFFF, 4) && WindowE2eNear(root.At(current, dotY), 0x3290F6, 30) &&
             WindowE2eNear(root.At(other, dotY), 0xD7DCEB, 30);
    };
  };
  WindowE2eUser user(desk, kWidth, kHeight);
  // The first launch asks for the agreement first, over the guide (dimmed).
  const bool dimmed = user.LookUntil([](const WindowE2eShot& root) { return WindowE2eNear(root.At(4, 4), 0x999999, 16); });
  desk.Shot("window_e2e_guide_agreement");
  ASSERT_TRUE(dimmed) << "the agreement over the guide";
  user.Click(kWidth / 2, 419);  // "Agree"
  const bool firstPage = user.LookUntil(onPage(0));
  desk.Shot("window_e2e_guide_page0");
  ASSERT_TRUE(firstPage) << "the guide's first page";
  EXPECT_EQ(desk.Err().find("korvana: sign-in: event"), std::string::npos) << "the demo waits: " << desk.Err();
  // A click on the page turns nothing; the arrow key turns one page.
  user.Click(kWidth / 2, 300);
  user.Xdotool({"key", "Right"});
  ASSERT_TRUE(user.LookUntil(onPage(1))) << "the second page";
  // The button: 375 / 230 x 186 wide, 40 high, its top at 83 % of the height.
  auto buttonShows = [&](const WindowE2eShot& root) { return WindowE2eNear(root.At(kWidth / 2 - 100, 574), 0x10A8FF, 40); };
  EXPECT_TRUE(user.LookUntil(buttonShows)) << "the Start button";
  desk.Shot("window_e2e_guide_page1");
  user.Click(kWidth / 2, 574);
  ASSERT_TRUE(desk.Says("korvana: sign-in: event login_ok")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: in the room")) << desk.Err();
  {
    const std::string err = desk.Err();
    size_t at = 0;
    for (const char* line : {"korvana: new-version guide: 2 pages\n", "korvana: window open\n",
                             "korvana: link launcher.tovex://auto(1)", "sign-in: event login_login\n",
                             "korvana: in the room\n"}) {
      const size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " in order in\n" << err;
      if (found != std::string::npos) at = found;
    }
  }
  desk.StopCleanly();
  EXPECT_NE(testing_support::ReadFile(desk.env["KORVANA_HOME"] + "/userdefaults.json")
                .find("\"CFBundleVersion\":\"" KORVANA_VERSION_TEXT "\""),
            std::string::npos);

  // The same version again: no guide, the demo signs in at once.
  unlink((desk.h + "window.err").c_str());
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: in the room")) << desk.Err();
  EXPECT_EQ(desk.Err().find("new-version guide"), std::string::npos) << desk.Err();
  desk.StopCleanly();
}

// The console carries the program's own lines only. An unknown option is
// one line of error. Under a display, the demo's whole run, with each step
// of Bob's script told as it reached the window (his microphone, his
// hearing the window's, his file, his board, his shared desktop), writes
// nothing but "korvana:" lines to standard output and error; the engine's
// prints are in the launch's log of the documents folder.
TEST(WindowE2eTest, TheConsoleCarriesOnlyTheProgramsOwnLines) {
  {
    testing_support::TempHome home;
    WindowE2eChild child({KORVANA_WINDOW_EXE, "--no-such-option"}, WindowE2eBaseEnv(home.path()),
                         home.path() + "option.out", home.path() + "option.err");
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_EQ(testing_support::ReadFile(home.path() + "option.out"), "");
    EXPECT_EQ(testing_support::ReadFile(home.path() + "option.err"),
              "korvana: unknown option --no-such-option (see --help)\n");
  }
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  // The leak checker's list of the suppressions it used (an instrument of
  // the test's build, not the program's) is not printed.
  std::string& lsan = desk.env["LSAN_OPTIONS"];
  lsan += (lsan.empty() ? "" : ":") + std::string("print_suppressions=0");
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  for (const char* step : {"korvana: participants: Guest (you), Bob\n", "korvana: audio: Bob on\n",
                           "korvana: media: Bob is receiving your audio\n", "korvana: file added: welcome.txt (",
                           "korvana: whiteboard: board ", "korvana: screen share: Bob is sharing\n"})
    EXPECT_TRUE(desk.Says(step)) << step << " in\n" << desk.Err();
  desk.StopCleanly();
  for (const char* stream : {"window.out", "window.err"}) {
    std::istringstream lines(testing_support::ReadFile(desk.h + stream));
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
      EXPECT_EQ(line.rfind("korvana:", 0), 0u) << stream << ": \"" << line << "\"";
    if (std::string(stream) == "window.err") {
      EXPECT_GT(count, 10u);
    }
  }
  // The engine's own prints went to the launch's log.
  std::string logs;
  const std::string documents = desk.h + "korvana/";
  if (DIR* dir = opendir(documents.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 10 && name.compare(name.size() - 10, 10, " +0000.log") == 0)
        logs += testing_support::ReadFile(documents + name);
    }
    closedir(dir);
  }
  EXPECT_NE(logs.find("meetingMgrCfg.xml"), std::string::npos) << logs;
}

// The stop signals end the window with 0 from each screen of the room: the
// room itself and the screens its tool bar pushes over it (participants,
// chat, More), whose going back past the room closes the room's screen
// while its teardown still runs.
TEST(WindowE2eTest, StopSignalsEndTheWindowFromEachScreenOfTheRoom) {
  constexpr int kWidth = 375, kHeight = 667;
  const uint32_t moreBackground = 0xF0F2F6;
  struct Case {
    const char* screen;
    int button;  // of the tool bar's six; -1: the room itself
    int signal;
  };
  for (const Case& c : {Case{"room", -1, SIGINT}, Case{"participants", 3, SIGTERM}, Case{"chat", 4, SIGINT},
                        Case{"more", 5, SIGTERM}}) {
    SCOPED_TRACE(c.screen);
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
    ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
    WindowE2eUser user(desk, kWidth, kHeight);
    if (c.button == 5) {
      EXPECT_TRUE(user.OpenRoomScreen(c.button, [&](const WindowE2eShot& root) {
        return WindowE2eNear(root.At(4, kHeight - 8), moreBackground, 4) &&
               WindowE2eNear(root.At(kWidth - 4, kHeight - 40), moreBackground, 4);
      })) << "the More page shows";
    } else if (c.button >= 0) {
      // The list screens are white where the room shows its videos.
      EXPECT_TRUE(user.OpenRoomScreen(c.button, [&](const WindowE2eShot& root) {
        return root.White(4, 200) && root.White(kWidth / 2, 260) && root.White(kWidth - 4, 320);
      })) << "the " << c.screen << " screen shows";
    }
    desk.Shot(std::string("window_e2e_stop_from_") + c.screen);
    desk.Signal(c.signal);
    desk.ExpectCleanEnd();
  }
}

// The demo room left and entered again from the list, twice: each time the
// list comes back, its first row (the demo room) enters the room again and
// Bob comes in again, greets and his camera shows; the demo's servers run
// on throughout.
TEST(WindowE2eTest, TheDemoRoomIsLeftAndEnteredAgainFromTheList) {
  constexpr int kWidth = 375, kHeight = 667;
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: camera shows: user 9001, camera 0")) << desk.Err();
  WindowE2eUser user(desk, kWidth, kHeight);
  for (size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE("leave " + std::to_string(round));
    // Esc asks whether to leave; Exit (after Tab) leaves.
    EXPECT_TRUE(user.UntilBarsHide(kWidth / 2, 200));
    user.Xdotool({"key", "Escape", "sleep", "1", "key", "Tab", "key", "Return"});
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return WindowE2eCount(desk.Err(), "korvana: left the room\n") == round; },
                                   std::chrono::seconds(60 * kSlowdown)))
        << desk.Err();
    EXPECT_EQ(WindowE2eCount(desk.Err(), "korvana: leaving: presenceLogout"), 0u) << "still signed in";
    std::vector<int> rows;
    ASSERT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
      rows = WindowE2eListRowMiddles(root, kHeight);
      return rows.size() == 4u;
    })) << rows.size()
        << " rows";
    if (round == 3) break;
    const size_t before = desk.Err().size();
    user.Click(kWidth / 2, rows.front());
    auto saysAfter = [&](const std::string& text) {
      return testing_support::WaitUntil([&] { return desk.Err().find(text, before) != std::string::npos; },
                                        std::chrono::seconds(60 * kSlowdown));
    };
    EXPECT_TRUE(saysAfter("korvana: in the room\n")) << desk.Err().substr(before);
    EXPECT_TRUE(saysAfter("korvana: chat: Bob: Hello Guest, welcome to the demo room!")) << desk.Err().substr(before);
    EXPECT_TRUE(saysAfter("korvana: participants: Guest (you), Bob\n")) << desk.Err().substr(before);
    EXPECT_TRUE(saysAfter("korvana: camera shows: user 9001, camera 0")) << desk.Err().substr(before);
  }
  desk.Shot("window_e2e_demo_left_again");
  EXPECT_EQ(WindowE2eOwnFailures(desk.Err()), 0u) << desk.Err();
  desk.StopCleanly();
}

// A link arriving while in the demo room: the room is left, the demo
// account signs out of its room list and the window goes back to the
// sign-in root, whose automatic sign-in takes the new link: a link naming
// no password opens the sign-in screen.
TEST(WindowE2eTest, ALinkInTheRoomLeavesItForTheSignInRoot) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  EXPECT_EQ(desk.Run({KORVANA_WINDOW_EXE, "korvana://roomID(55)nickName(Ann)"}, "later"), 0)
      << testing_support::ReadFile(desk.h + "later.err");
  const std::string link = "korvana: link korvana://nickName(Ann)roomID(55)\n";
  EXPECT_TRUE(desk.Says(link));
  EXPECT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
  // The sign-in screen the new link opens loads after the link came.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        const std::string err = desk.Err();
        return err.find("korvana: sign-in: event login_load\n", err.find(link)) != std::string::npos;
      },
      std::chrono::seconds(30 * kSlowdown)))
      << desk.Err();
  // The sign-in screen shows (its white page below the title bar), not the
  // room list: the account is signed out.
  WindowE2eUser user(desk, 375, 667);
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    return root.White(4, 400) && root.White(4, 660) && WindowE2eListRows(root, 667) == 0;
  }));
  desk.Shot("window_e2e_link_left_room");
  desk.StopCleanly();
}

// Links handed to the running window while it is in a meeting: the meeting
// is left and each link is followed as at a launch, its auto(1) joining the
// room it names by number, again and again; a link without a user opens the
// sign-in form, which waits (nothing said) for the user.
TEST(WindowE2eTest, LinksHandedToTheWindowInAMeetingAreFollowedAsAtALaunch) {
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  servers::conference::ConfServer server(&factory);
  ASSERT_TRUE(server.Start());
  const uint32_t ana = server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  for (uint32_t room : {800u, 801u, 802u}) server.AddRoom({room, "Room " + std::to_string(room), 16, false, ""});
  server.SetUpdateAnswer(servers::conference::UpdateAnswer::Failure());
  std::string link = server.AddrLink();
  link = link.substr(link.find(':') + 1);
  link = link.substr(0, link.find(';'));
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "ana", "--password", "pw-a",
               "--room", "800"});
  ASSERT_TRUE(desk.Says("korvana: in the room\n")) << desk.Err();
  auto inRoom = [&](uint32_t room, size_t users) {
    return testing_support::WaitUntil([&] { return server.RoomUsers(room).size() == users; },
                                      std::chrono::seconds(60 * kSlowdown));
  };
  EXPECT_TRUE(inRoom(800, 1));
  size_t from = 0;
  for (uint32_t room : {801u, 802u}) {
    SCOPED_TRACE(room);
    from = desk.Err().size();
    EXPECT_EQ(desk.Run({KORVANA_WINDOW_EXE, "--server", link, "--room", std::to_string(room), "--user", "Zed"}, "later"),
              0)
        << testing_support::ReadFile(desk.h + "later.err");
    // The meeting is left, the first screen follows the link, and its join
    // by number enters the room by itself.
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
          const std::string err = desk.Err().substr(from);
          size_t at = 0;
          for (const char* line :
               {"korvana: link launcher.tovex://auto(1)nickName(Zed)roomID(", "korvana: left the room\n",
                "korvana: sign-in: launcher.tovex://auto(1)nickName(Zed)roomID(", "korvana: join: room start-up: ok\n",
                "korvana: in the room\n"}) {
            at = err.find(line, at);
            if (at == std::string::npos) return false;
          }
          return true;
        },
        std::chrono::seconds(90 * kSlowdown)))
        << desk.Err().substr(from);
    {
      // Followed once: one join.
      const std::string err = desk.Err().substr(from);
      size_t joins = 0;
      for (size_t at = err.find("join: entrance configuration"); at != std::string::npos;
           at = err.find("join: entrance configuration", at + 1))
        ++joins;
      EXPECT_EQ(joins, 1u) << err;
    }
    EXPECT_TRUE(inRoom(room, 1)) << "Zed is in room " << room;
    EXPECT_TRUE(inRoom(room - 1, 0)) << "room " << room - 1 << " was left";
  }
  EXPECT_EQ(WindowE2eOwnFailures(desk.Err()), 0u) << desk.Err();
  const std::vector<uint32_t> users = server.RoomUsers(802);
  EXPECT_EQ(std::find(users.begin(), users.end(), ana), users.end()) << "an anonymous join, not Ana's";

  // A link without a user: the sign-in form waits, saying nothing.
  from = desk.Err().size();
  EXPECT_EQ(desk.Run({KORVANA_WINDOW_EXE, "launcher.tovex://svrAddress(127.0.0.1)roomID(9)auto(1)"}, "later"), 0);
  EXPECT_TRUE(desk.Says("korvana: sign-in: event login_load\n")) << desk.Err().substr(from);
  EXPECT_TRUE(inRoom(802, 0));
  WindowE2eUser user(desk, 375, 667);
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return root.White(4, 400) && root.White(4, 660); }));
  EXPECT_EQ(desk.Err().find("login_login", from), std::string::npos) << "nothing was pressed: " << desk.Err().substr(from);
  desk.Shot("window_e2e_links_in_meeting");
  {
    // The link was followed once: one sign-in screen.
    const std::string err = desk.Err().substr(from);
    const size_t first = err.find("sign-in: event login_load");
    EXPECT_EQ(err.find("sign-in: event login_load", first + 1), std::string::npos) << err;
  }
  EXPECT_EQ(WindowE2eOwnFailures(desk.Err()), 0u) << desk.Err();
  desk.StopCleanly();
  server.Stop();
}

// A second window in a program of its own (another home, another runtime
// folder) joins the running demo by number: the demo's HTTPS services use a
// CA made for the run, which demo-ca.pem holds; without --web-ca the
// certificate is said to be untrusted, with it the second window enters
// the room, where the demo window sees it.
TEST(WindowE2eTest, ASecondWindowJoinsTheRunningDemoThroughWebCa) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  const std::string err = desk.Err();
  const std::string demoAt = "korvana: demo meeting at 127.0.0.1:";
  const size_t at = err.find(demoAt);
  ASSERT_NE(at, std::string::npos);
  const std::string port = err.substr(at + demoAt.size(), err.find(',', at) - at - demoAt.size());
  const std::string ca = desk.env["KORVANA_HOME"] + "/demo-ca.pem";
  struct stat st;
  ASSERT_EQ(stat(ca.c_str(), &st), 0) << "the demo's CA file";
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  testing_support::TempHome otherHome;
  const std::string o = otherHome.path();
  Env env = desk.env;
  env["HOME"] = o;
  env["KORVANA_HOME"] = o + "korvana";
  env["XDG_RUNTIME_DIR"] = o + "run";
  mkdir((o + "run").c_str(), 0700);
  auto second = [&](bool trusted) {
    std::vector<std::string> args = {KORVANA_WINDOW_EXE, "--window", "375x667", "--server", "127.0.0.1:" + port,
                                      "--room", "1000", "--user", "Zed"};
    if (trusted) args.insert(args.end(), {"--web-ca", ca});
    return std::make_unique<WindowE2eChild>(args, env, o + "second.out", o + "second.err");
  };
  auto secondErr = [&] { return testing_support::ReadFile(o + "second.err"); };
  auto says = [&](const std::string& text) {
    return testing_support::WaitUntil([&] { return secondErr().find(text) != std::string::npos; },
                                      std::chrono::seconds(120 * kSlowdown));
  };
  {
    SCOPED_TRACE("without --web-ca");
    auto window = second(false);
    EXPECT_TRUE(says(" is not trusted")) << secondErr();
    EXPECT_EQ(secondErr().find("in the room"), std::string::npos) << secondErr();
    EXPECT_EQ(secondErr().find("network is not"), std::string::npos) << secondErr();
    window->Signal(SIGTERM);
    EXPECT_EQ(window->Wait(), 0) << secondErr();
  }
  {
    SCOPED_TRACE("with --web-ca");
    auto window = second(true);
    EXPECT_TRUE(says("korvana: in the room\n")) << secondErr();
    EXPECT_TRUE(says("korvana: participants: Zed (you), ")) << secondErr();
    EXPECT_TRUE(desk.Says("korvana: participants: Guest (you), Bob, Zed")) << desk.Err();
    window->Signal(SIGTERM);
    EXPECT_EQ(window->Wait(), 0) << secondErr();
    EXPECT_EQ(secondErr().find("Sanitizer"), std::string::npos) << secondErr();
  }
  desk.StopCleanly();
  EXPECT_NE(access(ca.c_str(), F_OK), 0) << "the CA file goes with the demo";
}

// The device id of the usage reports the window keeps in its documents
// folder (its secret store): "" when it keeps none.
std::string WindowE2eReportsDeviceId(const std::string& documents) {
  struct stat st;
  if (stat((documents + "secrets.dat").c_str(), &st) != 0) return "";
  analytics::PlatformSecretItems secrets(documents);
  return analytics::DeviceIdentity(secrets).GetZulqUDID();
}

// The application key the window wrote into the web client's configuration.
std::string WindowE2eConfigAppKey(const std::string& documents) {
  const std::string config = testing_support::ReadFile(documents + "meetingMgrCfg.xml");
  const size_t at = config.find("<AppKey>");
  if (at == std::string::npos) return "<no AppKey element>";
  const size_t from = at + std::string("<AppKey>").size();
  return config.substr(from, config.find("</AppKey>", from) - from);
}

// The launched window's entrance request (command 1000) names the device by
// the id of its usage reports, and every query of the configuration centre
// carries the one application key of the public service, 32 lower-case
// hexadecimal digits, the same the web client's configuration holds: against
// servers of the test (a public login server whose entrance names a
// configuration centre of the test), which see what arrives; and in the
// demo, whose servers run inside the window, by the engine's own log of the
// command it wrote (the conference log's detail level switched on through
// the documents folder's log settings).
TEST(WindowE2eTest, TheEntranceRequestNamesTheDeviceAndTheCentreKnowsTheAppByOneKey) {
  const std::regex publicKey("[0-9a-f]{32}");
  {
    SCOPED_TRACE("servers of the test");
    constexpr uint32_t kRoom = 810;
    demo::DemoCollector centre;
    std::string error;
    ASSERT_TRUE(centre.Start(&error)) << error;
    demo::DemoCollector::FrontAnswers answers;
    // No service-platform login: the join by number goes straight to the room.
    answers.platformLogin = false;
    centre.ServeFront(answers);
    testing_support::ServiceFactory factory;
    ASSERT_TRUE(factory.ok());
    servers::conference::ConfServer server(&factory);
    servers::conference::ConfServer::Options options;
    options.entranceAppId = 0;  // the entrance application the client asks for
    options.platformType = "public";
    options.configCenterAddr = centre.CenterUrl();
    ASSERT_TRUE(server.Start(options));
    server.AddRoom({kRoom, "Daily", 16, false, ""});
    std::string link = server.AddrLink();
    link = link.substr(link.find(':') + 1);
    link = link.substr(0, link.find(';'));

    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "Guest", "--room",
                 std::to_string(kRoom), "--web-ca", centre.CaFile()});
    ASSERT_TRUE(desk.Says("korvana: in the room\n")) << desk.Err();
    desk.StopCleanly();
    const std::string documents = desk.env["KORVANA_HOME"] + "/";
    const std::string deviceId = WindowE2eReportsDeviceId(documents);
    ASSERT_FALSE(deviceId.empty()) << "the usage reports keep a device id";
    size_t entrances = 0;
    for (const servers::conference::ConfServer::ReceivedCommand& c : server.Received()) {
      if (c.server != "entrance") continue;
      ++entrances;
      EXPECT_EQ(c.id, 1000u);
      EXPECT_NE(c.xml.find("<DeviceID val=\"" + deviceId + "\" />"), std::string::npos) << c.xml;
    }
    EXPECT_GE(entrances, 1u);
    const std::string configKey = WindowE2eConfigAppKey(documents);
    EXPECT_TRUE(std::regex_match(configKey, publicKey)) << configKey;
    std::set<std::string> queried;
    for (const servers::collector::Post& p : centre.Posts()) {
      if (p.path.rfind("/conf/", 0) != 0) continue;
      queried.insert(p.path);
      EXPECT_EQ(p.Member("appkey").value_or("<none>"), configKey) << p.path << ": " << p.body;
    }
    for (const char* path : {"/conf/v2/servers/addresses", "/conf/features/local", "/conf/features/net"})
      EXPECT_EQ(queried.count(path), 1u) << path << " was asked";
    server.Stop();
    centre.Stop();
  }
  {
    SCOPED_TRACE("the demo");
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    const std::string documents = desk.env["KORVANA_HOME"] + "/";
    // The desk's documents folder may exist already (its settings).
    ASSERT_TRUE(mkdir(documents.c_str(), 0700) == 0 || errno == EEXIST);
    ASSERT_TRUE(testing_support::WriteFile(documents + "LogConfig.xml",
                                           "<LogList><Log Name=\"QvDesktop\" Level=\"1\" /></LogList>"));
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
    ASSERT_TRUE(desk.Says("korvana: in the room\n")) << desk.Err();
    desk.StopCleanly();
    const std::string deviceId = WindowE2eReportsDeviceId(documents);
    ASSERT_FALSE(deviceId.empty()) << "the usage reports keep a device id";
    // The engine's lines of the command 1000 it wrote, from every log file.
    std::vector<std::string> requests;
    const std::string logs = documents + "log/";
    DIR* days = opendir(logs.c_str());
    ASSERT_NE(days, nullptr) << logs;
    while (dirent* day = readdir(days)) {
      if (day->d_name[0] == '.') continue;
      const std::string folder = logs + day->d_name + "/";
      DIR* files = opendir(folder.c_str());
      if (!files) continue;
      while (dirent* file = readdir(files)) {
        if (file->d_name[0] == '.') continue;
        std::string text, why;
        if (!Korvana::ReadLogFileText(folder + file->d_name, &text, &why)) continue;
        for (size_t at = text.find("WriteEntranceConfigReq:"); at != std::string::npos;
             at = text.find("WriteEntranceConfigReq:", at + 1))
          requests.push_back(text.substr(at, text.find('\n', at) - at));
      }
      closedir(files);
    }
    closedir(days);
    ASSERT_FALSE(requests.empty()) << "the engine logs the entrance request it wrote";
    for (const std::string& r : requests) {
      EXPECT_NE(r.find("<cmd id=\"1000\""), std::string::npos) << r;
      EXPECT_NE(r.find("<DeviceID val=\"" + deviceId + "\" />"), std::string::npos) << r;
    }
    const std::string configKey = WindowE2eConfigAppKey(documents);
    EXPECT_TRUE(std::regex_match(configKey, publicKey)) << configKey;
  }
}

// The room's video tests are a suite of their own, so that each of the two
// runs well within a test's time bound.

// The demo participant's pattern camera, sent by the demo's media peer,
// reaches its tile of the meeting screen: the tile shows the pattern of the
// participant's seed (not black, not another seed, not mirrored), also while
// the tool bar shows over the screen and in full screen after a double
// click, while the window's own pattern camera publishes to the room. The
// exit question's Exit then leaves the room for the demo account's room
// list.
TEST(WindowE2eVideoTest, TheDemoParticipantsCameraShowsInItsTile) {
  // The demo participant's pattern seed (the window's meeting gives it).
  constexpr uint32_t kParticipantSeed = 5;
  // Upright and on its side.
  const std::vector<std::pair<int, int>> sizes = {{375, 667}, {667, 375}};
  for (const auto& windowSize : sizes) {
    // Named copies: the lambdas below capture them.
    const int windowWidth = windowSize.first, windowHeight = windowSize.second;
    SCOPED_TRACE(std::to_string(windowWidth) + "x" + std::to_string(windowHeight));
    const std::string size = std::to_string(windowWidth) + "x" + std::to_string(windowHeight);
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.env["KORVANA_CAMERA"] = "pattern:3";
    desk.Launch({KORVANA_WINDOW_EXE, "--window", size});
    ASSERT_TRUE(desk.Says("korvana: camera on: user 9001, camera 0")) << desk.Err();
    ASSERT_TRUE(desk.Says("korvana: camera shows: user 9001, camera 0 in ")) << desk.Err();
    WindowE2eRect tile;
    ASSERT_TRUE(WindowE2eShownAt(desk.Err(), "user 9001, camera 0", &tile)) << desk.Err();
    ASSERT_GE(tile.width, 80);
    ASSERT_GE(tile.height, 60);
    ASSERT_LE(tile.x + tile.width, windowWidth);
    ASSERT_LE(tile.y + tile.height, windowHeight);
    WindowE2eUser user(desk, windowWidth, windowHeight);
    servers::videopattern::PatternCheckResult check;
    // The tile in the strip below its name bar.
    const int belowName = tile.height / 4;
    EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
      check = WindowE2eTileRows(kParticipantSeed, root, tile, belowName, tile.height - 3);
      return check.pass;
    })) << "the strip's tile: "
        << check.reason << " (psnr " << check.psnr << ")";
    desk.Shot("window_e2e_demo_tile_" + size);

    // A click on the large view brings the bars; the tile shows on where
    // the bottom bar does not cover it.
    const int midX = windowWidth > windowHeight ? tile.x / 2 : windowWidth / 2;
    const int midY = windowWidth > windowHeight ? windowHeight / 2 : tile.y / 2;
    int barTop = windowHeight;
    EXPECT_TRUE(user.WithBars(midX, midY,
                              [&](const WindowE2eShot& root) {
                                barTop = user.BarTop(root);
                                const int visible = std::min(tile.height - 3, barTop - tile.y);
                                // An upright window's bar covers most of the strip: then the rows
                                // left above it, name bar included, when there are enough to judge,
                                // in the tile's right half, clear of the name (over the tile's top
                                // left corner, and the pattern's marker there).
                                const bool belowTheName = visible - belowName >= 36;
                                int from = belowTheName ? belowName : 3;
                                const int fromX = belowTheName ? 0 : tile.width / 2;
                                // The white title bar covers the top of a tile at the window's top.
                                int titleBottom = 0;
                                while (titleBottom < windowHeight && root.White(tile.x + tile.width / 2, titleBottom))
                                  ++titleBottom;
                                from = std::max(from, titleBottom - tile.y + 1);
                                if (visible - from < 36) return true;
                                check = WindowE2eTileRows(kParticipantSeed, root, tile, from, visible, fromX);
                                return check.pass;
                              }))
        << "under the bar (top " << barTop << "): " << check.reason << " (psnr " << check.psnr << ")";
    EXPECT_GE(barTop, windowHeight - 100) << "the bottom bar is the bar's height";
    desk.Shot("window_e2e_demo_tile_under_bar_" + size);

    // A double click on the tile: full screen, the picture letterboxed on
    // black in the middle of the window. On the part of the tile the bar
    // does not cover: where the bar stands, a click is the bar's.
    EXPECT_TRUE(user.UntilBarsHide(midX, midY));
    const int tileY = tile.y + std::max(2, std::min(tile.height, barTop - tile.y)) / 2;
    user.Click(tile.x + tile.width / 2, tileY, 2);
    std::string where;
    EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
      const auto [top, tall] = WindowE2eLongestLit(root, windowWidth / 2, 0, 0, 1, windowHeight);
      const auto [left, wide] = WindowE2eLongestLit(root, 0, top + tall / 2, 1, 0, windowWidth);
      where =
          std::to_string(wide) + "x" + std::to_string(tall) + " at " + std::to_string(left) + "," + std::to_string(top);
      // Larger than the tile: the picture fills the window's width or height.
      if (wide < windowWidth - 4 && tall < windowHeight - 4) return false;
      check = servers::videopattern::CheckTestPattern(kParticipantSeed, root.At(left, top), wide, tall, root.width * 4, 20.0);
      return check.pass;
    })) << "full screen "
        << where << ": " << check.reason << " (psnr " << check.psnr << ")";
    desk.Shot("window_e2e_demo_full_screen_" + size);
    // The window's own camera (pattern 3) reaches the participant, who knows
    // its pattern.
    EXPECT_TRUE(desk.Says("korvana: media: Bob is receiving your video")) << desk.Err();

    // Back from full screen; Esc asks whether to leave, Exit leaves: the
    // demo account's room list shows again (upright all four rows, on its
    // side three above the tab bar).
    user.Click(windowWidth / 2, windowHeight / 2, 2);
    user.Xdotool({"sleep", "1", "key", "Escape", "sleep", "1", "key", "Tab", "key", "Return"});
    EXPECT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
    int rows = 0;
    EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
      rows = WindowE2eListRows(root, windowHeight);
      return rows >= 3;
    })) << "the room list: "
        << rows << " rows";
    desk.Shot("window_e2e_demo_left_" + size);
    desk.StopCleanly();
    EXPECT_EQ(desk.Err().find("the camera did not start"), std::string::npos) << desk.Err();
  }
}

// Rows [from, to) of a picture of frameWidth x frameHeight that fills the
// rectangle, its overflow cut evenly (the local camera's preview).
servers::videopattern::PatternCheckResult WindowE2eFilledRows(uint32_t seed, const WindowE2eShot& root,
                                                        const WindowE2eRect& r, int from, int to, int frameWidth,
                                                        int frameHeight) {
  const double scale = std::max(static_cast<double>(r.width) / frameWidth, static_cast<double>(r.height) / frameHeight);
  servers::videopattern::PatternWindow window =
      servers::videopattern::CentreCropWindow(frameWidth, frameHeight, static_cast<int>(std::lround(r.width / scale)),
                                        static_cast<int>(std::lround(r.height / scale)));
  const double span = window.bottom - window.top;
  window.bottom = window.top + span * to / r.height;
  window.top += span * from / r.height;
  return servers::videopattern::CheckTestPattern(seed, root.At(r.x, r.y + from), r.width, to - from, root.width * 4, 20.0,
                                           window);
}

// With one other participant in the room (the demo's Bob) and nobody
// presenting, the large view shows the window's own camera (its tile goes
// first in the area), Bob's camera shows in the strip's first place, and
// the strip's other places, empty, show no picture: the strip's ground
// with an outline, not black. Upright and on its side.
TEST(WindowE2eVideoTest, WithBobInTheRoomTheLargeViewShowsTheOwnCameraAndEmptyPlacesNoPicture) {
  constexpr uint32_t kOwnSeed = 3;
  constexpr uint32_t kParticipantSeed = 5;
  constexpr uint32_t kStripGround = 0x3D5174;
  const std::vector<std::pair<int, int>> sizes = {{375, 667}, {667, 375}};
  for (const auto& windowSize : sizes) {
    // Named copies: the lambdas below capture them.
    const int windowWidth = windowSize.first, windowHeight = windowSize.second;
    const std::string size = std::to_string(windowWidth) + "x" + std::to_string(windowHeight);
    SCOPED_TRACE(size);
    const bool upright = windowHeight > windowWidth;
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.env["KORVANA_CAMERA"] = "pattern:" + std::to_string(kOwnSeed);
    // Nobody presents: Bob asks no vote; and he shares nothing (his board
    // or his desktop would turn the room to its data area).
    desk.env["KORVANA_DEMO_VOTE"] = "off";
    desk.env["KORVANA_DEMO_SHARES"] = "off";
    desk.Launch({KORVANA_WINDOW_EXE, "--window", size});
    ASSERT_TRUE(desk.Says("korvana: camera shows: user 9001, camera 0 in ")) << desk.Err();
    WindowE2eRect bob;
    ASSERT_TRUE(WindowE2eShownAt(desk.Err(), "user 9001, camera 0", &bob)) << desk.Err();
    // Bob's tile is the strip's first: at its start, below (beside) the large view.
    if (upright) {
      EXPECT_LT(bob.x, 10);
      EXPECT_GT(bob.y, windowHeight / 2);
    } else {
      EXPECT_GT(bob.x, windowWidth / 2);
      EXPECT_LT(bob.y, 10);
    }
    // The large view: the area above (left of) the strip.
    WindowE2eRect large;
    large.width = upright ? windowWidth : bob.x - 5;
    large.height = upright ? bob.y - 5 : windowHeight;
    // One step of the strip from tile to tile.
    const double step = ((upright ? windowWidth : windowHeight) - 20) / 3.0 + 5;
    WindowE2eUser user(desk, windowWidth, windowHeight);
    std::string why;
    const bool shown = user.LookUntil([&](const WindowE2eShot& root) {
      const servers::videopattern::PatternCheckResult b =
          WindowE2eTileRows(kParticipantSeed, root, bob, bob.height / 4, bob.height - 3);
      if (!b.pass) {
        why = "Bob's tile: " + b.reason;
        return false;
      }
      // The large view below its name bar: the own camera's pattern (a 4:3
      // picture, 11:9 or 16:9 as the capture may give), filling it; not Bob's.
      bool own = false;
      for (const auto& [fw, fh] : std::vector<std::pair<int, int>>{{640, 480}, {352, 288}, {1280, 720}})
        own = own || WindowE2eFilledRows(kOwnSeed, root, large, 40, large.height - 3, fw, fh).pass;
      if (!own) {
        why = "the large view is not the own camera";
        return false;
      }
      if (WindowE2eFilledRows(kParticipantSeed, root, large, 40, large.height - 3, 352, 288).pass) {
        why = "the large view shows Bob";
        return false;
      }
      // The two empty places: the strip's ground inside, no black picture.
      for (int k = 1; k <= 2; ++k) {
        const int x0 = upright ? bob.x + static_cast<int>(std::lround(step * k)) : bob.x;
        const int y0 = upright ? bob.y : bob.y + static_cast<int>(std::lround(step * k));
        for (const auto& [fx, fy] : std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {3, 1}, {3, 3}, {2, 2}}) {
          const int x = x0 + bob.width * fx / 4, y = y0 + bob.height * fy / 4;
          if (!WindowE2eNear(root.At(x, y), kStripGround)) {
            const uint8_t* p = root.At(x, y);
            why = "empty place " + std::to_string(k) + " at " + std::to_string(x) + "," + std::to_string(y) +
                  ": rgb " + std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
            return false;
          }
        }
      }
      return true;
    });
    desk.Shot("window_e2e_one_other_" + size);
    EXPECT_TRUE(shown) << why;
    desk.StopCleanly();
  }
}

// "--window 5000x5000" on a 1280x800 screen with a window manager
// (openbox) that frames the window: the window, its title bar and borders
// included, stays on the screen and takes most of it.
TEST(WindowE2eVideoTest, AWindowAskedLargerThanTheScreenStaysOnItFrameIncluded) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  ASSERT_EQ(access("/usr/bin/openbox", X_OK), 0) << "openbox (scripts/deps.txt) is not installed";
  ASSERT_EQ(access("/usr/bin/xprop", X_OK), 0) << "xprop (x11-utils, scripts/deps.txt) is not installed";
  ASSERT_EQ(access("/usr/bin/xwininfo", X_OK), 0) << "xwininfo (x11-utils, scripts/deps.txt) is not installed";
  WindowE2eChild manager({"/usr/bin/openbox", "--sm-disable"}, desk.env, desk.h + "openbox.out", desk.h + "openbox.err");
  auto output = [&](const std::vector<std::string>& args, const std::string& name) {
    return desk.Run(args, name) == 0 ? testing_support::ReadFile(desk.h + name + ".out") : std::string();
  };
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return output({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, "xprop").find("window id") !=
                   std::string::npos; },
      std::chrono::seconds(30 * kSlowdown)))
      << testing_support::ReadFile(desk.h + "openbox.err");
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "5000x5000", "--server", "127.0.0.1:9", "--user", "u", "--room", "1"});
  ASSERT_TRUE(desk.Says("korvana: window open")) << desk.Err();
  struct Frame {
    int x = 0, y = 0, width = 0, height = 0, left = -1, right = -1, top = -1, bottom = -1;
  } f;
  std::string seen;
  const bool fits = testing_support::WaitUntil(
      [&] {
        std::string id = output({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Korvana"}, "search");
        id = id.substr(0, id.find('\n'));
        if (id.empty()) return false;
        const std::string geometry = output({"/usr/bin/xwininfo", "-id", id}, "geometry");
        const std::string extents = output({"/usr/bin/xprop", "-id", id, "_NET_FRAME_EXTENTS"}, "extents");
        seen = geometry + extents;
        const size_t eq = extents.find('=');
        if (eq == std::string::npos ||
            std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &f.left, &f.right, &f.top, &f.bottom) != 4)
          return false;
        // xwininfo's client rectangle, at its place on the screen.
        std::map<std::string, int> values;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);)
          if (const size_t at = line.find(':'); at != std::string::npos)
            values[line.substr(line.find_first_not_of(' '), at - line.find_first_not_of(' '))] =
                std::atoi(line.c_str() + at + 1);
        f.x = values["Absolute upper-left X"];
        f.y = values["Absolute upper-left Y"];
        f.width = values["Width"];
        f.height = values["Height"];
        // The frame (the client and its extents) inside the screen.
        return f.width > 0 && f.top > 0 && f.x - f.left >= 0 && f.y - f.top >= 0 &&
               f.x + f.width + f.right <= 1280 && f.y + f.height + f.bottom <= 800;
      },
      std::chrono::seconds(30 * kSlowdown));
  desk.Shot("window_e2e_window_5000x5000_on_1280x800");
  EXPECT_TRUE(fits) << seen;
  // Most of the screen, not the default size.
  EXPECT_GE(f.width, 1200) << seen;
  EXPECT_GE(f.height, 700) << seen;
  desk.StopCleanly();
}

// The last "tiles in view" line of the window: each tile's user and picture
// rectangle.
struct WindowE2eTileInView {
  uint32_t userId = 0;
  WindowE2eRect rect;
};
std::vector<WindowE2eTileInView> WindowE2eTilesInView(const std::string& err, std::string* line) {
  std::vector<WindowE2eTileInView> tiles;
  const std::string head = "korvana: tiles in view: ";
  const size_t at = err.rfind(head);
  if (at == std::string::npos) return tiles;
  *line = err.substr(at + head.size(), err.find('\n', at) - at - head.size());
  std::istringstream parts(*line);
  for (std::string part; std::getline(parts, part, ';');) {
    WindowE2eTileInView t;
    unsigned long long user = 0, camera = 0;
    if (std::sscanf(part.c_str(), " user %llu, camera %llu in %dx%d at %d,%d", &user, &camera, &t.rect.width,
                    &t.rect.height, &t.rect.x, &t.rect.y) != 6)
      continue;
    t.userId = static_cast<uint32_t>(user);
    tiles.push_back(t);
  }
  return tiles;
}

// Eight participants with pattern cameras of distinct seeds at loopback
// servers (conference, platform gateway, media): the window shows a page of
// their tiles, each passing its own seed's check, and receives only the
// streams of the tiles in view; dragging the strip pages on to the others.
// Upright (a strip across the bottom) and on its side (a column on the
// right).
TEST(WindowE2eVideoTest, EightParticipantsPageThroughTheStrip) {
  constexpr uint32_t kRoom = 800;
  constexpr uint32_t kFirstBot = 9101;
  constexpr uint32_t kBots = 8;
  constexpr uint32_t kFirstSeed = 11;
  constexpr uint16_t kMediaAppId = 12;
  const std::string meetingText = "{6d656574-696e-6700-0000-000000000321}";
  const GUID meeting = {0x6d656574, 0x696e, 0x6700, {0, 0, 0, 0, 0, 0, 0x03, 0x21}};
  testing_support::TempHome home;
  auto container = std::make_unique<CConfDataContainer>();
  ASSERT_TRUE(container->Init("", home.path().c_str()));
  IComponentFactory* factory = container->GetComponentFactory();
  testing_support::MeetingServers servers;
  testing_support::MeetingServers::Config config;
  config.mediaAppId = kMediaAppId;
  config.gatewayAppId = kMediaAppId;
  config.meetingText = meetingText;
  ASSERT_TRUE(servers.Start(factory, config));
  servers.server->AddRoom({kRoom, "Eight", 16, false, ""});
  // No newer version: the join goes on without the update prompt.
  servers.server->SetUpdateAnswer(servers::conference::UpdateAnswer::Failure());
  std::vector<std::unique_ptr<servers::media::MediaBot>> bots;
  for (uint32_t i = 0; i < kBots; ++i) {
    const uint32_t id = kFirstBot + i;
    auto bot = std::make_unique<servers::media::MediaBot>(factory);
    servers::media::MediaBot::Options bo;
    bo.platformAddr = servers.platform->AddrLink();
    bo.meeting = meeting;
    bo.gatewayAppId = kMediaAppId;
    bo.userId = std::to_string(id);
    bo.audio = false;
    bo.videoPatternSeed = kFirstSeed + i;
    ASSERT_TRUE(bot->Start(bo)) << id;
    bots.push_back(std::move(bot));
    servers::conference::ScriptedUser user;
    user.userId = id;
    user.name = "bot" + std::to_string(i + 1);
    user.displayName = "Bot " + std::to_string(i + 1);
    ASSERT_TRUE(servers.server->EnterScripted(kRoom, user));
    ASSERT_TRUE(servers.server->ScriptedVideoState(kRoom, id, 0, 2));
  }
  for (auto& bot : bots) ASSERT_TRUE(bot->WaitPublishing());
  auto subscribers = [&](uint32_t id) {
    return servers.media->Subscribers(servers.platform->GrantOf(meetingText, std::to_string(id), 2, "0").streamId);
  };
  std::string link = servers.server->AddrLink();
  link = link.substr(link.find(':') + 1);
  link = link.substr(0, link.find(';'));

  const std::vector<std::pair<int, int>> sizes = {{375, 667}, {667, 375}};
  for (const auto& windowSize : sizes) {
    // Named copies: the lambdas below capture them.
    const int windowWidth = windowSize.first, windowHeight = windowSize.second;
    const std::string size = std::to_string(windowWidth) + "x" + std::to_string(windowHeight);
    SCOPED_TRACE(size);
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch(
        {KORVANA_WINDOW_EXE, "--window", size, "--server", link, "--user", "Guest", "--room", std::to_string(kRoom)});
    const bool tilesTold = desk.Says("korvana: tiles in view: ");
    desk.Shot("window_e2e_eight_" + size + "_start");
    ASSERT_TRUE(tilesTold) << desk.Err();
    WindowE2eUser user(desk, windowWidth, windowHeight);
    std::set<uint32_t> seen;
    const bool upright = windowHeight > windowWidth;
    // How far one drag pages depends on the window keeping pace with the
    // pointer (the strip comes to rest on a tile, on a loaded machine one
    // short of a whole page): the strip is dragged on until six of the
    // eight have shown, at most three times, each drag showing tiles not
    // seen before.
    constexpr int kLooks = 4;
    for (int page = 0; page < kLooks && seen.size() < 6; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      // The tiles in view: each bot's passes its own seed's check below its
      // name bar, and the media server sends to the window the streams of
      // those tiles only.
      std::string line, failures;
      std::set<uint32_t> inView;
      const bool checked = user.LookUntil([&](const WindowE2eShot& root) {
        const std::vector<WindowE2eTileInView> tiles = WindowE2eTilesInView(desk.Err(), &line);
        inView.clear();
        failures.clear();
        for (const WindowE2eTileInView& t : tiles) {
          if (t.userId < kFirstBot || t.userId >= kFirstBot + kBots) continue;
          inView.insert(t.userId);
          const servers::videopattern::PatternCheckResult r = WindowE2eTileRows(kFirstSeed + (t.userId - kFirstBot), root,
                                                                          t.rect, t.rect.height / 4, t.rect.height - 3);
          if (!r.pass) failures += std::to_string(t.userId) + ": " + r.reason + "; ";
        }
        if (inView.size() < 2 || !failures.empty()) return false;
        // Every bot's stream reaches the window's room (it is subscribed,
        // paused while out of view); only the tiles in view take pictures.
        for (uint32_t id = kFirstBot; id < kFirstBot + kBots; ++id)
          if (inView.count(id) && subscribers(id) != 1) {
            failures = "subscribers of " + std::to_string(id) + ": " + std::to_string(subscribers(id));
            return false;
          }
        const std::string err = desk.Err();
        const std::string head = "korvana: out of view, receiving: ";
        const size_t at = err.rfind(head);
        const std::string receiving =
            at == std::string::npos ? "" : err.substr(at + head.size(), err.find('\n', at) - at - head.size());
        if (receiving != "none") {
          failures = "out of view, receiving: " + receiving;
          return false;
        }
        return true;
      });
      EXPECT_TRUE(checked) << line << " | " << failures;
      desk.Shot("window_e2e_eight_" + size + "_page" + std::to_string(page));
      const size_t before = seen.size();
      seen.insert(inView.begin(), inView.end());
      if (page > 0) {
        EXPECT_GT(seen.size(), before) << "the drag paged on: " << line;
      }
      // A drag across the strip towards its start pages on.
      std::vector<WindowE2eTileInView> tiles = WindowE2eTilesInView(desk.Err(), &line);
      if (tiles.empty() || page == kLooks - 1 || seen.size() >= 6) break;
      const WindowE2eRect& last = tiles.back().rect;
      // On the tile's part above the tool bar (54 high): a press where the
      // bar stands is the bar's.
      const int barTop = windowHeight - 54;
      const int x0 = last.x + last.width / 2, y0 = last.y + std::max(2, std::min(last.height, barTop - last.y)) / 2;
      const int dx = upright ? -2 * last.width : 0, dy = upright ? 0 : -2 * last.height;
      std::vector<std::string> drag = {"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"};
      for (int step = 1; step <= 10; ++step) {
        for (const std::string& a : {std::string("sleep"), std::string("0.03"), std::string("mousemove"),
                                     std::to_string(x0 + dx * step / 10), std::to_string(y0 + dy * step / 10)})
          drag.push_back(a);
      }
      drag.push_back("mouseup");
      drag.push_back("1");
      user.Xdotool(drag);
      // Once the strip has come to rest, the line tells the new page.
      EXPECT_TRUE(testing_support::WaitUntil(
          [&] {
            std::string now;
            WindowE2eTilesInView(desk.Err(), &now);
            return now != line;
          },
          std::chrono::seconds(10 * kSlowdown)));
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_GE(seen.size(), 6u) << "the drags show six of the eight";
    desk.StopCleanly();
  }
  for (auto& bot : bots) bot->Stop();
  servers.Stop();
  container->ExitRoom();
  container->Release();
  container.reset();
}

// An account's sign-in from the window: "--password" makes the link carry
// userName and userPwd; the first screen opens the sign-in screen, which
// signs in against the conference server by itself, and the home screen
// starts the link's room from the account's room list. A wrong password
// ends in the sign-in screen's message and one line.
TEST(WindowE2eTest, AnAccountSignsInFromTheWindowAndEntersTheRoom) {
  constexpr uint32_t kRoom = 800;
  constexpr uint32_t kBot = 9100;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  servers::conference::ConfServer server(&factory);
  ASSERT_TRUE(server.Start());
  const uint32_t ana = server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.AddRoom({kRoom, "Daily", 16, false, ""});
  // No newer version: the sign-in goes on without the update prompt.
  server.SetUpdateAnswer(servers::conference::UpdateAnswer::Failure());
  ASSERT_TRUE(server.EnterScripted(kRoom, {kBot, "bot", "Bot", 2, true, 1, {0}, 1}));
  // "TCP:host:port;" as host:port.
  std::string link = server.AddrLink();
  link = link.substr(link.find(':') + 1);
  link = link.substr(0, link.find(';'));
  {
    SCOPED_TRACE("the right password");
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "ana", "--password", "pw-a",
                 "--room", std::to_string(kRoom)});
    ASSERT_TRUE(desk.Says("korvana: window open")) << desk.Err();
    ASSERT_TRUE(desk.Says("korvana: participants: ")) << desk.Err();
    EXPECT_TRUE(desk.Says("korvana: participants: Ana (you), Bot")) << desk.Err();
    const std::string err = desk.Err();
    // The first screen routes the link to the sign-in screen, whose view
    // model signs in by itself (its chain's start and success), then the
    // home screen's room list enters the link's room from the account's
    // list.
    size_t at = 0;
    for (const char* line :
         {"sign-in: event home_load\n", "sign-in: launcher.tovex://", "sign-in: event login_load\n",
          "sign-in: event login_login\n", "sign-in: event login_ok\n", "room list: 1 room\n", "in the room\n"}) {
      const size_t found = err.find(std::string("korvana: ") + line, at);
      EXPECT_NE(found, std::string::npos) << line << " in order in\n" << err;
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(err.find("korvana: join: "), std::string::npos) << err;
    EXPECT_EQ(WindowE2eOwnFailures(err), 0u) << err;
    EXPECT_EQ(err.find("pw-a"), std::string::npos) << "the password never shows: " << err;
    // The room's screen has slid in once the strip's background shows left
    // of its first tile, at the window's bottom.
    WindowE2eUser user(desk, 375, 667);
    EXPECT_TRUE(user.LookUntil(
        [&](const WindowE2eShot& root) {
          for (int y = 600; y < 640; ++y)
            if (!WindowE2eNear(root.At(2, y), 0x3D5174)) return false;
          return true;
        },
        std::chrono::seconds(30 * kSlowdown)))
        << "the room's screen fills the window";
    // The microphone button closes the open microphone and opens it again:
    // the room's audio commands for the local user reach the server.
    const std::string audio = "<cmd id=\"6509\"><UserID val=\"" + std::to_string(ana) + "\" /><Audio><ID val=\"0\" />";
    auto audioStates = [&] {
      std::string states;
      for (const std::string& c : server.RoomCommands(kRoom))
        if (c.rfind(audio, 0) == 0) states += c.substr(audio.size(), c.find("/></Audio>") - audio.size());
      return states;
    };
    const std::string open = "<State val=\"2\" ";
    const std::string closed = "<State val=\"0\" ";
    EXPECT_TRUE(testing_support::WaitUntil([&] { return audioStates() == open; }, std::chrono::seconds(30 * kSlowdown)))
        << "the microphone opens on entering: " << audioStates();
    for (const std::string& next : {closed, open}) {
      const std::string before = audioStates();
      // A click that lands as the bars hide by themselves is lost: tried
      // again while the state has not moved.
      bool moved = false;
      for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        EXPECT_TRUE(user.WithBars(187, 300, [&](const WindowE2eShot& root) {
          user.ClickToolButton(0, 6, user.BarTop(root));
          return true;
        }));
        moved =
            testing_support::WaitUntil([&] { return audioStates() != before; }, std::chrono::seconds(7 * kSlowdown));
      }
      EXPECT_TRUE(testing_support::WaitUntil([&] { return audioStates() == before + next; },
                                             std::chrono::seconds(20 * kSlowdown)))
          << "after " << before << ": " << audioStates();
    }
    desk.Shot("window_e2e_account_room");
    // The room's own threads, by the names their queues give them: the
    // camera's capture queues, the encoder's reader, the talk clock and the
    // screen's timer queue. The engine's threads have no names of their
    // own; their number falls when the room goes.
    auto roomThreads = [&] {
      std::string found;
      for (const std::string& name : desk.Threads())
        for (const char* room :
             {"ox.videocapture", "videocaptureios", "avencoder-read", "talk-clock", "com.timerQueue"})
          if (name == room) found += name + " ";
      return found;
    };
    const std::string inRoom = roomThreads();
    const size_t threadsInRoom = desk.Threads().size();
    EXPECT_NE(inRoom.find("videocaptureios"), std::string::npos) << "the camera captures: " << inRoom;
    EXPECT_NE(inRoom.find("com.timerQueue"), std::string::npos) << "the screen's timers run: " << inRoom;
    // Leaving: the exit question's Exit; the server sees Ana leave.
    EXPECT_TRUE(user.UntilBarsHide(187, 300));
    user.Xdotool({"key", "Escape", "sleep", "1", "key", "Tab", "key", "Return"});
    EXPECT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
          const std::vector<uint32_t> users = server.RoomUsers(kRoom);
          return std::find(users.begin(), users.end(), ana) == users.end();
        },
        std::chrono::seconds(20 * kSlowdown)))
        << "the server saw the leave";
    // Nothing of the room runs on once it has been left.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return roomThreads().empty(); }, std::chrono::seconds(20 * kSlowdown)))
        << "still running: " << roomThreads();
    EXPECT_LT(desk.Threads().size(), threadsInRoom);
    desk.Shot("window_e2e_account_left");
    desk.StopCleanly();
  }
  {
    SCOPED_TRACE("a wrong password");
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "ana", "--password", "not-pw-a",
                 "--room", std::to_string(kRoom)});
    ASSERT_TRUE(desk.Says("korvana: sign-in failed: 669 ")) << desk.Err();
    // The server's code reaches the user as words, never as its key.
    EXPECT_TRUE(desk.Says("korvana: sign-in failed: 669 The user name or the password is wrong.\n")) << desk.Err();
    EXPECT_TRUE(desk.Says("korvana: sign-in: event login_login\n"));
    const std::string err = desk.Err();
    EXPECT_EQ(WindowE2eOwnFailures(err), 1u) << "one line says what failed: " << err;
    EXPECT_EQ(err.find("korvana: sign-in: event login_ok"), std::string::npos) << err;
    EXPECT_EQ(err.find("in the room"), std::string::npos) << err;
    EXPECT_EQ(err.find("participants: "), std::string::npos) << err;
    EXPECT_EQ(err.find("not-pw-a"), std::string::npos) << "the password never shows: " << err;
    EXPECT_EQ(err.find("_Error_"), std::string::npos) << "no message key: " << err;
    desk.Shot("window_e2e_account_refused");
    desk.StopCleanly();
  }
  {
    SCOPED_TRACE("a room the server does not have");
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "Guest", "--room", "999"});
    EXPECT_TRUE(desk.Says("There is no room with this number, or no meeting server serves it.\n")) << desk.Err();
    const std::string err = desk.Err();
    EXPECT_EQ(err.find("_Error_"), std::string::npos) << "no message key: " << err;
    EXPECT_EQ(err.find("in the room"), std::string::npos) << err;
    desk.Shot("window_e2e_unknown_room");
    desk.StopCleanly();
  }
  server.Stop();
}

// A pen script the window cannot use is one line of error and exit status
// 2, before any window shows: a file that is missing, not JSON, or holding
// a value out of range. One it can use is told, and the demo runs.
TEST(WindowE2eTest, APenScriptIsToldWhenUsableAndIsOneLineOfErrorWhenNot) {
  testing_support::TempHome home;
  const std::string h = home.path();
  struct Case {
    std::string name;
    std::string content;  // empty: no file
    std::string says;
  };
  const std::vector<Case> cases = {
      {"missing.json", "", "korvana: KORVANA_PEN_SCRIPT: cannot read " + h + "missing.json\n"},
      {"text.json", "pens: one", "korvana: KORVANA_PEN_SCRIPT: " + h + "text.json: no JSON"},
      {"battery.json", R"({"pens":[{"identifier":"p","battery":300}]})",
       "korvana: KORVANA_PEN_SCRIPT: " + h + "battery.json: pen 1: \"battery\" is not a whole number from 0 to 255\n"},
  };
  for (const Case& c : cases) {
    if (!c.content.empty()) ASSERT_TRUE(testing_support::WriteFile(h + c.name, c.content));
    Env env = WindowE2eBaseEnv(h);
    env["KORVANA_PEN_SCRIPT"] = h + c.name;
    WindowE2eChild child({KORVANA_WINDOW_EXE}, env, h + "pen.out", h + "pen.err");
    EXPECT_EQ(child.Wait(), 2) << c.name;
    EXPECT_EQ(testing_support::ReadFile(h + "pen.out"), "") << c.name;
    const std::string err = testing_support::ReadFile(h + "pen.err");
    EXPECT_EQ(err.rfind(c.says, 0), 0u) << c.name << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
  }
  // A script it can use: the window says what the kit holds and runs on.
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  ASSERT_TRUE(testing_support::WriteFile(
      desk.h + "pens.json",
      R"({"power":"off","pens":[{"identifier":"p1","name":"Pen"},{"identifier":"p2","connect":"silent"}]})"));
  desk.env["KORVANA_PEN_SCRIPT"] = desk.h + "pens.json";
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  EXPECT_TRUE(desk.Says("korvana: the simulated pen kit holds 2 pens, Bluetooth off\n")) << desk.Err();
  EXPECT_TRUE(desk.Says("korvana: in the room\n")) << desk.Err();
  desk.StopCleanly();
}

}  // namespace

// The home tab's settings, as a user reaches them: after the demo room is
// left, the settings tab shows the signed-in user's list and tells its
// load; its red sign-out button asks first (and tells so), and "Exit"
// signs out back to the first screen. A suite of its own: each suite is one
// ctest run with its own time-out.
TEST(WindowE2eSettingsTest, TheHomeTabsSettingsSignOutToTheFirstScreen) {
  constexpr int kWidth = 375, kHeight = 667;
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  WindowE2eUser user(desk, kWidth, kHeight);
  // Out of the room: Esc asks whether to leave, Exit leaves.
  EXPECT_TRUE(user.UntilBarsHide(kWidth / 2, 200));
  user.Xdotool({"key", "Escape", "sleep", "1", "key", "Tab", "key", "Return"});
  ASSERT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return WindowE2eListRows(root, kHeight) == 4; }));
  // The tab bar's last tab: the settings.
  const size_t beforeTab = desk.Err().size();
  user.Click(kWidth * 5 / 6, kHeight - 25);
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        return desk.Err().find("korvana: settings: event mid_setting_load\n", beforeTab) != std::string::npos;
      },
      std::chrono::seconds(30 * kSlowdown)))
      << desk.Err().substr(beforeTab);
  // The sign-out button's red title, below the rows.
  int red = -1;
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    for (int y = 44; y < kHeight - 50; ++y)
      for (int x = kWidth / 2 - 40; x < kWidth / 2 + 40; ++x) {
        const uint8_t* p = root.At(x, y);
        if (p[2] > 200 && p[1] < 60 && p[0] < 60) {
          red = y;
          return true;
        }
      }
    return false;
  })) << "the sign-out button";
  desk.Shot("window_e2e_settings_home");
  ASSERT_GT(red, 0);
  const size_t beforeQuit = desk.Err().size();
  user.Click(kWidth / 2, red + 2);
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        return desk.Err().find("korvana: settings: event mid_setting_quit\n", beforeQuit) != std::string::npos;
      },
      std::chrono::seconds(30 * kSlowdown)))
      << desk.Err().substr(beforeQuit);
  desk.Shot("window_e2e_settings_logout");
  // Cancel first, then the red Exit on the alert's right.
  int exitX = -1, exitY = -1;
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) {
    for (int y = 44; y < kHeight - 50; ++y)
      for (int x = kWidth / 2 + 10; x < kWidth - 10; ++x) {
        const uint8_t* p = root.At(x, y);
        if (p[2] > 200 && p[1] < 90 && p[0] < 90) {
          exitX = x;
          exitY = y;
          return true;
        }
      }
    return false;
  })) << "the alert's Exit";
  ASSERT_GT(exitX, 0);
  user.Click(exitX + 2, exitY + 3);
  EXPECT_TRUE(desk.Says("korvana: settings: sign out")) << desk.Err().substr(beforeQuit);
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return desk.Run({"/usr/bin/xdotool", "search", "--name", "^Korvana - Sign in$"}, "search") == 0; },
      std::chrono::seconds(30 * kSlowdown)))
      << "the first screen";
  desk.Shot("window_e2e_settings_signed_out");
  desk.StopCleanly();
  EXPECT_EQ(WindowE2eOwnFailures(desk.Err()), 0u) << desk.Err();
}
