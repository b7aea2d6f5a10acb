// The contacts of the built program on the demo, driven from outside as a
// user would: in the room, More's invitation lists the directory with the
// demo participant in a meeting, and ticking him and Submit hands his
// record on; out of the room, the contacts tab lists the departments, the
// search finds him by nickname, collecting him puts him in the collection,
// and a group of two is created and deleted. The window tells what its
// contact screens show, with the screen places of their rows; the clicks
// go there, and screenshots show the rest.
#include <cstdio>
#include <string>
#include <vector>

#include "window_e2e_support.h"

namespace {

// One entry of a told line: "text@x,y".
struct ContactsE2eSpot {
  std::string text;
  int x = 0;
  int y = 0;
};

std::vector<ContactsE2eSpot> ContactsE2eSpots(const std::string& line) {
  std::vector<ContactsE2eSpot> spots;
  const size_t shows = line.find(" shows ");
  const size_t offers = line.find(" offers ");
  size_t at = shows != std::string::npos ? shows + 7 : offers != std::string::npos ? offers + 8 : 0;
  while (at < line.size()) {
    size_t end = line.find(", ", at);
    if (end == std::string::npos) end = line.size();
    const std::string item = line.substr(at, end - at);
    const size_t mark = item.rfind('@');
    ContactsE2eSpot spot;
    if (mark != std::string::npos && std::sscanf(item.c_str() + mark + 1, "%d,%d", &spot.x, &spot.y) == 2) {
      spot.text = item.substr(0, mark);
      spots.push_back(spot);
    }
    at = end + 2;
  }
  return spots;
}

// The lines "korvana: contacts: ..." of the window.
class ContactsE2eLines {
 public:
  explicit ContactsE2eLines(WindowE2eDesk& desk) : desk_(desk) {}
  size_t Mark() const { return desk_.Err().size(); }
  // The last line after `from` that `holds` (without its head), waiting for
  // the first one; empty when none came.
  std::string Await(size_t from, const std::function<bool(const std::string&)>& holds,
                    std::chrono::milliseconds bound = std::chrono::seconds(60 * kSlowdown)) {
    std::string found;
    testing_support::WaitUntil(
        [&] {
          const std::string err = desk_.Err();
          std::istringstream lines(err.substr(std::min(from, err.size())));
          for (std::string line; std::getline(lines, line);)
            if (line.rfind(kHead, 0) == 0 && holds(line.substr(sizeof(kHead) - 1))) found = line.substr(sizeof(kHead) - 1);
          return !found.empty();
        },
        bound);
    return found;
  }
  // The last line of the screen `name` after `from` showing every text.
  static std::function<bool(const std::string&)> Screen(const std::string& name, const std::vector<std::string>& texts) {
    return [name, texts](const std::string& line) {
      if (line.rfind(name + " shows ", 0) != 0) return false;
      for (const std::string& text : texts)
        if (line.find(text) == std::string::npos) return false;
      return true;
    };
  }
  std::string AwaitScreen(size_t from, const std::string& name, const std::vector<std::string>& texts) {
    return Await(from, Screen(name, texts));
  }
  bool AwaitText(size_t from, const std::string& text) {
    return !Await(from, [&](const std::string& line) { return line.find(text) != std::string::npos; }).empty();
  }
  std::string Since(size_t from) const {
    const std::string err = desk_.Err();
    return err.substr(std::min(from, err.size()));
  }

 private:
  static constexpr char kHead[] = "korvana: contacts: ";
  WindowE2eDesk& desk_;
};

// The entry whose text starts with `prefix`; an empty text when none does.
ContactsE2eSpot ContactsE2eFind(const std::string& line, const std::string& prefix) {
  for (const ContactsE2eSpot& spot : ContactsE2eSpots(line))
    if (spot.text.rfind(prefix, 0) == 0) return spot;
  return {};
}

// The lowest white row of the column at x: the bottom of an alert over the
// dimmed window.
int ContactsE2eAlertBottom(const WindowE2eShot& root, int x, int height) {
  for (int y = height - 1; y > 0; --y) {
    const uint8_t* p = root.At(x, y);
    if (p[0] > 245 && p[1] > 245 && p[2] > 245) return y;
  }
  return -1;
}

TEST(WindowE2eContactsTest, TheDirectoryItsCollectionGroupsAndAnInvitationOnTheDemo) {
  constexpr int kWidth = 375, kHeight = 667;
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  WindowE2eUser user(desk, kWidth, kHeight);
  ContactsE2eLines lines(desk);
  // A click that opens a screen, again when the window did not take it (a
  // click just as a layer comes to rest can be lost); where it lands a
  // second time is empty on the screen it opened.
  auto openBy = [&](int x, int y, const std::function<bool(const std::string&)>& opened) {
    std::string line;
    for (int attempt = 0; attempt < 3 && line.empty(); ++attempt) {
      const size_t from = lines.Mark();
      user.Click(x, y);
      line = lines.Await(from, opened, std::chrono::seconds(15 * kSlowdown));
    }
    return line;
  };

  // An alert over the dimmed window once it has come to rest (it rises as
  // it fades in): its bottom at the same place in two looks in a row.
  auto alertAtRest = [&](int& bottom) {
    bottom = -1;
    return [&bottom](const WindowE2eShot& root) {
      const int seen = ContactsE2eAlertBottom(root, kWidth / 2 + 60, kHeight);
      const bool rests = seen > 0 && seen < kHeight - 100 && seen == bottom;
      bottom = seen;
      return rests;
    };
  };

  // --- In the room: More, "Invite contacts" (the third row, its icon orange).
  const uint32_t moreBackground = 0xF0F2F6;
  constexpr int kInviteRowY = 44 + 180 + 20 + 2 * 44 + 22;
  auto morePage = [&](const WindowE2eShot& root) {
    const uint8_t* icon = root.At(27, kInviteRowY);
    return WindowE2eNear(root.At(4, kHeight - 8), moreBackground, 4) && icon[2] > 200 && icon[1] > 120 &&
           icon[1] < 200 && icon[0] < 90;
  };
  ASSERT_TRUE(user.OpenRoomScreen(5, morePage)) << "the More page shows";
  size_t mark = lines.Mark();
  std::string line = openBy(kWidth / 2, kInviteRowY, [](const std::string& l) {
    return l.find(" shows ") != std::string::npos && l.find("Meetings@") != std::string::npos;
  });
  ASSERT_FALSE(line.empty()) << "the selection lists the directory: " << lines.Since(mark);
  // Choosing for the meeting: the collection and the groups, then the departments.
  EXPECT_NE(line.find("My collection@"), std::string::npos) << line;
  EXPECT_NE(line.find("My groups@"), std::string::npos) << line;
  ContactsE2eSpot meetings = ContactsE2eFind(line, "Meetings");
  mark = lines.Mark();
  line = openBy(kWidth / 2, meetings.y, ContactsE2eLines::Screen("Meetings", {"Bob state_meeting@"}));
  ASSERT_FALSE(line.empty()) << "Bob in a meeting: " << lines.Since(mark);
  ContactsE2eSpot bob = ContactsE2eFind(line, "Bob");
  mark = lines.Mark();
  user.Click(kWidth / 2, bob.y);
  EXPECT_FALSE(lines.AwaitScreen(mark, "Meetings", {"Bob state_meeting chosen@"}).empty())
      << "ticked: " << lines.Since(mark);
  line = lines.Await(mark, [](const std::string& l) { return l.rfind("bar up, chosen 1/100 Bob, ", 0) == 0; });
  ASSERT_FALSE(line.empty()) << "the bar: " << lines.Since(mark);
  ContactsE2eSpot submit = ContactsE2eFind(line.substr(line.rfind(", ") + 2), "Submit on");
  ASSERT_FALSE(submit.text.empty()) << line;
  EXPECT_GT(submit.y, kHeight - 90) << "Submit on the bar at the bottom edge: " << line;
  desk.Shot("window_e2e_contacts_invite");
  mark = lines.Mark();
  user.Click(submit.x, submit.y);
  EXPECT_TRUE(lines.AwaitText(mark, "invite Bob (9001)")) << "his record handed on: " << lines.Since(mark);
  EXPECT_TRUE(user.LookUntil(morePage)) << "back on the More page";

  // --- Out of the room: Esc back to the room, Esc and Exit leave it.
  user.Xdotool({"key", "Escape"});
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return !morePage(root); })) << "back in the room";
  EXPECT_TRUE(user.UntilBarsHide(kWidth / 2, 200));
  user.Xdotool({"key", "Escape", "sleep", "1", "key", "Tab", "key", "Return"});
  ASSERT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
  EXPECT_TRUE(user.LookUntil([&](const WindowE2eShot& root) { return WindowE2eListRows(root, kHeight) == 4; }));

  // The contacts tab (the middle one of three): the company's name over
  // the collection, the groups and its departments in name order.
  mark = lines.Mark();
  line = openBy(kWidth / 2, kHeight - 25, ContactsE2eLines::Screen("Korvana Demo", {"Engineering@", "Meetings@"}));
  ASSERT_FALSE(line.empty()) << "the tab: " << lines.Since(mark);
  {
    std::vector<std::string> texts;
    for (const ContactsE2eSpot& spot : ContactsE2eSpots(line)) texts.push_back(spot.text);
    ASSERT_GE(texts.size(), 4u) << line;
    EXPECT_EQ(texts[0], "My collection") << line;
    EXPECT_EQ(texts[1], "My groups") << line;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Engineering"), texts.end()) << line;
    EXPECT_LT(line.find("Engineering@"), line.find("Meetings@")) << line;
  }
  desk.Shot("window_e2e_contacts_tab");
  const std::string tabLine = line;

  // The search, from the bar above the list: "bO" finds Bob by nickname.
  mark = lines.Mark();
  ASSERT_FALSE(openBy(kWidth / 2, 44 + 25, ContactsE2eLines::Screen("search", {})).empty())
      << "the search screen: " << lines.Since(mark);
  // Its field (the bar at the top, left of Cancel) has the keyboard at once.
  user.Xdotool({"type", "--delay", "80", "bO"});
  line = lines.AwaitScreen(mark, "search", {"Bob state_"});
  desk.Shot("window_e2e_contacts_search");
  ASSERT_FALSE(line.empty()) << "the search: " << lines.Since(mark);
  EXPECT_EQ(ContactsE2eSpots(line).size(), 1u) << line;
  mark = lines.Mark();
  user.Xdotool({"key", "Escape"});  // as Cancel
  ASSERT_TRUE(lines.AwaitText(mark, "search is gone")) << lines.Since(mark);

  // Bob's sheet in his department: Collect, and his row shows the star.
  meetings = ContactsE2eFind(tabLine, "Meetings");
  mark = lines.Mark();
  line = openBy(kWidth / 2, meetings.y, ContactsE2eLines::Screen("Meetings", {"Bob state_"}));
  ASSERT_FALSE(line.empty()) << lines.Since(mark);
  // Out of the room the demo participant is still in the demo meeting.
  EXPECT_NE(line.find("Bob state_meeting@"), std::string::npos) << line;
  bob = ContactsE2eFind(line, "Bob");
  mark = lines.Mark();
  user.Click(kWidth / 2, bob.y);
  line = lines.Await(mark, [](const std::string& l) { return l.rfind("sheet Bob offers ", 0) == 0; });
  ASSERT_FALSE(line.empty()) << "Bob's sheet: " << lines.Since(mark);
  ContactsE2eSpot collect = ContactsE2eFind(line, "Collect");
  ASSERT_FALSE(collect.text.empty()) << line;
  EXPECT_FALSE(ContactsE2eFind(line, "Call").text.empty()) << line;
  desk.Shot("window_e2e_contacts_sheet");
  mark = lines.Mark();
  user.Click(collect.x, collect.y);
  EXPECT_FALSE(lines.AwaitScreen(mark, "Meetings", {"Bob state_meeting collected@"}).empty())
      << "collected: " << lines.Since(mark);

  // "My collection" lists him.
  mark = lines.Mark();
  user.Xdotool({"key", "Escape"});
  line = lines.AwaitScreen(mark, "Korvana Demo", {"My collection@"});
  ASSERT_FALSE(line.empty()) << "back at the tab's root: " << lines.Since(mark);
  ContactsE2eSpot collection = ContactsE2eFind(line, "My collection");
  mark = lines.Mark();
  line = openBy(kWidth / 2, collection.y, [](const std::string& l) {
    return l.rfind("Korvana Demo ", 0) != 0 && l.find(" shows Bob state_meeting collected@") != std::string::npos;
  });
  EXPECT_FALSE(line.empty()) << "the collection: " << lines.Since(mark);
  EXPECT_EQ(ContactsE2eSpots(line).size(), 1u) << line;
  desk.Shot("window_e2e_contacts_collection");

  // A group of two: "My groups" is empty and offers to create one.
  mark = lines.Mark();
  user.Xdotool({"key", "Escape"});
  line = lines.AwaitScreen(mark, "Korvana Demo", {"My groups@"});
  ASSERT_FALSE(line.empty()) << lines.Since(mark);
  ContactsE2eSpot groups = ContactsE2eFind(line, "My groups");
  mark = lines.Mark();
  auto emptyGroups = [](const std::string& l) {
    const std::vector<ContactsE2eSpot> spots = ContactsE2eSpots(l);
    return spots.size() == 1u && spots[0].text == "Create group";
  };
  line = openBy(kWidth / 2, groups.y, emptyGroups);
  ASSERT_FALSE(line.empty()) << "no groups yet: " << lines.Since(mark);
  const std::string groupsName = line.substr(0, line.find(" shows "));
  ContactsE2eSpot create = ContactsE2eSpots(line)[0];
  desk.Shot("window_e2e_contacts_no_groups");
  mark = lines.Mark();
  user.Click(create.x, create.y);
  // The selection for a new group lists no groups of its own.
  line = lines.Await(mark, [](const std::string& l) {
    return l.find("Engineering@") != std::string::npos && l.find("My groups@") == std::string::npos;
  });
  ASSERT_FALSE(line.empty()) << "the selection for a group: " << lines.Since(mark);
  ContactsE2eSpot engineering = ContactsE2eFind(line, "Engineering");
  mark = lines.Mark();
  line = openBy(kWidth / 2, engineering.y, ContactsE2eLines::Screen("Engineering", {"Carol state_", "Erin state_"}));
  ASSERT_FALSE(line.empty()) << lines.Since(mark);
  const ContactsE2eSpot carol = ContactsE2eFind(line, "Carol"), erin = ContactsE2eFind(line, "Erin");
  mark = lines.Mark();
  user.Click(kWidth / 2, carol.y);
  EXPECT_FALSE(lines.Await(mark, [](const std::string& l) { return l.rfind("bar up, chosen 1/100 Carol, Submit off@", 0) == 0; })
                   .empty())
      << "one is not a group: " << lines.Since(mark);
  mark = lines.Mark();
  user.Click(kWidth / 2, erin.y);
  line = lines.Await(mark, [](const std::string& l) { return l.rfind("bar up, chosen 2/100 Carol Erin, ", 0) == 0; });
  ASSERT_FALSE(line.empty()) << lines.Since(mark);
  submit = ContactsE2eFind(line.substr(line.rfind(", ") + 2), "Submit on");
  ASSERT_FALSE(submit.text.empty()) << line;
  desk.Shot("window_e2e_contacts_new_group");
  user.Click(submit.x, submit.y);
  // The name prompt takes the keyboard; OK is its lower right button.
  int bottom = -1;
  EXPECT_TRUE(user.LookUntil(alertAtRest(bottom))) << "the group name prompt";
  user.Xdotool({"type", "--delay", "80", "Builders"});
  desk.Shot("window_e2e_contacts_group_name");
  mark = lines.Mark();
  user.Click(kWidth / 2 + 60, bottom - 20);
  line = lines.AwaitScreen(mark, groupsName, {"Builders"});
  ASSERT_FALSE(line.empty()) << "the new group listed: " << lines.Since(mark);
  EXPECT_EQ(ContactsE2eSpots(line).size(), 1u) << line;
  // The list fills in under the choosing screens while they wait for the
  // server; they go once it has answered, and the list is in view.
  EXPECT_FALSE(lines.Await(mark, [](const std::string& l) { return l == "Engineering is gone"; }).empty())
      << "the choosing screens gone: " << lines.Since(mark);
  desk.Shot("window_e2e_contacts_groups");

  // Deleted by its row's menu, after the question (Delete on its right).
  ContactsE2eSpot builders = ContactsE2eFind(line, "Builders");
  // The keys go to the menu once it shows, and the click to the question
  // once it shows and has come to rest (a slow machine takes its time).
  const auto saidSince = [&](size_t from, const std::string& text) {
    return testing_support::WaitUntil([&] { return desk.Err().find(text, from) != std::string::npos; },
                                      std::chrono::seconds(60 * kSlowdown));
  };
  const size_t beforeMenu = desk.Err().size();
  user.Xdotool({"mousemove", std::to_string(kWidth / 2), std::to_string(builders.y), "click", "3"});
  ASSERT_TRUE(saidSince(beforeMenu, "korvana: menu: [")) << "the row's menu";
  const size_t beforeQuestion = desk.Err().size();
  user.Xdotool({"key", "Down", "key", "Return"});
  ASSERT_TRUE(saidSince(beforeQuestion, "korvana: alert: ")) << "the question";
  ASSERT_TRUE(user.LookUntil(alertAtRest(bottom))) << "the question at rest";
  desk.Shot("window_e2e_contacts_delete_group");
  mark = lines.Mark();
  user.Click(kWidth / 2 + 60, bottom - 20);
  EXPECT_FALSE(lines.Await(mark, [&](const std::string& l) { return l.rfind(groupsName + " ", 0) == 0 && emptyGroups(l); })
                   .empty())
      << "the group deleted: " << lines.Since(mark);
  desk.Shot("window_e2e_contacts_group_deleted");

  EXPECT_EQ(WindowE2eOwnFailures(desk.Err()), 0u) << desk.Err();
  desk.StopCleanly();
}

}  // namespace
