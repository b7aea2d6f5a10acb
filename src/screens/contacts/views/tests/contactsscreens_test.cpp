// The contact screens on a private X server, over the contacts models fed
// by a fake web API: the address book in browse mode and in the two
// selection modes (its fixed rows, the company's contacts and departments,
// the head count), the rows' looks by mode and presence, the action sheet's
// options and widths, check marks rising through three department levels,
// the bar at 100/100 and its refusal of the 101st, Submit per mode, the
// empty placeholders, the search by nickname, the group list's create limit
// and delete, the group-name prompt and a structure change popping back to
// the root. Screenshots at 375x667 and 667x375 go to the build's screens
// folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "testing/contactsfakes.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/refreshcontrol.h"
#include "platform/ui/reuselist.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/contactsviewmodel.h"
#include "screens/contacts/views/contactsearchviewcontroller.h"
#include "screens/contacts/views/contactselectresultview.h"
#include "screens/contacts/views/contactsheetview.h"
#include "screens/contacts/views/contactsviewcontroller.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/deptnodetableviewcell.h"
#include "screens/contacts/views/deptnodeviewcontroller.h"
#include "screens/contacts/views/grouplistviewcontroller.h"
#include "screens/contacts/views/grouptableviewcell.h"
#include "screens/contacts/views/groupviewcontroller.h"
#include "screens/contacts/views/onlineusertableviewcell.h"
#include "shell/appdelegate.h"
#include "shell/contactcallport.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "testing/qtwidgets.h"

namespace {

using contacts::ContactSelection;
using contacts::ContactsViewModel;
using contacts::testing_fakes::Dept;
using contacts::testing_fakes::FakeContactsServer;
using contacts::testing_fakes::FakeGroup;
using contacts::testing_fakes::User;
using namespace contacts::views;
using platform::ui::IndexPath;

// A window shape in points. Tag gives for example "375x667", used in the failure traces and in the
// screenshot names.
struct ScreenSize {
  int w, h;
  std::string Tag() const { return std::to_string(w) + "x" + std::to_string(h); }
};
// Portrait comes first because Open takes kSizes[0] when a test names no size.
const ScreenSize kSizes[] = {{375, 667}, {667, 375}};

// Stands in for the app's contact-call view model and writes calls down as text, so that a test
// can compare the whole history at once, for example {"user 2"}. The user-list start and destory
// leave no entry, so a test cannot see them here.
class RecordingCalls : public shell::ContactCallPort {
 public:
  void createInstantMeetingWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj& u) override {
    calls.push_back("user " + std::to_string(u.ID));
  }
  void createInstantMeetingWithGroupInfoObj(const bridge::tagGroupInfoObj& g) override {
    calls.push_back("group " + g.name);
  }
  void createInstantMeetingWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>&) override {}
  void addMeetingUserWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) override {
    // Builds one entry per call with the ids in the order given: users 3 and 2 become "add 3 2".
    std::string s = "add";
    for (const auto& u : users) s += " " + std::to_string(u.ID);
    calls.push_back(s);
  }
  void destory() override {}
  std::vector<std::string> calls;
};

// Runs the real screens and models over a fake server that answers when Run is called. Between a
// loadData and the next Run a model is therefore still loading, which lets a test look at that
// state. Much of what the screens use is process-wide (selection, hooks, key window, text lookup),
// so SetUp installs it and TearDown has to put it back for the next test.
class ContactsScreensTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // The language is fixed before a screen exists, since the tests compare labels with their
    // English texts.
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    // Scale 0 takes the running time out of the animations, so geometry can be checked right after
    // a step.
    platform::ui::SetAnimationDurationScale(0);
    // The hook captures this fixture, which is why TearDown must clear it before the fixture is
    // destroyed.
    SetTipHook([this](const std::string& t) { tips.push_back(t); });
    calls = std::make_shared<RecordingCalls>();
    shell::AppDelegate::Shared().contactCallViewModel = calls;
    // The company: the root's own contacts, a department tree three levels
    // deep (A > B > C) and a department of 100 contacts.
    server.signedInUser = 1;
    // The last number is the contact's department. Department 10 (A) holds Bob, 11 (B) holds Carl,
    // and 12 (C) holds Dora and Eve, so A's subtree counts 1 + 1 + 2 = 4.
    server.users = {User(1, "Me", 1), User(2, "Anna", 1), User(3, "Joan", 1), User(4, "Bob", 10),
                    User(5, "Carl", 11), User(6, "Dora", 12), User(7, "Eve", 12)};
    // Ids 1000 to 1099, named Kim0 to Kim99, fill department 20 with exactly as many contacts as
    // the selection bar takes; one more choice is then the first to be refused.
    for (int i = 0; i < 100; ++i) server.users.push_back(User(1000 + i, "Kim" + std::to_string(i), 20));
    server.root = Dept(1, "Company", {Dept(10, "A", {Dept(11, "B", {Dept(12, "C")})}), Dept(20, "Hundred")});
    // Group 50 serves as the collection and holds Anna. Group 60 is an ordinary user group with
    // Anna, Joan and Bob, and is the one the group list shows.
    server.groups = {FakeGroup{50, "收藏群组", 0, {2}}, FakeGroup{60, "team", 1, {2, 3, 4}}};
  }
  void TearDown() override {
    // The selection is a singleton that outlives the test, so leftover choices would show up in
    // the next one. It is dismissed first, while the screens that react to it still exist.
    ContactSelection::instance().dismiss();
    for (auto* s : ContactSheetView::openSheets()) delete s;
    // The screens are released from the top down: the test's hold on the stack, then the window's,
    // then the window itself.
    nav.reset();
    if (window) window->setRootViewController(nullptr);
    window.reset();
    // The screens (and their models) go before the fake server does.
    shell::views::BaseViewController::ClearTopVC();
    ContactsViewController::SetModelFactory(nullptr);
    testing_support::PumpEvents();
    // Objects handed to deleteLater otherwise wait for control to return to an event loop. They
    // are destroyed here, while the fake server and the hooks are still in place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetKeyWindow(nullptr);
    // From here on the process-wide hooks and settings go back to their defaults; the order among
    // them matters less than their coming after the screens are gone.
    SetTipHook(nullptr);
    SetShownHook(nullptr);
    shell::AppDelegate::Shared().contactCallViewModel.reset();
    ContactsViewController::SetModelFactory(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    shell::views::SetTextLookup(nullptr);
  }

  // The model loaded from the fake server.
  ContactsViewModel::Ptr LoadedModel() {
    // The model talks to the fake server through its seam. loadData just starts the requests and
    // Run delivers the answers, so the list is filled when this returns; the check makes a failed
    // load show here and not as a puzzling row count later.
    auto model = shell::ViewModel::Create<ContactsViewModel>(server.Seam());
    model->loadData();
    server.Run();
    EXPECT_FALSE(model->allUserViewModelList().empty());
    return model;
  }

  // The contacts screen of a mode as the root of the window's stack.
  std::shared_ptr<ContactsViewController> Open(uint64_t mode, ContactsViewModel::Ptr model, ScreenSize size = kSizes[0]) {
    // A second call within one test replaces the window and the stack. The looping tests therefore
    // reset nav at the end of a pass, so that the old screens do not outlast the window they were
    // shown in.
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(size.w, size.h);
    // The action sheet and the selection bar are laid over the key window, so it has to be this
    // one before a screen can open either.
    SetKeyWindow(window.get());
    auto vc = std::make_shared<ContactsViewController>();
    // Mode and model are set before the controller enters the window, so its first showing already
    // has both.
    vc->setContactsMode(mode);
    vc->setContactsViewModel(model);
    nav = std::make_shared<shell::views::StyledNavigationController>(vc);
    window->setRootViewController(nav);
    window->show();
    // Pixel checks and clicks need a window the X server has really shown.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
    return vc;
  }
  // The window has the keyboard, as the desktop gives it to a clicked window.
  bool Activate() {
    // Qt reports a focus widget just for the active window, so tests that look at the keyboard
    // have to call this first and stop if it fails.
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get());
  }
  void Resize(ScreenSize size) {
    window->resize(size.w, size.h);
    testing_support::PumpEvents();
  }
  void Settle() {
    // A push or pop is brought to its end before the events are pumped, so that Top and the
    // geometry checks see the final screen. nav may be empty here, as in a test that presents from
    // a plain root.
    if (nav) nav->endTransitions();
    testing_support::PumpEvents();
  }
  template <typename T>
  std::shared_ptr<T> Top() {
    // Gives null when the top screen is of another type, so an ASSERT on the result also checks
    // that the expected screen was opened.
    return std::dynamic_pointer_cast<T>(nav->topViewController());
  }
  static std::string Label(QLabel* l) { return l->text().toStdString(); }
  QColor At(QWidget* w, QPoint p) {
    // Grabs the whole window and maps the point into it, instead of grabbing the widget alone.
    // That way the colour includes whatever lies over or under the widget, such as the sheet's
    // backdrop.
    const QImage img = testing_support::GrabImage(window.get());
    const QPoint at = w->mapTo(window.get(), p);
    return testing_support::PixelAt(img, at.x(), at.y());
  }

  // Declared first and so destroyed last among the members: models and screens that are still held
  // go before the server they talk to.
  FakeContactsServer server;
  std::shared_ptr<RecordingCalls> calls;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  std::vector<std::string> tips;
};

TEST_F(ContactsScreensTest, BrowseModeShowsTheFixedRowsTheRootsContactsAndDepartmentsAndTheHeadCount) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  // The answers arrive after the screen is open, so the dots checked below must have come through
  // the rows' status subscriptions. Anna is answered as free and Joan as in a meeting.
  model->presenceAnswered(2, false, 2);
  model->presenceAnswered(3, true, 2);
  for (const ScreenSize& size : kSizes) {
    SCOPED_TRACE(size.Tag());
    Resize(size);
    auto* table = vc->tableView();
    ASSERT_EQ(table->numberOfSections(), 2);
    ASSERT_EQ(table->numberOfRows(0), 2);
    auto* collection = dynamic_cast<GroupTableViewCell*>(table->rowAt({0, 0}));
    auto* groups = dynamic_cast<GroupTableViewCell*>(table->rowAt({0, 1}));
    ASSERT_TRUE(collection && groups);
    EXPECT_EQ(Label(collection->titleLabel()), "My collection");
    EXPECT_EQ(collection->iconName(), "icon_collection");
    EXPECT_EQ(Label(groups->titleLabel()), "My groups");
    EXPECT_EQ(groups->iconName(), "icon_group");
    // The root's own contacts (the signed-in user nowhere), then A and Hundred.
    ASSERT_EQ(table->numberOfRows(1), 4);
    auto* anna = dynamic_cast<OnlineUserTableViewCell*>(table->rowAt({1, 0}));
    auto* joan = dynamic_cast<OnlineUserTableViewCell*>(table->rowAt({1, 1}));
    auto* deptA = dynamic_cast<DeptNodeTableViewCell*>(table->rowAt({1, 2}));
    ASSERT_TRUE(anna && joan && deptA);
    EXPECT_EQ(Label(anna->titleLabel()), "Anna");
    EXPECT_EQ(anna->presenceImage(), "state_online");
    EXPECT_EQ(joan->presenceImage(), "state_meeting");
    EXPECT_TRUE(anna->collectImageView()->isVisible());  // in the collection group
    EXPECT_FALSE(joan->collectImageView()->isVisible());
    EXPECT_EQ(Label(deptA->titleLabel()), "A");
    // Bob, Carl, Dora and Eve: the count takes in the sub-departments B and C, not just A's own
    // contact.
    EXPECT_EQ(Label(deptA->peopleCountLabel()), "(4)");
    // Browse mode: the check buttons take no room; the dot 21 from the left.
    EXPECT_FALSE(anna->checkButton()->isVisible());
    // The top edge is (48 - 6) / 2 = 21, which happens to equal the left edge in browse mode.
    EXPECT_EQ(anna->iconView()->geometry(), QRect(21, 21, 6, 6));
    EXPECT_EQ(anna->titleLabel()->x(), 21 + 6 + 15);
    EXPECT_EQ(deptA->iconView()->x(), 15);
    EXPECT_EQ(anna->height(), 48);
    ASSERT_NE(table->sectionHeader(1), nullptr);
    EXPECT_EQ(table->sectionHeader(1)->height(), 40);
    EXPECT_EQ(Label(table->sectionHeader(1)->findChild<QLabel*>("sectionTitle")), "Company contacts");
    EXPECT_TRUE(vc->userCountLab()->isVisible());
    // Seven named users and a hundred Kims make 107; the signed-in user is left out, which gives
    // 106.
    EXPECT_EQ(Label(vc->userCountLab()), "106 people in total");
    EXPECT_EQ(vc->searchBar()->height(), 50);
    EXPECT_EQ(vc->tableView()->y(), 50);
    // (3, 3) is the middle of the 6-point dot, away from its smoothed rim. The tolerance of 30
    // allows for the picture being scaled.
    EXPECT_TRUE(testing_support::ColorNear(At(anna->iconView(), QPoint(3, 3)), QColor(0x34, 0xC7, 0x59), 30));
    EXPECT_TRUE(testing_support::ColorNear(At(joan->iconView(), QPoint(3, 3)), QColor(0xF5, 0xA6, 0x23), 30));
    EXPECT_EQ(vc->leftBarWidget(), nullptr);  // no close button in browse mode
    // The list's ground below the footer, the search bar's white strip and
    // the head count's grey.
    if (size.h > size.w) {  // below the footer (in landscape the rows fill the view)
      const QColor ground = At(vc->view(), QPoint(5, vc->view()->height() - 5));
      EXPECT_TRUE(testing_support::ColorNear(ground, QColor(0xF0, 0xF2, 0xF6), 3)) << testing_support::ColorText(ground);
    }
    const QColor rowGround = At(anna, QPoint(anna->width() / 2, 5));
    EXPECT_TRUE(testing_support::ColorNear(rowGround, Qt::white, 3)) << testing_support::ColorText(rowGround);
    const QColor strip = At(vc->searchBar()->parentWidget(), QPoint(1, 1));
    EXPECT_TRUE(testing_support::ColorNear(strip, Qt::white, 3)) << testing_support::ColorText(strip);
    if (size.h > size.w) {
      const QImage img = testing_support::GrabImage(window.get());
      const QRect r(vc->userCountLab()->mapTo(window.get(), QPoint(0, 0)), vc->userCountLab()->size());
      // Smoothed text mixes its colour with a lighter ground, so the darkest pixel comes closest
      // to the true text colour. Its red part must be within 12 of 0xAD (173), that is 161 to 185;
      // a black label would fall far below.
      int darkest = 255;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) darkest = std::min(darkest, testing_support::PixelAt(img, x, y).red());
      EXPECT_NEAR(darkest, 0xAD, 12);  // the text is grey, nowhere darker
    }
    testing_support::SaveScreenshot(window.get(), "contacts_browse_" + size.Tag());
  }
}

// The lines a listener (the window's console) gets: the rows in view with
// the screen points of their middles, told again when a row's look
// changes; nothing without a listener.
TEST_F(ContactsScreensTest, ShownLinesTellTheRowsInViewWithTheirPlacesAndFollowTheirLooks) {
  std::vector<std::string> told;
  // Set before the screen opens, because nothing is worked out without a listener and the first
  // line would be missed.
  SetShownHook([&told](const std::string& line) { told.push_back(line); });
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !told.empty(); })) << "told once shown";
  const std::string first = told.back();
  auto* anna = dynamic_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 0}));
  ASSERT_TRUE(anna);
  const QPoint middle = anna->mapToGlobal(anna->rect().center());
  // Anna is in the collection and has had no presence answer yet, hence "state_offline collected".
  // The point is the row's middle in screen coordinates, as ShownAt gives it.
  const std::string annaAt = "Anna state_offline collected@" + std::to_string(middle.x()) + "," + std::to_string(middle.y());
  // rfind from position 0 that returns 0 is a starts-with test: the line opens with the screen's
  // title and its first row.
  EXPECT_EQ(first.rfind(vc->title() + " shows My collection@", 0), 0u) << first;
  EXPECT_NE(first.find(annaAt), std::string::npos) << first;
  EXPECT_LT(first.find("My groups@"), first.find("Anna "));
  // The comma before "A@" matters: it pins the match to the department's own entry in the list,
  // after the contacts.
  EXPECT_LT(first.find("Joan state_offline@"), first.find(", A@")) << first;
  // Presence reaches the row: told again, once.
  const size_t before = told.size();
  model->presenceAnswered(2, false, 2);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return told.size() > before; }));
  // Pumping on after the first new line gives a surplus one the chance to arrive, so the exact
  // count below proves that one presence change is told once.
  testing_support::PumpEvents();
  EXPECT_EQ(told.size(), before + 1);
  EXPECT_NE(told.back().find("Anna state_online collected@"), std::string::npos) << told.back();
  // Without a listener nothing is worked out or told.
  SetShownHook(nullptr);
  // Changes a row in view after the listener is gone; the unchanged count shows that the telling
  // has stopped.
  model->presenceAnswered(3, false, 1);
  testing_support::PumpEvents();
  EXPECT_EQ(told.size(), before + 1);
}

TEST_F(ContactsScreensTest, ContactSheetOffersCallOnlyForReachableContactsAndClosesAsTold) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  // Just Anna gets a presence answer. She is reachable and collected, so her sheet offers "Call"
  // and "Uncollect"; Joan is neither, which leaves "Collect" alone.
  model->presenceAnswered(2, false, 2);
  struct Case {
    int row;
    std::vector<std::string> titles;
    double width;
  } cases[] = {{0, {"Call", "Uncollect"}, 180}, {1, {"Collect"}, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // y 24 is the middle of a 48-point row, and x 100 lies on the name, clear of the dot and the
    // collection mark.
    QTest::mouseClick(vc->tableView()->rowAt({1, c.row}), Qt::LeftButton, {}, QPoint(100, 24));
    auto sheets = ContactSheetView::openSheets();
    ASSERT_EQ(sheets.size(), 1u);
    ContactSheetView* sheet = sheets[0];
    std::vector<std::string> titles;
    for (auto* cell : sheet->cells()) titles.push_back(cell->titleLabel()->text().toStdString());
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(sheet->optionRow()->width(), c.width);
    // The parts add up: the card's 168, a gap of 8, the cancel button's 54 and 8 below it make
    // 238.
    EXPECT_EQ(sheet->sheetView()->height(), 238);
    // QRect::bottom is top + height - 1, so 1 is added to get the edge itself. The same correction
    // appears wherever a list's lower edge is compared.
    EXPECT_EQ(sheet->sheetView()->geometry().bottom() + 1, window->height());
    EXPECT_EQ(sheet->card()->height(), 168);
    EXPECT_EQ(sheet->cancelButton()->geometry(), QRect(8, 176, window->width() - 16, 54));
    EXPECT_EQ(sheet->titleLabel()->font().pixelSize(), 18);
    // The backdrop: black at 48% over the white list.
    const QColor dim = At(sheet, QPoint(5, 5));
    EXPECT_TRUE(testing_support::ColorNear(dim, QColor(133, 133, 133), 12)) << testing_support::ColorText(dim);
    if (c.row == 0) testing_support::SaveScreenshot(window.get(), "contacts_sheet_375x667");
    // The dimmed area closes the sheet without a choice.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(20, 20));
    testing_support::PumpUntil([] { return ContactSheetView::openSheets().empty(); });
    EXPECT_TRUE(ContactSheetView::openSheets().empty());
  }
  // The last request still starts like those of the load and not like the "add 50 3" below, so
  // closing the two sheets without a choice sent no collect request.
  EXPECT_TRUE(server.sent.back().rfind("groups", 0) == 0 || server.sent.back().rfind("/", 0) == 0);
  const size_t sentBefore = server.sent.size();
  // Call reaches the contact-call view model once; Collect sends a request.
  QTest::mouseClick(vc->tableView()->rowAt({1, 0}), Qt::LeftButton, {}, QPoint(100, 24));
  ContactSheetView::openSheets()[0]->chooseOption(0);
  EXPECT_EQ(calls->calls, std::vector<std::string>{"user 2"});
  QTest::mouseClick(vc->tableView()->rowAt({1, 1}), Qt::LeftButton, {}, QPoint(100, 24));
  // The call above was chosen through the sheet's method; this one is a real click on the option,
  // so both ways in are covered. back() takes the sheet opened last.
  QTest::mouseClick(ContactSheetView::openSheets().back()->cells()[0], Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_EQ(server.sent.size(), sentBefore + 1);
  // Collecting is adding to a group: 50 is the collection's id and 3 is Joan's.
  EXPECT_EQ(server.sent.back(), "add 50 3");
  // The request alone is not the change. The mark is checked after the server has answered and the
  // events have run.
  server.Run();
  testing_support::PumpEvents();
  EXPECT_TRUE(static_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 1}))->collectImageView()->isVisible());
}

TEST_F(ContactsScreensTest, AGroupSheetCallsTheGroupOrOpensItsMembers) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  // The second fixed row opens the user's groups. The collection is a group on the server too, but
  // the list's first row is "team".
  vc->tableView()->tapRow({0, 1});
  Settle();
  auto list = Top<GroupListViewController>();
  ASSERT_TRUE(list);
  auto* row = dynamic_cast<GroupTableViewCell*>(list->tableView()->rowAt({0, 0}));
  ASSERT_TRUE(row);
  EXPECT_EQ(Label(row->titleLabel()), "team");
  EXPECT_EQ(Label(row->peopleCountLabel()), "(3)");
  EXPECT_FALSE(row->indicatorArrow()->isVisible());
  list->tableView()->tapRow({0, 0});
  auto sheets = ContactSheetView::openSheets();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]->optionRow()->width(), 180);
  // In a group's sheet option 0 calls the group and option 1 opens its members; the width of 180
  // above is that of two options.
  sheets[0]->chooseOption(0);
  EXPECT_EQ(calls->calls, std::vector<std::string>{"group team"});
  list->tableView()->tapRow({0, 0});
  ContactSheetView::openSheets().back()->chooseOption(1);
  Settle();
  auto members = Top<GroupViewController>();
  ASSERT_TRUE(members);
  EXPECT_EQ(members->title(), "team");
  EXPECT_EQ(members->tableView()->numberOfRows(0), 3);
  EXPECT_EQ(Label(members->userCountLab()), "3 people in total");
}

TEST_F(ContactsScreensTest, CheckMarksRiseThroughThreeDepartmentLevelsAndTheBarFollows) {
  auto model = LoadedModel();
  // Both passes use the same model, so the first must leave no contact chosen; the counts below
  // start from zero again.
  for (const ScreenSize& size : kSizes) {
    SCOPED_TRACE(size.Tag());
    auto vc = Open(contacts::kContactsModeNewGroup, model, size);
    // Mode 2: only "my collection" in the first section; a close button.
    ASSERT_EQ(vc->tableView()->numberOfRows(0), 1);
    EXPECT_NE(vc->leftBarWidget(), nullptr);
    // Row 2 of the second section is A, after Anna and Joan.
    auto* rootRowA = dynamic_cast<DeptNodeTableViewCell*>(vc->tableView()->rowAt({1, 2}));
    ASSERT_TRUE(rootRowA);
    // The box is centred: (48 - 30) / 2 = 9 from the top.
    EXPECT_EQ(rootRowA->checkButton()->geometry(), QRect(12, 9, 30, 30));
    EXPECT_EQ(rootRowA->iconView()->x(), 12 + 30 + 12);
    vc->tableView()->tapRow({1, 2});  // A
    Settle();
    auto screenA = Top<DeptNodeViewController>();
    ASSERT_TRUE(screenA);
    EXPECT_EQ(screenA->title(), "A");
    // A: Bob, then B.
    screenA->tableView()->tapRow({0, 1});
    Settle();
    auto screenB = Top<DeptNodeViewController>();
    ASSERT_TRUE(screenB && screenB != screenA);
    screenB->tableView()->tapRow({0, 1});  // C
    Settle();
    auto screenC = Top<DeptNodeViewController>();
    ASSERT_EQ(screenC->tableView()->numberOfRows(0), 2);
    auto* dora = dynamic_cast<OnlineUserTableViewCell*>(screenC->tableView()->rowAt({0, 0}));
    auto* eve = dynamic_cast<OnlineUserTableViewCell*>(screenC->tableView()->rowAt({0, 1}));
    ASSERT_TRUE(dora && eve);
    // The three department rows sit on screens lower in the stack, which stay alive while C is
    // open. They have to exist, because a mark rises from row to row by notifications.
    auto* rowC = static_cast<DeptNodeTableViewCell*>(screenB->tableView()->rowAt({0, 1}));
    auto* rowB = static_cast<DeptNodeTableViewCell*>(screenA->tableView()->rowAt({0, 1}));
    // Fetched again after the pushes, since a list may bind its row widgets anew and the earlier
    // pointer could stand for another index.
    rootRowA = static_cast<DeptNodeTableViewCell*>(vc->tableView()->rowAt({1, 2}));
    // Dora is one of C's two contacts, so C must stay clear.
    QTest::mouseClick(dora->checkButton(), Qt::LeftButton);
    EXPECT_TRUE(dora->isCheckSelected());
    EXPECT_FALSE(rowC->isCheckSelected());
    auto& bar = ContactSelection::instance();
    EXPECT_EQ(bar.count(), 1u);
    EXPECT_FALSE(bar.submitEnabled());  // mode 2 wants two
    // The bar's view settles with the first contact: up, Submit still off.
    EXPECT_FALSE(ContactSelectResultView::instance()->confirmButton()->isEnabled());
    // The bar is 90 high, so it starts at 577 in the portrait window and at 285 in the landscape
    // one.
    EXPECT_EQ(ContactSelectResultView::instance()->y(), size.h - 90);
    dora->rowTapped();  // a tap on the row toggles as the button does
    EXPECT_FALSE(dora->isCheckSelected());
    EXPECT_EQ(bar.count(), 0u);
    // Puts Dora back after the tap that removed her, so that Eve becomes the second choice and
    // completes C.
    dora->rowTapped();
    QTest::mouseClick(eve->checkButton(), Qt::LeftButton);
    EXPECT_TRUE(bar.submitEnabled());
    EXPECT_TRUE(ContactSelectResultView::instance()->confirmButton()->isEnabled());
    // C is complete: its row on B's screen; but B has Carl unchosen, so
    // A's row of B stays clear, and so does the root's row of A.
    EXPECT_TRUE(rowC->isCheckSelected());
    EXPECT_FALSE(rowB->isCheckSelected());
    EXPECT_FALSE(rootRowA->isCheckSelected());
    // Carl is B's only own contact. With C complete this completes B, but A still misses Bob and
    // stays clear.
    screenB->tableView()->rowAt({0, 0})->rowTapped();  // Carl
    EXPECT_TRUE(rowB->isCheckSelected());
    EXPECT_FALSE(rootRowA->isCheckSelected());
    screenA->tableView()->rowAt({0, 0})->rowTapped();  // Bob
    EXPECT_TRUE(rootRowA->isCheckSelected());
    EXPECT_EQ(bar.count(), 4u);
    // The bar shows at the bottom of the stack's view and lifts the lists.
    auto* barView = ContactSelectResultView::instance();
    EXPECT_TRUE(barView->isVisible());
    EXPECT_EQ(barView->geometry(), QRect(0, size.h - 90, size.w, 90));
    EXPECT_EQ(Label(barView->selectCountLabel()), "4");
    EXPECT_EQ(barView->stripNames().size(), 4u);
    // The list ends where the bar begins, so the last rows can be reached while the bar shows.
    EXPECT_EQ(screenC->tableView()->geometry().bottom() + 1, screenC->view()->height() - 90);
    testing_support::SaveScreenshot(window.get(), "contacts_dept_select_" + size.Tag());
    // Removing one contact clears every department passed through.
    QTest::mouseClick(eve->checkButton(), Qt::LeftButton);
    EXPECT_FALSE(rowC->isCheckSelected());
    EXPECT_FALSE(rowB->isCheckSelected());
    EXPECT_FALSE(rootRowA->isCheckSelected());
    // Choosing a department by its box takes in its whole subtree, and
    // deselecting it takes the subtree out.
    EXPECT_EQ(bar.count(), 3u);
    // A is clear with three of its four contacts chosen. The click adds the missing Eve and does
    // not count the others twice, so 3 becomes 4.
    QTest::mouseClick(rootRowA->checkButton(), Qt::LeftButton);
    EXPECT_EQ(bar.count(), 4u);
    EXPECT_TRUE(eve->isCheckSelected());
    // Now A is ticked, so the same click takes its four contacts out again, including those chosen
    // one by one.
    QTest::mouseClick(rootRowA->checkButton(), Qt::LeftButton);
    EXPECT_EQ(bar.count(), 0u);
    EXPECT_FALSE(dora->isCheckSelected());
    // With nothing chosen the list gets its full height back.
    EXPECT_EQ(screenC->tableView()->geometry().bottom() + 1, screenC->view()->height());
    // Ends the selection and drops the stack before the next shape opens its own.
    vc->didClickCloseBtn();
    Settle();
    nav.reset();
  }
}

TEST_F(ContactsScreensTest, TheBarTakesAHundredAndRefusesTheNextOne) {
  auto model = LoadedModel();
  for (const ScreenSize& size : kSizes) {
    SCOPED_TRACE(size.Tag());
    auto vc = Open(contacts::kContactsModeInvite, model, size);
    // The rows in view now (a rebound row is another index's).
    auto row = [&](int r) {
      // Scrolling first brings the row into view at either shape. The pointer returned is good
      // until the next scroll, so the test asks again instead of keeping it.
      vc->tableView()->scrollToRow({1, r});
      return vc->tableView()->rowAt({1, r});
    };
    auto* hundred = dynamic_cast<DeptNodeTableViewCell*>(row(3));
    ASSERT_TRUE(hundred);
    EXPECT_EQ(Label(hundred->peopleCountLabel()), "(100)");
    // One click adds exactly 100 contacts: reaching the limit is allowed, passing it is not.
    QTest::mouseClick(hundred->checkButton(), Qt::LeftButton);
    auto& bar = ContactSelection::instance();
    EXPECT_EQ(bar.count(), 100u);
    hundred = static_cast<DeptNodeTableViewCell*>(row(3));
    EXPECT_TRUE(hundred->isCheckSelected());
    auto* barView = ContactSelectResultView::instance();
    EXPECT_EQ(Label(barView->selectCountLabel()), "100");
    // At the limit the count is shown in a warning colour, while "/100" is a label of its own.
    EXPECT_EQ(barView->selectCountLabel()->palette().color(QPalette::WindowText), QColor("#FF9595"));
    EXPECT_EQ(Label(barView->limitLabel()), "/100");
    EXPECT_TRUE(barView->confirmButton()->isEnabled());
    // The rows stay white over the list's grey; the strip shows the last
    // names chosen.
    const QColor rowGround = At(hundred, QPoint(hundred->width() / 2 + 60, 5));
    EXPECT_TRUE(testing_support::ColorNear(rowGround, Qt::white, 3)) << testing_support::ColorText(rowGround);
    {
      const auto names = barView->stripNames();
      ASSERT_EQ(names.size(), 100u);
      // The strip is wider than what can be seen, so the last name's place is measured in the
      // viewport. An x from 0 up to the viewport's width means that the strip has scrolled to its
      // end.
      QWidget* viewport = barView->strip()->parentWidget();
      const QPoint at = names.back()->mapTo(viewport, QPoint(0, 0));
      EXPECT_GE(at.x(), 0);
      EXPECT_LT(at.x(), viewport->width());  // in view at the right edge
      EXPECT_EQ(names.back()->text().toStdString(), "Kim99");
    }
    testing_support::SaveScreenshot(window.get(), "contacts_bar_full_" + size.Tag());
    // The 101st: refused with the tip, its mark stays off.
    auto* anna = static_cast<OnlineUserTableViewCell*>(row(0));
    tips.clear();
    // The click is refused and the contact's flag never changes; since the box follows the flag,
    // it stays off without being reset.
    QTest::mouseClick(anna->checkButton(), Qt::LeftButton);
    EXPECT_EQ(bar.count(), 100u);
    EXPECT_FALSE(anna->isCheckSelected());
    EXPECT_EQ(tips, std::vector<std::string>{"At most 100 contacts can be chosen"});
    // A department that would pass the limit is refused as a whole.
    QTest::mouseClick(static_cast<DeptNodeTableViewCell*>(row(3))->checkButton(), Qt::LeftButton);  // out again
    EXPECT_EQ(bar.count(), 0u);
    QTest::mouseClick(static_cast<OnlineUserTableViewCell*>(row(0))->checkButton(), Qt::LeftButton);
    tips.clear();
    hundred = static_cast<DeptNodeTableViewCell*>(row(3));
    // With Anna chosen, the department would bring the total to 1 + 100 = 101. No part of it is
    // taken: the count stays 1 and one tip is shown, not one for each contact.
    QTest::mouseClick(hundred->checkButton(), Qt::LeftButton);
    EXPECT_EQ(bar.count(), 1u);
    EXPECT_FALSE(static_cast<DeptNodeTableViewCell*>(row(3))->isCheckSelected());
    EXPECT_EQ(tips.size(), 1u);
    anna = static_cast<OnlineUserTableViewCell*>(row(0));
    EXPECT_TRUE(anna->isCheckSelected());
    vc->didClickCloseBtn();
    Settle();
    // The dismissal clears the contact's own flag, and the row follows it although the screen has
    // been told to close.
    EXPECT_FALSE(anna->isCheckSelected());  // the dismissal clears the marks
    nav.reset();
  }
}

TEST_F(ContactsScreensTest, SubmitInModeOneHandsTheChoiceOverOnceAndCloses) {
  auto model = LoadedModel();
  // The window is built by hand and not by Open, because here the chooser is presented over
  // another screen and has to close back to it.
  window = std::make_unique<platform::ui::AppWindow>();
  window->resize(375, 667);
  SetKeyWindow(window.get());
  auto root = std::make_shared<shell::views::BaseViewController>();
  window->setRootViewController(root);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // The presented screen gets its model from this factory. Handing over the loaded one gives it
  // rows without another load.
  ContactsViewController::SetModelFactory([model] { return model; });
  // Keeps a list per call of the callback, so a second handing over would be seen as a second
  // entry.
  std::vector<std::vector<int64_t>> results;
  auto vc = ContactsViewController::presentSelectUserViewControllerFromViewController(
      root.get(), contacts::kContactsModeInvite, [&](const contacts::OnlineUserList& list) {
        std::vector<int64_t> ids;
        for (const auto& u : list) ids.push_back(u->userId());
        results.push_back(ids);
      });
  testing_support::PumpUntil([&] { return vc->isViewLoaded() && vc->view()->isVisible(); });
  ASSERT_TRUE(vc->isViewLoaded());
  EXPECT_EQ(vc->title(), "Select contacts");
  auto* barView = ContactSelectResultView::instance();
  EXPECT_FALSE(barView->confirmButton()->isEnabled());
  // Joan is tapped before Anna although she stands below her, so the expected {3, 2} proves that
  // the result keeps the order of choosing and not that of the list.
  static_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 1}))->rowTapped();  // Joan
  static_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 0}))->rowTapped();  // Anna
  EXPECT_TRUE(barView->confirmButton()->isEnabled());
  testing_support::SaveScreenshot(window.get(), "contacts_invite_375x667");
  QTest::mouseClick(barView->confirmButton(), Qt::LeftButton);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(ContactSelection::instance().count(), 0u);
  // Closing is awaited with a pump because the presented screen need not be gone when the click
  // returns.
  testing_support::PumpUntil([&] { return !root->presentedViewController(); });
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(ContactsScreensTest, ModeTwoAsksForTheNameRefusesABadOneAndCreatesTheGroup) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeNewGroup, model);
  static_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 0}))->rowTapped();
  static_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 1}))->rowTapped();
  // Submits through the selection itself instead of the bar's button. In mode 2 this asks for a
  // name first and does not create the group at once.
  ContactSelection::instance().submit();
  testing_support::PumpEvents();
  ASSERT_TRUE(vc->groupNameAlert());
  EXPECT_EQ(vc->groupNameAlert()->shownTitle(), "Group name");
  ASSERT_EQ(vc->groupNameAlert()->textFields().size(), 1u);
  // The chosen ids are already stored when the prompt appears, in the order of the taps.
  EXPECT_EQ(vc->createGroupInfoObj().userList, (std::vector<int64_t>{2, 3}));
  // Typing into the prompt's field updates the stored name by itself; the space is what makes this
  // name a bad one.
  vc->groupNameAlert()->textFields()[0]->setText("bad name");
  EXPECT_EQ(vc->createGroupInfoObj().groupName, "bad name");
  vc->groupNameAlert()->trigger(1);
  testing_support::PumpEvents();
  // Taken after the refused attempt, so the next check counts just what the good name sends.
  const size_t sent = server.sent.size();
  EXPECT_EQ(server.Count("create bad name Group [2,3]"), 0);
  // The name mixes non-Latin letters, an underscore and a digit, which are accepted. It is passed
  // directly, as the prompt's field would report it.
  vc->textDidChanged("新组_1");
  vc->createGroup();
  ASSERT_EQ(server.sent.size(), sent + 1);
  EXPECT_EQ(server.sent.back(), "create 新组_1 Group [2,3]");
  server.Run();
  testing_support::PumpEvents();
  // The selection stays until the server has confirmed the group; this is checked after Run for
  // that reason.
  EXPECT_EQ(ContactSelection::instance().count(), 0u);  // closed after the creation
}

TEST_F(ContactsScreensTest, EmptyPlaceholdersShowWithoutData) {
  // The signed-in user is not listed, so this leaves no contact to show. The departments are still
  // on the server, but without a contact they bring up no section, and the fixed rows go too.
  server.users = {User(1, "Me", 1)};
  server.groups = {FakeGroup{50, "收藏群组", 0, {}}};
  // Made by hand because LoadedModel expects a non-empty list.
  auto model = shell::ViewModel::Create<ContactsViewModel>(server.Seam());
  model->loadData();
  server.Run();
  for (const ScreenSize& size : kSizes) {
    SCOPED_TRACE(size.Tag());
    auto vc = Open(contacts::kContactsModeBrowse, model, size);
    // A contacts screen that shows without contacts starts a load of its own; it is answered here
    // so that the placeholder is checked in the settled state.
    server.Run();
    EXPECT_EQ(vc->tableView()->numberOfSections(), 0);
    EXPECT_TRUE(vc->tableView()->isEmptyViewShown());
    EXPECT_EQ(Label(vc->emptyView()->descriptionLabel()), "No contacts to view");
    EXPECT_TRUE(vc->emptyView()->descriptionLabel()->font().bold());
    EXPECT_FALSE(vc->userCountLab()->isVisible());
    testing_support::SaveScreenshot(window.get(), "contacts_empty_" + size.Tag());
    // The group list without groups: the placeholder's 160 x 40 button, no
    // create button in the bar.
    auto groups = std::make_shared<GroupListViewController>();
    groups->setGroupListViewModel(model->groupListViewModel());
    nav->pushViewController(groups, false);
    Settle();
    EXPECT_TRUE(groups->tableView()->isEmptyViewShown());
    EXPECT_EQ(Label(groups->emptyView()->descriptionLabel()), "No groups yet");
    EXPECT_EQ(groups->emptyView()->button()->size(), QSize(160, 40));
    EXPECT_TRUE(groups->emptyView()->button()->isVisible());
    // The placeholder has its own create button, so the bar does not offer a second one.
    EXPECT_EQ(groups->rightBarWidget(), nullptr);
    testing_support::SaveScreenshot(window.get(), "contacts_groups_empty_" + size.Tag());
    nav->popViewController(false);
    // The members screen takes the collection directly, as the first fixed row cannot be tapped on
    // an empty list.
    auto collection = std::make_shared<GroupViewController>(model->collectionViewModel());
    nav->pushViewController(collection, false);
    Settle();
    EXPECT_EQ(collection->title(), "My collection");
    EXPECT_TRUE(collection->tableView()->isEmptyViewShown());
    EXPECT_EQ(Label(collection->emptyView()->descriptionLabel()), "No collected contacts");
    EXPECT_FALSE(collection->userCountLab()->isVisible());
    testing_support::SaveScreenshot(window.get(), "contacts_collection_empty_" + size.Tag());
    nav.reset();
  }
}

TEST_F(ContactsScreensTest, SearchFindsNicknamesCaseInsensitivelyInListOrder) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  vc->presentSearchViewController();
  testing_support::PumpEvents();
  auto search = std::dynamic_pointer_cast<ContactsSearchViewController>(nav->presentedViewController());
  ASSERT_TRUE(search);
  struct Case {
    std::string text;
    std::vector<std::string> names;
    std::string footer;
  } cases[] = {{"AN", {"Anna", "Joan"}, "2 people in total"},
               {"", {}, "No results"},
               {"user2", {}, "No results"},  // the login name is not searched
               {"kim9", {"Kim9", "Kim90", "Kim91", "Kim92", "Kim93", "Kim94", "Kim95", "Kim96", "Kim97", "Kim98",
                         "Kim99"},
                "11 people in total"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Calls the handler a typed change would reach and reads the result at once, without pumping
    // events.
    search->searchBarTextDidChange(c.text);
    std::vector<std::string> names;
    for (const auto& u : search->resultList()) names.push_back(u->nickname());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(search->tableView()->numberOfRows(0), static_cast<int>(c.names.size()));
    EXPECT_EQ(Label(search->userCountLab()), c.footer);
  }
  search->searchBar()->setText("AN");
  search->searchBarTextDidChange("AN");
  testing_support::SaveScreenshot(window.get(), "contacts_search_375x667");
  // A reload matches the same text against the reloaded contacts.
  server.users.push_back(User(77, "Hannah", 1));
  model->loadData();
  server.Run();
  testing_support::PumpEvents();
  EXPECT_EQ(search->resultList().size(), 3u);
  search->cancel();
  testing_support::PumpUntil([&] { return !nav->presentedViewController(); });
  EXPECT_FALSE(nav->presentedViewController());
}

TEST_F(ContactsScreensTest, GroupListLimitsCreationToTenAndDeletesByTheRowAction) {
  // Nine more groups beside "team" make ten, the most a user may have.
  for (int i = 0; i < 9; ++i) server.groups.push_back(FakeGroup{70 + i, "g" + std::to_string(i), 1, {2}});
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  vc->tableView()->tapRow({0, 1});
  Settle();
  auto list = Top<GroupListViewController>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->tableView()->numberOfRows(0), 10);
  EXPECT_NE(list->rightBarWidget(), nullptr);
  list->didClickCreateGroupBtn();
  EXPECT_EQ(tips, std::vector<std::string>{"At most 10 groups can be created"});
  // The tip replaces the chooser: nothing is presented at the limit.
  EXPECT_FALSE(nav->presentedViewController());
  // The Delete key on a row asks first; Cancel keeps it, delete removes it.
  list->tableView()->tapRow({0, 0});
  for (auto* s : ContactSheetView::openSheets()) s->dismiss();
  testing_support::PumpUntil([] { return ContactSheetView::openSheets().empty(); });
  QTest::keyClick(list->tableView(), Qt::Key_Delete);
  testing_support::PumpEvents();
  ASSERT_TRUE(list->deleteAlert());
  EXPECT_EQ(list->deleteAlert()->message(), "Are you sure you want to delete the group team?");
  // Button 0 of the question is Cancel and button 1 is the deletion. The request count shows that
  // asking alone sends nothing.
  list->deleteAlert()->trigger(0);
  testing_support::PumpEvents();
  EXPECT_EQ(server.Count("delete 60"), 0);
  QTest::keyClick(list->tableView(), Qt::Key_Delete);
  testing_support::PumpEvents();
  list->deleteAlert()->trigger(1);
  EXPECT_EQ(server.Count("delete 60"), 1);
  server.Run();
  testing_support::PumpEvents();
  // The row goes after the server's answer. Nine groups are below the limit again, so creating is
  // allowed from here on.
  EXPECT_EQ(list->tableView()->numberOfRows(0), 9);
  // Nine groups: the create button opens the selection in mode 2.
  list->didClickCreateGroupBtn();
  testing_support::PumpEvents();
  // The chooser is presented inside a navigation stack of its own, so it is taken as that stack's
  // first screen.
  auto presented = std::dynamic_pointer_cast<platform::ui::NavigationController>(list->presentedViewController());
  ASSERT_TRUE(presented);
  auto chooser = std::dynamic_pointer_cast<ContactsViewController>(presented->viewControllers().front());
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->contactsMode(), contacts::kContactsModeNewGroup);
  EXPECT_EQ(chooser->contactsViewModel(), model);  // shares the tab's data
}

TEST_F(ContactsScreensTest, AStructureChangePopsAnOpenDepartmentToTheRootWithATip) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  // On the contacts screen itself nothing moves.
  server.root.children.push_back(Dept(30, "New"));
  // Dept builds a department without knowing where it will hang, so its parent's id is written
  // here to match the root it was put under.
  server.root.children.back().data.parent_id = 1;
  model->loadData();
  server.Run();
  testing_support::PumpEvents();
  EXPECT_TRUE(tips.empty());
  // Anna, Joan, A, Hundred and New: the list takes over the new department, but without a tip,
  // since no department screen was open.
  EXPECT_EQ(vc->tableView()->numberOfRows(1), 5);
  vc->tableView()->tapRow({1, 2});
  Settle();
  ASSERT_TRUE(Top<DeptNodeViewController>());
  server.root.children.push_back(Dept(31, "Newer"));
  server.root.children.back().data.parent_id = 1;
  model->loadData();
  server.Run();
  // The change pops the stack, so the transition is finished as well before the top screen is
  // read.
  Settle();
  EXPECT_EQ(nav->topViewController(), vc);
  EXPECT_EQ(tips, std::vector<std::string>{"The contacts have changed"});
  EXPECT_EQ(vc->tableView()->numberOfRows(1), 6);
}

}  // namespace

namespace {

TEST_F(ContactsScreensTest, SearchInASelectionTakesTheBarAndClosesWithTheSelection) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeInvite, model);
  auto* barView = ContactSelectResultView::instance();
  // The bar's parent is noted before the search opens, to check later that the bar returns to the
  // same place.
  QWidget* host = barView->parentWidget();
  auto openSearch = [&] {
    vc->presentSearchViewController();
    testing_support::PumpEvents();
    return std::dynamic_pointer_cast<ContactsSearchViewController>(nav->presentedViewController());
  };
  auto search = openSearch();
  ASSERT_TRUE(search);
  // There is one bar for the whole selection. It moves into the search screen, which would
  // otherwise cover it.
  EXPECT_EQ(barView->parentWidget(), search->view());
  search->searchBar()->setText("anna");
  search->searchBarTextDidChange("anna");
  auto* row = dynamic_cast<OnlineUserTableViewCell*>(search->tableView()->rowAt({0, 0}));
  ASSERT_TRUE(row);
  // The search takes over the mode of the screen that opened it, so its rows have check buttons
  // too.
  EXPECT_EQ(row->contactsMode(), contacts::kContactsModeInvite);
  QTest::mouseClick(row->checkButton(), Qt::LeftButton);
  EXPECT_EQ(ContactSelection::instance().count(), 1u);
  EXPECT_TRUE(barView->isVisible());
  EXPECT_EQ(search->tableView()->geometry().bottom() + 1, search->view()->height() - 90);
  testing_support::SaveScreenshot(window.get(), "contacts_search_invite_375x667");
  // Cancel gives the bar back with the tick kept.
  search->cancel();
  testing_support::PumpUntil([&] { return !nav->presentedViewController(); });
  EXPECT_EQ(barView->parentWidget(), host);
  EXPECT_EQ(ContactSelection::instance().count(), 1u);
  EXPECT_TRUE(static_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 0}))->isCheckSelected());
  // Drops the test's own hold on the closed search, so that the one opened next stands alone.
  search.reset();
  // Submit from the search: the selection ends and the search closes.
  search = openSearch();
  ASSERT_TRUE(search);
  std::weak_ptr<ContactsSearchViewController> weak = search;
  search.reset();
  // One click both hands the choice over and ends the selection, and the search has to go with it.
  QTest::mouseClick(ContactSelectResultView::instance()->confirmButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(ContactSelection::instance().count(), 0u);
  EXPECT_FALSE(nav->presentedViewController());
}

}  // namespace

namespace {

// Every screen in every mode at both window shapes: the rows' check
// buttons take room only in the selection modes, the department screen's
// footer counts its subtree, the group list's count is of resolved members.
TEST_F(ContactsScreensTest, EachScreenInEachModeAtBothShapes) {
  auto model = LoadedModel();
  model->presenceAnswered(2, false, 2);
  // Indexed by the mode's value, so the names must stand in the order browse, invite, new group.
  const char* kModeNames[] = {"browse", "invite", "newgroup"};
  for (uint64_t mode : {contacts::kContactsModeBrowse, contacts::kContactsModeInvite, contacts::kContactsModeNewGroup}) {
    for (const ScreenSize& size : kSizes) {
      const std::string tag = std::string(kModeNames[mode]) + "_" + size.Tag();
      SCOPED_TRACE(tag);
      auto vc = Open(mode, model, size);
      const int checkWidth = mode == contacts::kContactsModeBrowse ? 0 : 30;
      auto* anna = dynamic_cast<OnlineUserTableViewCell*>(vc->tableView()->rowAt({1, 0}));
      ASSERT_TRUE(anna);
      EXPECT_EQ(anna->checkButton()->width(), checkWidth);
      // In a selection mode the dot moves from 21 to 54 to make room for the box.
      EXPECT_EQ(anna->iconView()->x(), mode == contacts::kContactsModeBrowse ? 21 : 12 + 30 + 12);
      testing_support::SaveScreenshot(window.get(), "contacts_root_" + tag);
      // A department: its contacts, then its sub-departments, its footer.
      vc->tableView()->tapRow({1, 2});
      Settle();
      auto dept = Top<DeptNodeViewController>();
      ASSERT_TRUE(dept);
      EXPECT_EQ(dept->tableView()->numberOfRows(0), 2);
      // The list has two rows, Bob and B, while the footer counts the four contacts of the whole
      // subtree.
      EXPECT_EQ(Label(dept->userCountLab()), "4 people in total");
      EXPECT_NE(dept->rightBarWidget(), nullptr);  // search
      EXPECT_EQ(dept->leftBarWidget() != nullptr, mode != contacts::kContactsModeBrowse);
      testing_support::SaveScreenshot(window.get(), "contacts_dept_" + tag);
      nav->popToRootViewController(false);
      Settle();
      // In the new-group mode the first section has just the collection, so there is no groups row
      // to tap.
      if (mode != contacts::kContactsModeNewGroup) {
        vc->tableView()->tapRow({0, 1});
        Settle();
        auto groups = Top<GroupListViewController>();
        ASSERT_TRUE(groups);
        auto* team = dynamic_cast<GroupTableViewCell*>(groups->tableView()->rowAt({0, 0}));
        ASSERT_TRUE(team);
        EXPECT_EQ(team->checkButton()->width(), checkWidth);
        EXPECT_EQ(groups->rightBarWidget() != nullptr, mode == contacts::kContactsModeBrowse);
        if (mode != contacts::kContactsModeBrowse) {
          // Ticking the group ticks its members; a member unticked elsewhere
          // unticks the group.
          QTest::mouseClick(team->checkButton(), Qt::LeftButton);
          EXPECT_EQ(ContactSelection::instance().count(), 3u);
          EXPECT_TRUE(team->isCheckSelected());
          // The flag is changed on Joan's model and not through the selection or a row, which
          // proves that the group watches its members themselves.
          model->allUserViewModelMap()->at(3)->setIsSelected(false);
          EXPECT_FALSE(team->isCheckSelected());
        }
        testing_support::SaveScreenshot(window.get(), "contacts_groups_" + tag);
        // In browse mode this tap opens the group's sheet, which is closed below; in a selection
        // mode it opens the members and the loop finds no sheet.
        groups->tableView()->tapRow({0, 0});
        for (auto* s : ContactSheetView::openSheets()) s->dismiss();
        testing_support::PumpUntil([] { return ContactSheetView::openSheets().empty(); });
        if (mode != contacts::kContactsModeBrowse) {
          Settle();
          auto members = Top<GroupViewController>();
          ASSERT_TRUE(members);
          EXPECT_EQ(members->tableView()->numberOfRows(0), 3);
          testing_support::SaveScreenshot(window.get(), "contacts_group_members_" + tag);
        }
        nav->popToRootViewController(false);
        Settle();
      }
      vc->tableView()->tapRow({0, 0});
      Settle();
      auto collection = Top<GroupViewController>();
      ASSERT_TRUE(collection);
      EXPECT_EQ(collection->title(), "My collection");
      EXPECT_EQ(collection->tableView()->numberOfRows(0), 1);
      testing_support::SaveScreenshot(window.get(), "contacts_collection_" + tag);
      // The model is shared by the six passes, so its chosen contacts are cleared before the next
      // mode opens.
      ContactSelection::instance().dismiss();
      nav.reset();
      window.reset();
    }
  }
}

}  // namespace

namespace {

// Loads: the first showing without contacts loads; pulling the empty list
// loads again in browse mode; the tab's click reloads silently, never
// twice at once.
TEST_F(ContactsScreensTest, LoadsOnFirstShowOnAPullAndOnTheTabsClickOnce) {
  server.users = {User(1, "Me", 1)};
  // Created without loading, so that the load seen next can come from the screen alone.
  auto model = shell::ViewModel::Create<ContactsViewModel>(server.Seam());
  auto vc = Open(contacts::kContactsModeBrowse, model);
  EXPECT_TRUE(model->isLoading());  // the first showing
  EXPECT_TRUE(vc->isShowLoadDataHUD());
  server.Run();
  testing_support::PumpEvents();
  // Counting the department requests counts the loads.
  EXPECT_EQ(server.Count("dept"), 1);
  EXPECT_TRUE(vc->tableView()->isEmptyViewShown());
  ASSERT_TRUE(vc->refreshHeader());
  // Starts the pull as a user would. The header must stop turning by itself once the answer is in.
  vc->refreshHeader()->beginRefreshing();
  EXPECT_TRUE(model->isLoading());
  // Added after the load has begun but before the server answers, and still part of the answer.
  server.users.push_back(User(5, "Zoe", 1));
  server.Run();
  testing_support::PumpEvents();
  EXPECT_EQ(server.Count("dept"), 2);
  EXPECT_FALSE(vc->refreshHeader()->isRefreshing());
  EXPECT_FALSE(vc->tableView()->isEmptyViewShown());
  EXPECT_EQ(vc->tableView()->numberOfRows(1), 3);  // Zoe, A, Hundred
  vc->tabBarDidSelect();
  EXPECT_TRUE(model->isLoading());
  // The first click's load has not been answered yet, so this one must not start another: the
  // total below is 3 and not 4.
  vc->tabBarDidSelect();
  EXPECT_FALSE(vc->isShowLoadDataHUD());
  server.Run();
  EXPECT_EQ(server.Count("dept"), 3);
}

}  // namespace

namespace {

// The search as a desktop user meets it: the field has the keyboard as
// soon as the screen shows, and Esc closes it as Cancel does, from the
// field and from the results, leaving the screen under it where it was.
TEST_F(ContactsScreensTest, TheSearchFieldTakesTheKeysAtOnceAndEscClosesTheSearch) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  // Without an active window no widget has the keyboard and the checks below would mean nothing.
  ASSERT_TRUE(Activate());
  struct Case {
    const char* name;
    bool fromResults;  // the results list has the keyboard when Esc comes
  } cases[] = {{"from the field", false}, {"from the results", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vc->presentSearchViewController();
    testing_support::PumpEvents();
    auto search = std::dynamic_pointer_cast<ContactsSearchViewController>(nav->presentedViewController());
    ASSERT_TRUE(search);
    QLineEdit* field = search->searchBar()->searchField();
    EXPECT_TRUE(testing_support::PumpUntil([&] { return QApplication::focusWidget() == field; }))
        << "the keyboard is at " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // Typed keys go where the keyboard is.
    if (QWidget* at = QApplication::focusWidget()) QTest::keyClicks(at, "an");
    testing_support::PumpEvents();
    EXPECT_EQ(field->text().toStdString(), "an");
    EXPECT_EQ(search->resultList().size(), 2u);
    if (c.fromResults) {
      // Moves the keyboard to the results by hand, so that Esc is then met by the list and not by
      // the field.
      search->tableView()->setFocus(Qt::TabFocusReason);
      testing_support::PumpEvents();
    }
    QWidget* at = QApplication::focusWidget();
    ASSERT_TRUE(at);
    QTest::keyClick(at, Qt::Key_Escape);
    // The test lets go of the search before it waits, so its own reference does not keep the
    // screen alive.
    search.reset();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !nav->presentedViewController(); })) << "Esc closes the search";
    EXPECT_EQ(nav->topViewController(), vc) << "the screen under it stays";
  }
}

// A row's menu used as on a desktop, through the window as the display
// delivers input: the right button opens it, Down and Return choose
// "Delete", and the question that follows answers to the mouse.
TEST_F(ContactsScreensTest, TheDeleteQuestionAfterARowsMenuAnswersToTheMouse) {
  auto model = LoadedModel();
  auto vc = Open(contacts::kContactsModeBrowse, model);
  ASSERT_TRUE(Activate());
  vc->tableView()->tapRow({0, 1});
  Settle();
  auto list = Top<GroupListViewController>();
  ASSERT_TRUE(list);
  // Input goes through the QWindow, not to a widget, so Qt itself decides who receives it. A popup
  // that still holds the mouse would then swallow the later click, as it would for a user.
  QWindow* display = window->windowHandle();
  auto inWindow = [&](QWidget* w) { return w->mapTo(window.get(), w->rect().center()); };
  QWidget* row = list->tableView()->rowAt({0, 0});
  ASSERT_TRUE(row);
  const QPoint rowAt = inWindow(row);
  // The press alone opens the menu; the release follows once the menu is up, as on a desktop.
  QTest::mousePress(display, Qt::RightButton, {}, rowAt);
  ASSERT_TRUE(testing_support::PumpUntil([] { return QApplication::activePopupWidget() != nullptr; })) << "the menu";
  QWidget* menu = QApplication::activePopupWidget();
  QTest::mouseRelease(display, Qt::RightButton, {}, rowAt);
  // Down moves to the menu's first entry and Return chooses it, which leads to the question.
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->deleteAlert() && list->deleteAlert()->view()->isVisible(); }))
      << "the question";
  // The menu has to be closed by now, or the click below would reach it instead of the question.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  const auto buttons = list->deleteAlert()->buttons();
  ASSERT_EQ(buttons.size(), 2u);
  // Button 1 confirms. The click is aimed at its middle in window coordinates, so the button must
  // really be visible and on top to get it.
  QTest::mouseClick(display, Qt::LeftButton, {}, inWindow(buttons[1]));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return server.Count("delete 60") == 1; })) << "Delete was clicked";
  server.Run();
  testing_support::PumpEvents();
}

}  // namespace
