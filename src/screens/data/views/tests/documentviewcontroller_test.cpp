// The room document list on a private X server: its levels over a meeting
// screen in the navigation stack, the rows and their looks, choosing folders
// and files by mouse and keyboard, the room's file events arriving through
// the room hub, presenter loss and the empty tip. Screenshots of the levels
// at 375x667 and 667x375.
#include "screens/data/views/documentviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "bridge/convert.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomnotify.h"
#include "conference/confdatacontainer.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "shell/localizedstrings.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"

namespace {

using dataarea::views::DocumentTable;
using dataarea::views::DocumentTableViewController;
using dataarea::views::DocumentViewController;

std::string DlText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// Kind 0 entries are listed as folders and 1 to 3 as files, 4 marks the top folder, and 7 serves
// below as a kind the list does not know. Fields not set here keep their defaults.
bridge::FileListItemObj DlEntry(uint16_t kind, const std::string& guid, const std::string& parent,
                                const std::string& name) {
  bridge::FileListItemObj e;
  e.wFileType = kind;
  e.guidFile = guid;
  e.guidParent = parent;
  e.strFileDisplayName = name;
  return e;
}

// The navigation stack starts with the meeting screen, and the list is pushed over it. The links
// given to the list record its calls in the vectors and counters below, so a test can check what
// the list asked of its surroundings as well as what it shows.
class DocumentListTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // The scale and the text lookup are global, not per window, so TearDown has to put both back
    // for the tests that follow.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return DlText(key); });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    meeting = std::make_shared<shell::views::BaseViewController>();
    meeting->setTitle("Meeting");
    nav = std::make_shared<shell::views::StyledNavigationController>(meeting);
    window->setRootViewController(nav);
    window->show();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A top folder with two folders and a file; "Reports" holds a file and
    // the folder "2026", which holds one more.
    room = {DlEntry(4, "{TOP}", "", "Room"),          DlEntry(0, "{REP}", "{TOP}", "Reports"),
            DlEntry(0, "{PIC}", "{TOP}", "Pictures"), DlEntry(1, "{WEL}", "{TOP}", "welcome.txt"),
            DlEntry(2, "{Q1}", "{REP}", "q1.pdf"),    DlEntry(0, "{Y26}", "{REP}", "2026"),
            DlEntry(3, "{PLAN}", "{Y26}", "plan.ppt")};
  }
  // Controllers and window go first and the events are pumped last, while the fixture's members
  // still exist: the links capture the fixture, and a queued callback may still write to them.
  void TearDown() override {
    list.reset();
    nav.reset();
    window.reset();
    meeting.reset();
    shell::views::BaseViewController::ClearTopVC();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  // The callbacks capture the fixture and read its members when called, so a later change to room
  // or presenter is seen by the next call. The hub is shared, so signals raised by the test reach
  // the list.
  dataarea::DocumentListLinks Links() {
    dataarea::DocumentListLinks l;
    l.roomFileList = [this](std::vector<bridge::FileListItemObj>* out) {
      // Appends to the caller's vector and leaves what is already in it.
      out->insert(out->end(), room.begin(), room.end());
    };
    l.hub = hub;
    l.setMainViewLayout = [this](int64_t layout) { layouts.push_back(layout); };
    // Counts the call and also does the pop, so tests can check both the request and the resulting
    // stack.
    l.popToMeeting = [this] {
      ++popsToMeeting;
      nav->popToViewController(meeting.get(), true);
    };
    l.openFile = [this](const bridge::FileListItemObj& item) { opened.push_back(item.guidFile); };
    l.setUploadParent = [this](const std::string& guid) { uploadParents.push_back(guid); };
    l.localUserIsPresenter = [this] { return presenter; };
    l.isLandscape = [this] { return landscape.Signal(); };
    // Queued on the main loop, not run at once. That is why rows do not change until events are
    // pumped, and why tests wait after raising a signal.
    l.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    return l;
  }
  // The list pushed over the meeting screen, as the data area does.
  void Open() {
    // A test that needs other room entries changes room before calling this.
    list = std::make_shared<DocumentViewController>(Links());
    nav->pushViewController(list, true);
    Settle();
  }
  // Ends a running push or pop first, then lets queued work and layout happen, so the top
  // controller and the row rectangles are final when the helper returns.
  void Settle() {
    nav->endTransitions();
    testing_support::PumpEvents();
  }
  // The table of the level on top of the stack.
  DocumentTable* TopTable() {
    // The root and the deeper levels are different controller types, so both are tried; the
    // meeting screen gives null. The pointer is not owning and is good only while its controller
    // lives, so fetch it again after each navigation.
    auto top = nav->topViewController();
    if (auto* l = dynamic_cast<DocumentTableViewController*>(top.get())) return l->table();
    if (auto* r = dynamic_cast<DocumentViewController*>(top.get())) return r->table();
    return nullptr;
  }
  // Empty both for a table without rows and for a top screen without a table, so a test that
  // expects no rows should also check which screen is on top.
  std::vector<std::string> RowNames() {
    std::vector<std::string> out;
    if (auto* t = TopTable())
      for (const auto& r : t->rows()) out.push_back(r.name);
    return out;
  }
  // The assertions return from this helper only; the calling test continues after a failure.
  void ClickRow(int row) {
    DocumentTable* t = TopTable();
    ASSERT_NE(t, nullptr);
    ASSERT_LT(row, t->count());
    // The item rectangle is in viewport coordinates, so the click has to go to the viewport and
    // not to the table itself.
    const QRect r = t->visualItemRect(t->item(row));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
    Settle();
  }
  // Sends the key straight to the top table wherever the focus is, so it also works when the
  // window is not active. TypeKey is the one that tests the focus.
  void Key(int key) {
    DocumentTable* t = TopTable();
    ASSERT_NE(t, nullptr);
    QTest::keyClick(t, static_cast<Qt::Key>(key));
    Settle();
  }
  // A key where the keyboard focus is, as a user types it.
  void TypeKey(int key) {
    // Null when no window of the application is active, so a test using this activates the window
    // first.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "nothing has the keyboard focus";
    QTest::keyClick(focus, static_cast<Qt::Key>(key));
    Settle();
  }
  // Waits until the posted event handlers ran.
  bool WaitFor(const std::function<bool()>& pred) {
    // Transitions are ended at every poll, because a handled event may itself pop levels and the
    // condition must see the finished stack. Callers assert the result, so an event that never
    // takes effect fails the test.
    return testing_support::PumpUntil([&] {
      nav->endTransitions();
      return pred();
    });
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  // Checks only that each picture was saved, not what it shows. The tag is read from the window
  // after the resize, giving 375x667 and then 667x375.
  void Shots(const std::string& name) {
    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      window->resize(size);
      testing_support::PumpEvents();
      EXPECT_FALSE(testing_support::SaveScreenshot(window.get(), name + "_" + Tag()).empty());
    }
    // Back to portrait, since the pixel positions sampled after a call assume a width of 375.
    window->resize(375, 667);
    testing_support::PumpEvents();
  }
  // Finds the label by its text, the same as the bar's title, and gives null when no label
  // matches.
  QLabel* TitleLabel() {
    for (QLabel* l : nav->navigationBar()->widget()->findChildren<QLabel*>())
      if (l->text().toStdString() == nav->navigationBar()->titleText()) return l;
    return nullptr;
  }
  // An empty string stands for no tip at all as well as for one that is not showing.
  std::string Tip() {
    auto* hud = shell::views::AppAdditions::hud();
    return hud && hud->isShowing() ? hud->labelText() : std::string();
  }

  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<shell::views::BaseViewController> meeting;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  std::shared_ptr<DocumentViewController> list;
  std::shared_ptr<bridge::MeetingInsideManager> hub = std::make_shared<bridge::MeetingInsideManager>();
  std::vector<bridge::FileListItemObj> room;
  // Holds its latest value, so a level that subscribes late still learns the current orientation.
  platform::reactive::BehaviorSubject<bool> landscape{false};
  // Changing this tells the list nothing; it asks again when the hub raises signalUserDataState.
  bool presenter = true;
  std::vector<int64_t> layouts;
  int popsToMeeting = 0;
  std::vector<std::string> opened;
  std::vector<std::string> uploadParents;
};

// The entry of kind 4 is not a row itself: its direct children are, in the order of the room list,
// and entries deeper down such as q1.pdf stay out.
TEST_F(DocumentListTest, RootShowsTheTopFolderInListOrderWithItsLooks) {
  Open();
  EXPECT_EQ(nav->topViewController(), list);
  EXPECT_EQ(nav->navigationBar()->titleText(), "Document");
  EXPECT_FALSE(nav->isNavigationBarHidden());
  ASSERT_EQ(RowNames(), (std::vector<std::string>{"Reports", "Pictures", "welcome.txt"}));
  const auto& rows = list->table()->rows();
  EXPECT_EQ(rows[0].look, (dataarea::DocumentRowLook{"folder", true}));
  EXPECT_EQ(rows[1].look, (dataarea::DocumentRowLook{"folder", true}));
  EXPECT_EQ(rows[2].look, (dataarea::DocumentRowLook{"file", false}));
  EXPECT_EQ(list->currentTableVC(), list);
  Shots("document_root");

  // Sampled: the 20-point header in "F0F2F6", white rows of 44 with the
  // folder picture's yellow, the chevron's grey, and the background below.
  const QImage img = testing_support::GrabImage(window.get());
  // The image covers the whole window, so view and row positions are mapped to window coordinates
  // before sampling.
  const QPoint origin = list->view()->mapTo(window.get(), QPoint(0, 0));
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, 200, origin.y() + 10), QColor(0xF0, 0xF2, 0xF6)))
      << testing_support::ColorText(testing_support::PixelAt(img, 200, origin.y() + 10));
  const QRect row0 = list->table()->visualItemRect(list->table()->item(0));
  EXPECT_EQ(row0.height(), 44);
  const QPoint r0 = list->table()->viewport()->mapTo(window.get(), row0.topLeft());
  // The first row starts right below the header of 20.
  EXPECT_EQ(r0.y(), origin.y() + 20);
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, 200, r0.y() + 10), Qt::white));
  // The point is 29 from the left and halfway down the row of 44, with a wider colour tolerance
  // than the plain areas get.
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, 15 + 14, r0.y() + 22), QColor(0xF5, 0xB8, 0x41), 20))
      << testing_support::ColorText(testing_support::PixelAt(img, 15 + 14, r0.y() + 22));
  bool chevron = false;
  // Searches x from 345 to 364 and 16 lines around the row's middle; one matching pixel is enough,
  // so the exact shape does not matter.
  for (int x = 375 - 30; x < 375 - 10; ++x)
    for (int y = r0.y() + 14; y < r0.y() + 30; ++y)
      if (testing_support::ColorNear(testing_support::PixelAt(img, x, y), QColor(0xC7, 0xC7, 0xCC), 12)) chevron = true;
  EXPECT_TRUE(chevron) << "a folder's disclosure indicator";
  // Three rows of 44 end at 132, so this point, at 172, is 40 below the last one.
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, 200, r0.y() + 3 * 44 + 40), QColor(0xF0, 0xF2, 0xF6)));
}

TEST_F(DocumentListTest, FoldersOpenTheirLevelsAndBackReturns) {
  Open();
  ClickRow(0);
  auto levels = list->levels();
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(nav->topViewController(), levels[0]);
  EXPECT_EQ(list->currentTableVC(), levels[0]);
  EXPECT_EQ(nav->navigationBar()->titleText(), "Reports");
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"q1.pdf", "2026"}));
  ClickRow(1);
  EXPECT_EQ(nav->navigationBar()->titleText(), "2026");
  EXPECT_EQ(RowNames(), std::vector<std::string>{"plan.ppt"});
  Shots("document_level");
  // The path includes the top folder, so it is one longer than the stack of levels: Room, Reports,
  // 2026 against two levels.
  EXPECT_EQ(list->model().folderPath().size(), 3u);

  // The level's back arrow: one level down, reloaded.
  auto* back = nav->topViewController()->leftBarWidget();
  // Fatal, because the click below needs a widget.
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  Settle();
  EXPECT_EQ(nav->navigationBar()->titleText(), "Reports");
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"q1.pdf", "2026"}));
  EXPECT_EQ(list->model().folderPath().size(), 2u);
  EXPECT_EQ(list->currentTableVC(), list->levels().at(0));
}

TEST_F(DocumentListTest, KeyboardMovesOpensAndGoesBack) {
  Open();
  Key(Qt::Key_Down);  // Pictures
  Key(Qt::Key_Up);    // Reports
  // Return and the keypad's Enter are different keys in Qt, so one level is opened with each.
  Key(Qt::Key_Return);
  EXPECT_EQ(nav->navigationBar()->titleText(), "Reports");
  Key(Qt::Key_Down);  // 2026
  Key(Qt::Key_Enter);
  EXPECT_EQ(nav->navigationBar()->titleText(), "2026");
  Key(Qt::Key_Escape);
  EXPECT_EQ(nav->navigationBar()->titleText(), "Reports");
  Key(Qt::Key_Escape);
  EXPECT_EQ(nav->topViewController(), list);
  EXPECT_EQ(list->model().folderPath().size(), 1u);
  // The path is down to the top folder, so this press has no level left to close and pops the list
  // itself.
  Key(Qt::Key_Escape);
  EXPECT_EQ(nav->topViewController(), meeting) << "Esc on the root leaves the list";
  EXPECT_TRUE(nav->isNavigationBarHidden());
  EXPECT_TRUE(opened.empty());
}

TEST_F(DocumentListTest, TheShownLevelHasTheKeyboardFocus) {
  // Qt reports a focus widget only while a window of the application is active.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  Open();
  EXPECT_EQ(QApplication::focusWidget(), list->table());
  TypeKey(Qt::Key_Return);  // Reports, the first row
  ASSERT_EQ(list->levels().size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), list->levels()[0]->table());
  TypeKey(Qt::Key_Down);
  TypeKey(Qt::Key_Return);  // 2026
  EXPECT_EQ(nav->navigationBar()->titleText(), "2026");
  TypeKey(Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), list->levels().at(0)->table());
  TypeKey(Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), list->table());
  // From Reports in row 0, two steps down reach row 2.
  TypeKey(Qt::Key_Down);
  TypeKey(Qt::Key_Down);
  TypeKey(Qt::Key_Return);  // welcome.txt
  EXPECT_EQ(opened, std::vector<std::string>{"{WEL}"});
}

TEST_F(DocumentListTest, ChoosingAFileThreeLevelsDownOpensItOverTheMeeting) {
  Open();
  ClickRow(0);
  ClickRow(1);
  Key(Qt::Key_Return);  // plan.ppt, the focused first row
  // One layout request, with value 1, and one pop, although two levels lay above the root.
  EXPECT_EQ(layouts, std::vector<int64_t>{1});
  EXPECT_EQ(popsToMeeting, 1);
  EXPECT_EQ(opened, std::vector<std::string>{"{PLAN}"});
  EXPECT_EQ(nav->topViewController(), meeting);
  // The fixture still holds the list after the pop, so its model can be read: choosing the file
  // has cut the path back from three folders to the top one.
  ASSERT_EQ(list->model().folderPath().size(), 1u);
  EXPECT_EQ(list->model().folderPath()[0]->guidFile, "{TOP}");
  EXPECT_EQ(list->currentTableVC(), list);
}

TEST_F(DocumentListTest, TopFoldersAndUnknownKindsOnlyDeselect) {
  // A second entry of the top folder, listed inside Reports: it joins the
  // path at load but names the same folder, so the root is unchanged.
  room.push_back(DlEntry(4, "{TOP}", "{REP}", "inner top"));
  // Both extra entries are added before the list opens, and they come last in Reports because rows
  // follow the room list.
  room.push_back(DlEntry(7, "{ODD}", "{REP}", "odd"));
  Open();
  ClickRow(0);
  ASSERT_EQ(RowNames(), (std::vector<std::string>{"q1.pdf", "2026", "inner top", "odd"}));
  auto top = nav->topViewController();
  ClickRow(2);
  ClickRow(3);
  // The same controller is still on top, so neither click opened a level.
  EXPECT_EQ(nav->topViewController(), top);
  EXPECT_TRUE(TopTable()->selectedItems().isEmpty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(DocumentListTest, RoomEventsKeepTheOpenLevelCurrent) {
  Open();
  ClickRow(0);  // Reports
  hub->signalAddFile.OnNext(DlEntry(1, "{NEW}", "{REP}", "new.pdf"));
  EXPECT_EQ(RowNames().size(), 2u) << "events are applied after the current pass";
  ASSERT_TRUE(WaitFor([&] { return RowNames().size() == 3; }));
  EXPECT_EQ(RowNames().back(), "new.pdf");

  // A folder that arrives through the file signal becomes the parent for uploads; new.pdf, which
  // came the same way, did not set one.
  hub->signalAddFile.OnNext(DlEntry(0, "{UP}", "{REP}", "Uploads"));
  ASSERT_TRUE(WaitFor([&] { return RowNames().size() == 4; }));
  EXPECT_EQ(uploadParents, std::vector<std::string>{"{UP}"});

  // Moved out of the open folder into Pictures, so the row disappears here.
  hub->signalMoveFile.OnNext({"{Q1}", "{PIC}", 0});
  ASSERT_TRUE(WaitFor([&] { return RowNames().size() == 3; }));
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"2026", "new.pdf", "Uploads"}));

  hub->signalRename.OnNext({"{NEW}", "renamed.pdf", 0});
  // Index 1 is new.pdf after the move, and a rename keeps the row's place.
  ASSERT_TRUE(WaitFor([&] { return RowNames()[1] == "renamed.pdf"; }));
  EXPECT_EQ(nav->navigationBar()->titleText(), "Reports");
  // Renaming the open folder itself changes the title, not a row.
  hub->signalRename.OnNext({"{REP}", "<b>Reports</b> & more", 0});
  ASSERT_TRUE(WaitFor([&] { return nav->navigationBar()->titleText() == "<b>Reports</b> & more"; }));
  QLabel* title = TitleLabel();
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->textFormat(), Qt::PlainText) << "names are never markup";

  hub->signalDelFile.OnNext("{NEW}");
  ASSERT_TRUE(WaitFor([&] { return RowNames().size() == 2; }));
  hub->signalAddDir.OnNext(DlEntry(0, "{DIR}", "{REP}", "Drafts"));
  ASSERT_TRUE(WaitFor([&] { return RowNames().size() == 3; }));
  EXPECT_EQ(RowNames().back(), "Drafts");
  EXPECT_EQ(uploadParents.size(), 1u) << "a directory event does not set the uploads' parent";
}

TEST_F(DocumentListTest, DeletingTheOpenFolderClosesItsLevelsAndItsContentsGo) {
  Open();
  ClickRow(0);  // Reports
  ClickRow(1);  // 2026
  ASSERT_EQ(list->levels().size(), 2u);
  // The deleted folder is the lower of the two open levels, so both have to close.
  hub->signalDelDir.OnNext("{REP}");
  ASSERT_TRUE(WaitFor([&] { return nav->topViewController() == list; }));
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Pictures", "welcome.txt"}));
  EXPECT_EQ(list->currentTableVC(), list);
  EXPECT_TRUE(list->levels().empty());
  std::vector<std::string> guids;
  for (const auto& e : list->model().filelist()) guids.push_back(e->guidFile);
  // Of the seven entries, Reports and everything below it went: q1.pdf, 2026 and plan.ppt, the
  // last one two folders down.
  EXPECT_EQ(guids, (std::vector<std::string>{"{TOP}", "{PIC}", "{WEL}"}));

  // Another folder's deletion leaves the open level.
  ClickRow(0);  // Pictures
  hub->signalAddDir.OnNext(DlEntry(0, "{SUB}", "{PIC}", "Sub"));
  ASSERT_TRUE(WaitFor([&] { return RowNames().size() == 1; }));
  // This deletes a child of the open folder, so its row goes but the level stays.
  hub->signalDelDir.OnNext("{SUB}");
  ASSERT_TRUE(WaitFor([&] { return RowNames().empty(); }));
  EXPECT_EQ(nav->navigationBar()->titleText(), "Pictures");
}

TEST_F(DocumentListTest, AnEmptyFolderShowsTheTipOnEveryReload) {
  Open();
  EXPECT_EQ(Tip(), "");
  ClickRow(1);  // Pictures: empty
  EXPECT_EQ(Tip(), DlText("noDocumentRecord"));
  // Guards the line above: a lookup that gave back the key for a missing text would make both
  // sides equal and pass.
  EXPECT_NE(Tip(), "noDocumentRecord");
  // Hidden by hand, so a tip seen afterwards can only come from a new reload.
  shell::views::AppAdditions::hideHUD(false);
  testing_support::PumpEvents();
  EXPECT_EQ(Tip(), "");
  // No entry has this guid, so the list does not change, yet the event still reloads the level and
  // brings the tip back.
  hub->signalDelFile.OnNext("{nobody}");
  ASSERT_TRUE(WaitFor([&] { return Tip() == DlText("noDocumentRecord"); }));
  Shots("document_empty");
}

TEST_F(DocumentListTest, ARoomListWithoutTopFolderIsEmpty) {
  // The file's parent is not in the list and there is no entry of kind 4, so there is nothing to
  // start the root from.
  room = {DlEntry(1, "{A}", "{X}", "a.pdf")};
  Open();
  EXPECT_TRUE(RowNames().empty());
  EXPECT_EQ(Tip(), DlText("noDocumentRecord"));
}

TEST_F(DocumentListTest, LosingThePresenterRoleClosesTheList) {
  Open();
  ClickRow(0);
  // The signal alone must not close the list; what counts is the presenter link's answer at that
  // time.
  hub->signalUserDataState.OnNext({});
  testing_support::PumpEvents();
  EXPECT_EQ(popsToMeeting, 0) << "still the presenter";
  presenter = false;
  hub->signalUserDataState.OnNext({});
  ASSERT_TRUE(WaitFor([&] { return popsToMeeting == 1; }));
  EXPECT_EQ(nav->topViewController(), meeting);
}

TEST_F(DocumentListTest, LandscapeHidesTheStatusBarOfEveryLevel) {
  Open();
  ClickRow(0);
  EXPECT_FALSE(list->prefersStatusBarHidden());
  // The checks follow without pumping events, so the levels must take the new value during this
  // call.
  landscape.OnNext(true);
  EXPECT_TRUE(list->prefersStatusBarHidden());
  EXPECT_TRUE(list->levels().at(0)->prefersStatusBarHidden());
  landscape.OnNext(false);
  EXPECT_FALSE(list->levels().at(0)->prefersStatusBarHidden());
}

TEST_F(DocumentListTest, EventsAfterTheListIsGoneDoNothing) {
  Open();
  // Only queued so far: its handler comes up after the list has been released below.
  hub->signalAddFile.OnNext(DlEntry(1, "{LATE}", "{TOP}", "late.pdf"));
  std::weak_ptr<DocumentViewController> weak = list;
  nav->popToViewController(meeting.get(), false);
  list.reset();
  Settle();
  // Shows that no queued handler or hub subscription keeps the list alive.
  EXPECT_TRUE(weak.expired());
  testing_support::PumpEvents();
  // The hub outlives the list, so a signal raised now must find no handler that still uses it.
  // Reaching the end without a crash is the result.
  hub->signalDelDir.OnNext("{TOP}");
  testing_support::PumpEvents();
  SUCCEED();
}

}  // namespace

// ---- through the engine's side: the container's room file list and the
// room's callback object converting the file list's records.

namespace {

// Only the first field varies, so each number gives its own guid. Even DlGuid(0), used as the top
// folder's parent, is not an all-zero one.
GUID DlGuid(uint32_t n) { return GUID{n, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}}; }

FileListItem DlRecord(uint16_t kind, uint32_t guid, uint32_t parent, const wchar_t* name) {
  FileListItem r;
  std::memset(&r, 0, sizeof r);
  r.guidFile = DlGuid(guid);
  r.guidParent = DlGuid(parent);
  // Copies at most one character less than the array holds; the zeroed last element then ends the
  // string, and a longer name is cut.
  std::wcsncpy(r.strFileDisplayName, name, sizeof r.strFileDisplayName / sizeof(wchar_t) - 1);
  r.wFileType = kind;
  return r;
}

// The container is one shared instance that outlives a test, so records added to it have to be
// taken out again.
class DocumentListRoomTest : public DocumentListTest {
 protected:
  void TearDown() override {
    for (uint32_t g : added) CConfDataContainer::GetInstance()->DelRoomFile(DlGuid(g));
    DocumentListTest::TearDown();
  }
  // The number must be the one the record was built with, since TearDown rebuilds the guid from it
  // to delete the record.
  void Listed(const FileListItem& r, uint32_t guid) {
    CConfDataContainer::GetInstance()->AddRoomFile(r);
    added.push_back(guid);
  }
  std::vector<uint32_t> added;
};

TEST_F(DocumentListRoomTest, TheContainersListAndTheFileListsEventsReachTheScreen) {
  Listed(DlRecord(4, 0x100, 0, L"Room"), 0x100);
  Listed(DlRecord(0, 0x200, 0x100, L"Bob's folder"), 0x200);
  Listed(DlRecord(1, 0x300, 0x100, L"welcome.txt"), 0x300);
  // The accented letters check that wide names come through the conversion to narrow strings
  // intact.
  Listed(DlRecord(2, 0x400, 0x200, L"slides \u00e9t\u00e9.pdf"), 0x400);
  auto links = Links();
  // Only the source of the entries is replaced by the real one that reads the container; the
  // recording callbacks and the hub stay.
  links.roomFileList = dataarea::RoomDocumentListLinks().roomFileList;
  list = std::make_shared<DocumentViewController>(links);
  nav->pushViewController(list, true);
  Settle();
  ASSERT_EQ(RowNames(), (std::vector<std::string>{"Bob's folder", "welcome.txt"}));
  ClickRow(0);
  EXPECT_EQ(RowNames(), std::vector<std::string>{"slides \u00e9t\u00e9.pdf"});

  bridge::CMeetingRoomNotify notify;
  // The receiver is the hub the list listens to, so each callback below is converted and raised
  // there as a signal.
  notify.SetReceiver(hub);
  // Not added to the container, so the new row can only come from the event, and there is nothing
  // to remove afterwards.
  notify.OnAddFile(DlRecord(3, 0x500, 0x200, L"notes.doc"));
  ASSERT_TRUE(WaitFor([&] { return RowNames().size() == 2; }));
  EXPECT_EQ(RowNames().back(), "notes.doc");
  notify.OnRenameFile(DlGuid(0x200), L"Bob's documents", 0);
  ASSERT_TRUE(WaitFor([&] { return nav->navigationBar()->titleText() == "Bob's documents"; }));
  // Deletes the open folder: its level closes and the root is left with the one file.
  notify.OnDeleteDir(DlGuid(0x200));
  ASSERT_TRUE(WaitFor([&] { return nav->topViewController() == list; }));
  EXPECT_EQ(RowNames(), std::vector<std::string>{"welcome.txt"});

  ClickRow(0);
  ASSERT_EQ(opened.size(), 1u);
  // The list knows files by the text form of their guid, so the container's record must convert to
  // the same text.
  EXPECT_EQ(opened[0], bridge::GuidText(DlGuid(0x300)));
  EXPECT_EQ(nav->topViewController(), meeting);
}

}  // namespace
