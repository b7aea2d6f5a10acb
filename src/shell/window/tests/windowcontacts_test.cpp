// The contacts in the window, in this process over the demo meeting as the
// program runs it: the contacts tab lists the demo company's departments
// and shows Bob online; the search finds him by nickname; collecting him
// puts him in "my collection"; a group of two is created through the
// selection and the name prompt, and deleted by its row action; in the
// room, More's invitation shows him in a meeting, and ticking him and
// Submit hands his record to the contact-call view model; a department
// added to the directory during the run pops an open department screen
// back to the contacts screen with the tip.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "platform/ui/reuselist.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/contactsviewmodel.h"
#include "screens/contacts/views/contactsearchviewcontroller.h"
#include "screens/contacts/views/contactselectresultview.h"
#include "screens/contacts/views/contactsheetview.h"
#include "screens/contacts/views/contactsviewcontroller.h"
#include "screens/contacts/views/deptnodetableviewcell.h"
#include "screens/contacts/views/deptnodeviewcontroller.h"
#include "screens/contacts/views/grouplistviewcontroller.h"
#include "screens/contacts/views/groupviewcontroller.h"
#include "screens/contacts/views/onlineusertableviewcell.h"
#include "screens/home/views/moretableviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "servers/webapi/contactsdirectory.h"
#include "shell/contactcallport.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;
using contacts::views::ContactsViewController;
using contacts::views::DeptNodeTableViewCell;
using contacts::views::DeptNodeViewController;
using contacts::views::OnlineUserTableViewCell;

// Records what reaches the contact calls, passing nothing on.
class RecordingContactCalls : public shell::ContactCallPort {
 public:
  // The instant-meeting calls are swallowed without a trace. If Submit took one of them instead of
  // addMeetingUserWithUserList, invited would stay empty and the comparison in the test would
  // fail.
  void createInstantMeetingWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj&) override {}
  void createInstantMeetingWithGroupInfoObj(const bridge::tagGroupInfoObj&) override {}
  void createInstantMeetingWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>&) override {}
  // IDs are appended call after call, in the order given and with repeats kept, so a contact
  // handed over twice shows up twice.
  void addMeetingUserWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) override {
    for (const auto& u : users) invited.push_back(u.ID);
  }
  void destory() override {}
  std::vector<int64_t> invited;
};

// Drives the contacts screens through the window. OpenContactsTab finds the tab and sets
// contactsNav_; Settle ends that navigation's pushes and pops; Contact reads the view model, while
// DeptRow and UserRow find the cells that show it.
class WindowContactsTest : public WindowDemoTest {
 protected:
  // The selection and the open sheets are reached through static accessors, not through a member
  // of the fixture, so they are cleared here before the base class takes its part down. Otherwise
  // one test's ticks or sheet could carry over into the next test in this process.
  void TearDown() override {
    contacts::ContactSelection::instance().dismiss();
    for (auto* s : contacts::views::ContactSheetView::openSheets()) delete s;
    contactsNav_ = nullptr;
    WindowDemoTest::TearDown();
  }

  // The contacts tab's screen once the tab is clicked and the directory is
  // there.
  std::shared_ptr<ContactsViewController> OpenContactsTab() {
    // A gtest ASSERT needs a void function, and this one returns a value. So a failure is recorded
    // with EXPECT and followed by a null return, which the caller's own ASSERT_TRUE turns into a
    // stop.
    auto* tabs = ports_->home();
    EXPECT_TRUE(tabs);
    if (!tabs) return nullptr;
    int index = -1;
    // The tab is recognised by the type of its navigation's first screen, not by its position, so
    // the order of the tabs may change. There is no break: if two tabs matched, the last would
    // win.
    for (size_t i = 0; i < tabs->viewControllers().size(); ++i) {
      auto* nav = dynamic_cast<platform::ui::NavigationController*>(tabs->viewControllers()[i].get());
      if (nav && !nav->viewControllers().empty() &&
          std::dynamic_pointer_cast<ContactsViewController>(nav->viewControllers().front())) {
        index = static_cast<int>(i);
        contactsNav_ = nav;
      }
    }
    EXPECT_GE(index, 0) << "a contacts tab";
    if (index < 0) return nullptr;
    QTest::mouseClick(tabs->tabButton(index), Qt::LeftButton);
    auto screen = std::dynamic_pointer_cast<ContactsViewController>(contactsNav_->viewControllers().front());
    // Two sections mean the directory has arrived: section 0 holds the collection (row 0) and the
    // groups (row 1), section 1 the departments. On a timeout the screen is still returned, with
    // the failure recorded, so the caller goes on.
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] { return screen->isViewLoaded() && screen->tableView()->numberOfSections() == 2; }, kDemoWaitMs))
        << "the directory loaded";
    return screen;
  }

  // Null means either that the directory map is not there yet or that it lacks the id; callers
  // assert on the result before using it.
  contacts::OnlineUserViewModel::Ptr Contact(const std::shared_ptr<ContactsViewController>& screen, int64_t id) {
    const auto& map = screen->contactsViewModel()->allUserViewModelMap();
    if (!map) return nullptr;
    auto it = map->find(id);
    return it == map->end() ? nullptr : it->second;
  }

  // The department row of that name on a list (scrolled into view).
  static DeptNodeTableViewCell* DeptRow(platform::ui::ReuseList* list, int section, const std::string& name) {
    // Each row is scrolled to before its cell is asked for, and a cell of another type fails the
    // cast and is passed over. The list stays scrolled at the row found, or at the last row when
    // none matches.
    for (int r = 0; r < list->numberOfRows(section); ++r) {
      list->scrollToRow({section, r});
      if (auto* row = dynamic_cast<DeptNodeTableViewCell*>(list->rowAt({section, r})))
        if (row->titleLabel()->text().toStdString() == name) return row;
    }
    return nullptr;
  }
  // Matches by user id rather than by the text shown, so equal nicknames cannot be confused. A row
  // without a view model is skipped.
  static OnlineUserTableViewCell* UserRow(platform::ui::ReuseList* list, int section, int64_t id) {
    for (int r = 0; r < list->numberOfRows(section); ++r) {
      list->scrollToRow({section, r});
      if (auto* row = dynamic_cast<OnlineUserTableViewCell*>(list->rowAt({section, r})))
        if (row->viewModel() && row->viewModel()->userId() == id) return row;
    }
    return nullptr;
  }
  // Ends a running push or pop at once instead of waiting for its animation, then lets queued
  // events run, so the caller can read the top screen straight away. A null navigation only pumps
  // events.
  void Settle(platform::ui::NavigationController* nav) {
    if (nav) nav->endTransitions();
    testing_support::PumpEvents();
  }

  // Borrowed from the tab controller, not owned. Null until OpenContactsTab has found the tab.
  platform::ui::NavigationController* contactsNav_ = nullptr;
};

TEST_F(WindowContactsTest, TheTabListsTheCompanySearchesCollectsAndKeepsGroups) {
  // An ASSERT inside a helper only leaves the helper. This wrapper is what stops the test when
  // signing in has failed.
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  auto screen = OpenContactsTab();
  ASSERT_TRUE(screen);
  platform::ui::ReuseList* list = screen->tableView();
  EXPECT_EQ(screen->title(), "Korvana Demo");
  // Fatal, because these rows are looked up again further down and used for their index path
  // without another check.
  ASSERT_TRUE(DeptRow(list, 1, "Meetings"));
  ASSERT_TRUE(DeptRow(list, 1, "Engineering"));
  // Bob, in "Meetings", online at the platform.
  auto bob = Contact(screen, kDemoBob);
  ASSERT_TRUE(bob);
  // Presence can come later than the directory, so it is polled. Status 2 goes with the
  // "state_online" picture checked below; the invitation test waits for 1, which goes with
  // "state_meeting".
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob->status() == 2; }, kDemoWaitMs)) << "Bob online";
  list->tapRow(DeptRow(list, 1, "Meetings")->indexPath());
  Settle(contactsNav_);
  auto meetingsDept = std::dynamic_pointer_cast<DeptNodeViewController>(contactsNav_->topViewController());
  ASSERT_TRUE(meetingsDept);
  OnlineUserTableViewCell* bobRow = UserRow(meetingsDept->tableView(), 0, kDemoBob);
  ASSERT_TRUE(bobRow);
  EXPECT_EQ(bobRow->titleLabel()->text().toStdString(), "Bob");
  EXPECT_EQ(bobRow->presenceImage(), "state_online");
  testing_support::SaveScreenshot(window(), "window_contacts_dept");

  // The search finds him by his nickname.
  meetingsDept->didClickSearchBtn();
  // Declared outside the lambda so that the wait which finds the screen also leaves it set for the
  // steps after it.
  std::shared_ptr<contacts::views::ContactsSearchViewController> search;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    search = std::dynamic_pointer_cast<contacts::views::ContactsSearchViewController>(contactsNav_->presentedViewController());
    return search && search->isViewLoaded() && search->view()->isVisible();
  })) << "the search screen";
  // "bO" is only part of "Bob" and in the wrong case, so a hit shows that the search ignores case
  // and accepts a fragment. The result is read with no wait: the filtering has to be finished when
  // the key events return.
  QTest::keyClicks(search->searchBar()->searchField(), "bO");
  ASSERT_EQ(search->resultList().size(), 1u);
  EXPECT_EQ(search->resultList()[0]->userId(), kDemoBob);
  testing_support::SaveScreenshot(window(), "window_contacts_search");
  search->cancel();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !contactsNav_->presentedViewController(); }));
  // Drops the test's own reference, so that it does not keep the closed search screen alive.
  search.reset();

  // Collected from his sheet, he is in "my collection".
  bobRow = UserRow(meetingsDept->tableView(), 0, kDemoBob);
  bobRow->rowTapped();
  auto sheets = contacts::views::ContactSheetView::openSheets();
  ASSERT_EQ(sheets.size(), 1u);
  ASSERT_EQ(sheets[0]->cells().size(), 2u);  // call, collect
  // chooseOption takes the cell's index, so the flag is checked first to show that index 1 really
  // is the collect option and not the call.
  EXPECT_EQ(sheets[0]->cells()[1]->model().flag, contacts::kSheetFlagCollect);
  sheets[0]->chooseOption(1);
  // bob came from the contacts screen's map, but the tap was on the department's row. The wait
  // passes only if the change reaches that same view model.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob->isCollection(); }, kDemoWaitMs)) << "collected";
  EXPECT_TRUE(bobRow->collectImageView()->isVisible());
  // The next tap is on the contacts screen's own list, so the department is popped first, without
  // animation.
  contactsNav_->popToRootViewController(false);
  Settle(contactsNav_);
  list->tapRow({0, 0});
  Settle(contactsNav_);
  auto collection = std::dynamic_pointer_cast<contacts::views::GroupViewController>(contactsNav_->topViewController());
  ASSERT_TRUE(collection);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return collection->tableView()->numberOfRows(0) == 1; }));
  EXPECT_TRUE(UserRow(collection->tableView(), 0, kDemoBob));
  testing_support::SaveScreenshot(window(), "window_contacts_collection");
  contactsNav_->popToRootViewController(false);
  Settle(contactsNav_);

  // A group of two: chosen in the selection layer, named, created.
  list->tapRow({0, 1});
  Settle(contactsNav_);
  auto groups = std::dynamic_pointer_cast<contacts::views::GroupListViewController>(contactsNav_->topViewController());
  ASSERT_TRUE(groups);
  // The later counts of 1 after creating and 0 after deleting rest on this empty start.
  EXPECT_EQ(groups->tableView()->numberOfRows(0), 0);
  groups->didClickCreateGroupBtn();
  std::shared_ptr<ContactsViewController> chooser;
  // The selection is a second contacts screen inside a navigation of its own, presented over the
  // group list. Both casts give null until it is up, and chooser is set anew on each poll.
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(groups->presentedViewController());
    chooser = nav ? std::dynamic_pointer_cast<ContactsViewController>(nav->viewControllers().front()) : nullptr;
    return chooser && chooser->isViewLoaded() && chooser->tableView()->numberOfSections() == 2;
  })) << "the selection in mode 2";
  // Pushes in the selection happen on this navigation, not on contactsNav_, so this is the one to
  // settle.
  auto* chooserNav = chooser->navigationController();
  chooser->tableView()->tapRow(DeptRow(chooser->tableView(), 1, "Engineering")->indexPath());
  Settle(chooserNav);
  auto engineering = std::dynamic_pointer_cast<DeptNodeViewController>(chooserNav->topViewController());
  ASSERT_TRUE(engineering);
  // In the selection a tap on a row ticks the contact, where in the plain department it opened a
  // sheet. Both ids must belong to Engineering, as the rows are used unchecked.
  UserRow(engineering->tableView(), 0, 9101)->rowTapped();
  UserRow(engineering->tableView(), 0, 9103)->rowTapped();
  auto* bar = contacts::views::ContactSelectResultView::instance();
  ASSERT_TRUE(bar->confirmButton()->isEnabled());
  // The bar is in place when its top plus its height equals the window's height: in a window 667
  // high, a bar 60 high must have its top at 607.
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return bar->mapTo(window(), QPoint(0, 0)).y() + bar->height() == window()->height(); }))
      << "the bar on the bottom edge";
  // childAt returns the topmost widget at a point just inside the button. Anything lying over the
  // bar would be returned instead and fail the check, though the bar's own geometry were right.
  QWidget* shown = window()->childAt(bar->confirmButton()->mapTo(window(), QPoint(5, 5)));
  EXPECT_TRUE(shown == bar->confirmButton() || bar->isAncestorOf(shown));
  testing_support::SaveScreenshot(window(), "window_contacts_new_group");
  QTest::mouseClick(bar->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return chooser->groupNameAlert() && chooser->groupNameAlert()->isVisible(); }));
  // The name goes in before the trigger, since triggering action 1 creates the group from what the
  // field holds.
  chooser->groupNameAlert()->textFields()[0]->setText("Builders");
  chooser->groupNameAlert()->trigger(1);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return groups->tableView()->numberOfRows(0) == 1; }, kDemoWaitMs))
      << "the new group listed";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !groups->presentedViewController(); }));
  // The layer is closed by now; these references would otherwise keep its screens alive for the
  // rest of the test.
  chooser.reset();
  engineering.reset();
  auto group = groups->groupListViewModel()->groupVMList()[0];
  EXPECT_EQ(group->groupInfo().name, "Builders");
  EXPECT_EQ(group->userList().size(), 2u);
  testing_support::SaveScreenshot(window(), "window_contacts_groups");

  // Deleted by the Delete key on its row, after the question.
  groups->tableView()->tapRow({0, 0});
  // The tap was to pick the row for the Delete key. A sheet it may have opened is dismissed, so
  // that it does not stand in the way.
  for (auto* s : contacts::views::ContactSheetView::openSheets()) s->dismiss();
  QTest::keyClick(groups->tableView(), Qt::Key_Delete);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return groups->deleteAlert() && groups->deleteAlert()->isVisible(); }));
  groups->deleteAlert()->trigger(1);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return groups->tableView()->numberOfRows(0) == 0; }, kDemoWaitMs))
      << "the group deleted";
  EXPECT_TRUE(groups->tableView()->isEmptyViewShown());
}

TEST_F(WindowContactsTest, MoresInvitationHandsTheChosenContactToTheContactCalls) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  auto calls = std::make_shared<RecordingContactCalls>();
  // Put in place before Submit is clicked. The test keeps its own pointer, so it can read the
  // recorded ids afterwards.
  shell::AppDelegate::Shared().contactCallViewModel = calls;
  auto room = roomScreen();
  ASSERT_TRUE(room && room->toolsView());
  ASSERT_TRUE(DemoClickBarButton(window(), room->toolsView(), room->toolsView()->moreButton())) << "the More button";
  std::shared_ptr<home::views::MoreTableViewController> more;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    more = std::dynamic_pointer_cast<home::views::MoreTableViewController>(meetingsTop());
    return more && more->isViewLoaded() && more->view()->isVisible();
  })) << "the More page";
  meetings()->endTransitions();
  // The row is looked up in the page's model by kind, so the test does not depend on where the
  // invitation stands. -1 remains if the row is missing.
  int invite = -1;
  for (size_t i = 0; i < more->model().rows().size(); ++i)
    if (more->model().rows()[i].row == home::MoreRow::Invitation) invite = static_cast<int>(i);
  ASSERT_GE(invite, 0) << "the invitation row";
  more->selectRow(invite);
  std::shared_ptr<ContactsViewController> chooser;
  // The contacts tab has not been opened in this test, so the directory may only be loading now;
  // hence the longer limit.
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(more->presentedViewController());
        chooser = nav ? std::dynamic_pointer_cast<ContactsViewController>(nav->viewControllers().front()) : nullptr;
        return chooser && chooser->isViewLoaded() && chooser->tableView()->numberOfSections() == 2;
      },
      kDemoWaitMs))
      << "the selection layer with the directory";
  EXPECT_EQ(chooser->contactsMode(), contacts::kContactsModeInvite);
  // The selection shares the contacts tab's model (a load serves both).
  std::shared_ptr<ContactsViewController> tabScreen;
  for (const auto& tab : ports_->home()->viewControllers())
    if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(tab.get()); nav && !nav->viewControllers().empty())
      if (auto c = std::dynamic_pointer_cast<ContactsViewController>(nav->viewControllers().front())) tabScreen = c;
  ASSERT_TRUE(tabScreen);
  // Compares identity, not content: both screens must hold the very same view model.
  EXPECT_EQ(chooser->contactsViewModel(), tabScreen->contactsViewModel());
  auto bob = Contact(chooser, kDemoBob);
  ASSERT_TRUE(bob);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob->status() == 1; }, kDemoWaitMs)) << "Bob in a meeting";
  auto* chooserNav = chooser->navigationController();
  chooser->tableView()->tapRow(DeptRow(chooser->tableView(), 1, "Meetings")->indexPath());
  Settle(chooserNav);
  auto dept = std::dynamic_pointer_cast<DeptNodeViewController>(chooserNav->topViewController());
  ASSERT_TRUE(dept);
  OnlineUserTableViewCell* bobRow = UserRow(dept->tableView(), 0, kDemoBob);
  ASSERT_TRUE(bobRow);
  EXPECT_EQ(bobRow->presenceImage(), "state_meeting");
  // The click goes to the check button itself, a different way to tick than the row taps of the
  // group test.
  QTest::mouseClick(bobRow->checkButton(), Qt::LeftButton);
  EXPECT_TRUE(bobRow->isCheckSelected());
  auto* bar = contacts::views::ContactSelectResultView::instance();
  // The bar slides up to the window's bottom and is what the window shows
  // there, over the department.
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return bar->mapTo(window(), QPoint(0, 0)).y() + bar->height() == window()->height(); }))
      << "the bar on the bottom edge";
  QWidget* shown = window()->childAt(bar->confirmButton()->mapTo(window(), QPoint(5, 5)));
  EXPECT_TRUE(shown == bar->confirmButton() || bar->isAncestorOf(shown));
  testing_support::SaveScreenshot(window(), "window_contacts_invite");
  QTest::mouseClick(bar->confirmButton(), Qt::LeftButton);
  // Compared straight after the click, so the hand-over must happen within it. The whole vector is
  // compared: an extra contact, or Bob twice, fails.
  EXPECT_EQ(calls->invited, std::vector<int64_t>{kDemoBob});
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !more->presentedViewController(); })) << "the layer closed";
  // The app delegate is shared by the whole process, so the recorder is taken out again.
  shell::AppDelegate::Shared().contactCallViewModel.reset();
}

TEST_F(WindowContactsTest, ADepartmentAddedDuringTheRunPopsAnOpenDepartmentToTheRoot) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  auto screen = OpenContactsTab();
  ASSERT_TRUE(screen);
  screen->tableView()->tapRow(DeptRow(screen->tableView(), 1, "Engineering")->indexPath());
  Settle(contactsNav_);
  // Without a department on top, the pop awaited below would hold from the start and prove
  // nothing.
  ASSERT_TRUE(std::dynamic_pointer_cast<DeptNodeViewController>(contactsNav_->topViewController()));
  ASSERT_TRUE(meeting_.DemoWeb() && meeting_.DemoWeb()->Contacts());
  // Changes the directory on the demo server's side only. The program learns of it through the
  // reload that the tab click below brings.
  meeting_.DemoWeb()->Contacts()->AddDept({5, "Sales", 1});
  // Selecting the tab again reloads silently.
  for (size_t i = 0; i < ports_->home()->viewControllers().size(); ++i)
    if (ports_->home()->viewControllers()[i].get() == contactsNav_)
      QTest::mouseClick(ports_->home()->tabButton(static_cast<int>(i)), Qt::LeftButton);
  // The top must be the same contacts screen object as before, not a new one. Engineering was open
  // and Sales was added, so a change elsewhere in the structure is enough to close a department.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return contactsNav_->topViewController() == screen; }, kDemoWaitMs))
      << "back at the contacts screen";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return DemoLabelShows(window(), DemoText("contactStructChange")); }))
      << "the tip";
  // The pop and the tip alone would not show that the new directory was taken in; the Sales row in
  // the department section does.
  EXPECT_TRUE(DeptRow(screen->tableView(), 1, "Sales"));
}

}  // namespace


