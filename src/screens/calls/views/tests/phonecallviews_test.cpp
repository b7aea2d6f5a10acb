// The telephone screens in a window under Xvfb: the list loading behind its
// overlay, searching, a phone book copied from a vCard file, the detail
// screen, the form adding a contact, the multi-call selection dialling the
// ticked contacts, the calling screen and the placeholder's hot line;
// screenshots at 375x667 and 667x375.
#include "screens/calls/views/phonecallviews.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTextBrowser>
#include <memory>

#include "bridge/meetinginsidemanager.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "services/database.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "testing/qtwidgets.h"

namespace calls::views {
namespace {

using testing_support::PumpEvents;
using testing_support::PumpUntil;

// Runs the real screens and view models on a database in a temporary home, and catches what would
// leave the program, such as invitations, hang-ups, opened addresses and tips, in vectors. A usual
// test saves contacts, calls Show, pumps events until the rows are there and the overlay is gone,
// and then acts. The database, phone book, links, text lookup and animation scale are set
// process-wide, so whatever SetUp or a test installs has to be taken back in TearDown.
class PhoneScreensTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // With a scale of 0 the animations take no time, so a few pumped events are enough to reach
    // the end state. TearDown puts the scale back to 1 for the tests that follow.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    db_ = std::make_unique<services::DatabaseService>(home_.path() + "Korvana.db");
    // The view model is handed a bare pointer while db_ keeps ownership. It has to be set before
    // the table is created, and cleared before db_ is reset.
    PhoneCallViewModel::setDatabase(db_.get());
    PhoneCallViewModel::creatTable();
    PhoneCallScreenLinks links;
    // Read at the moment of the question, so a test can go offline in the middle by changing
    // online_.
    links.isEnableInterNet = [this] { return online_; };
    links.writeCallInvitation = [this](const std::vector<bridge::CallUserInfoObj>& l) { invitations_.push_back(l); };
    links.writeHangup = [this](const std::vector<bridge::CallUserInfoObj>& l) { hangups_.push_back(l); };
    // Hands out the same hub the fixture holds, which lets a test raise a signal on hub_ and have
    // the calling screen receive it.
    links.hub = [this] { return hub_; };
    links.openUrl = [this](const std::string& url) { urls_.push_back(url); };
    links.showTip = [this](const std::string& tip) { tips_.push_back(tip); };
    SetPhoneCallScreenLinks(links);
    window_ = std::make_unique<platform::ui::AppWindow>();
    window_->resize(375, 667);
  }
  // The order matters: the screens go first, and pumping lets queued work and deferred deletions
  // run while the links and the database are still in place. After that the process-wide pointers
  // are cleared, and only then is the database destroyed.
  void TearDown() override {
    nav_.reset();
    window_.reset();
    PumpEvents();
    // The installed links capture this, so they are replaced by empty ones before the fixture
    // dies.
    SetPhoneCallScreenLinks({});
    PhoneCallViewModel::setPhoneBook(nullptr);
    PhoneCallViewModel::setDatabase(nullptr);
    db_.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
  }
  // A failed ASSERT in here leaves only this function, not the test that called it. Transitions
  // are ended by hand so that geometry read afterwards is the final one.
  void Show(std::shared_ptr<platform::ui::ViewController> screen) {
    nav_ = std::make_shared<shell::views::StyledNavigationController>(screen);
    window_->setRootViewController(nav_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    nav_->endTransitions();
    PumpEvents();
  }
  // The model takes the number first and the name second, the reverse of this helper's parameters.
  // Both are strings, so a mix-up would still compile.
  void Save(const std::string& name, const std::string& number) {
    ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(PhoneCallModel{number, name, {}, {}, {}, {}}));
  }
  // Gives null when nothing is presented and also when the presented screen is of another type, so
  // a null result alone doesn't mean that the screen is free.
  template <typename T>
  std::shared_ptr<T> Presented(platform::ui::ViewController* from) {
    return std::dynamic_pointer_cast<T>(from->presentedViewController());
  }
  // Goes back to 375x667 at the end, because checks after a call to this use positions measured in
  // the upright window.
  void Shots(const std::string& name) {
    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      window_->resize(size);
      PumpEvents();
      testing_support::SaveScreenshot(window_.get(),
                                      name + "_" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    }
    window_->resize(375, 667);
    PumpEvents();
  }
  // Widgets with different parents can only be compared in common coordinates. These are also the
  // coordinates of an image grabbed from the window, so the result can be used to pick pixels.
  QRect InWindow(QWidget* w) { return QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size()); }
  void Tap(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at); }

  // Declared before db_ and therefore destroyed after it, so the home outlasts the database stored
  // in it.
  testing_support::TempHome home_;
  std::unique_ptr<services::DatabaseService> db_;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  bool online_ = true;
  std::vector<std::vector<bridge::CallUserInfoObj>> invitations_, hangups_;
  std::vector<std::string> urls_, tips_;
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<shell::views::StyledNavigationController> nav_;
};

TEST_F(PhoneScreensTest, TheListLoadsBehindItsOverlayThenShowsTheRowsByNameAndFilters) {
  Save("Bob", "13812345678");
  Save("alice", "13911112222");
  Save("JOANNA", "01065523344");
  Save("Anna", "15000001380");
  Save("张三", "+442079460958");
  auto list = std::make_shared<PhoneCallViewController>();
  bool overlaySeen = false;
  // Subscribed before Show, as the first fetch may start as soon as the screen appears and would
  // otherwise be missed.
  auto sub = list->viewModel().signalFetchContact().Subscribe([&](const platform::reactive::Unit&) { overlaySeen = true; });
  Show(list);
  // Both conditions are needed: the rows show that the data arrived, and the hidden overlay shows
  // that the list takes input again.
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 5 && !list->syncVC().isShown(); }));
  EXPECT_TRUE(overlaySeen);
  std::vector<std::string> names;
  for (const auto& r : list->tableView()->rows()) names.push_back(r.name);
  // The order follows character codes and not the alphabet: capitals come before small letters, so
  // JOANNA stands before alice, and the Chinese name comes last.
  EXPECT_EQ((std::vector<std::string>{"Anna", "Bob", "JOANNA", "alice", "张三"}), names);
  EXPECT_EQ("Phone call meeting", nav_->navigationBar()->titleText());
  // Layout: search 60 high under the bar, the header row 48, rows 48.
  EXPECT_EQ(60, list->searchBar()->height());
  EXPECT_EQ(48, list->headerView()->height());
  // The + 1 and - 1 cancel out, so the header's top is compared with the last pixel row of the
  // search bar: for a bar from 64 to 123 the header would start at 123.
  EXPECT_EQ(InWindow(list->searchBar()).bottom() + 1 - 1, InWindow(list->headerView()).top());
  Shots("PhoneCallViewController");
  const QImage image = testing_support::GrabImage(window_.get());
  // rowRect counts from the viewport, so it is moved by the viewport's place in the window before
  // it is used on the image. The pixel 3 below the row's top lies above the text.
  const QRect row0 = list->tableView()->rowRect(0).translated(InWindow(list->tableView()->viewport()).topLeft());
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, row0.center().x(), row0.top() + 3), Qt::white, 3));
  // Searching keeps the contacts whose name or number holds the text.
  struct {
    const char* text;
    std::vector<std::string> names;
  } searches[] = {{"138", {"Anna", "Bob"}}, {"ann", {"Anna", "JOANNA"}}, {"", {"Anna", "Bob", "JOANNA", "alice", "张三"}}};
  // "138" is found at the start of Bob's 13812345678 and near the end of Anna's 15000001380, so a
  // match may lie anywhere in the number. "ann" finds JOANNA too, which shows that case is
  // ignored, and the empty text brings all five back.
  for (const auto& s : searches) {
    list->searchBar()->searchField()->setText(QString::fromUtf8(s.text));
    list->searchBar()->textDidChange(QString::fromUtf8(s.text));
    std::vector<std::string> shown;
    for (const auto& r : list->tableView()->rows()) shown.push_back(r.name);
    EXPECT_EQ(s.names, shown) << s.text;
  }
}

TEST_F(PhoneScreensTest, WhileTheOverlaySpinsTheListAndItsMoreButtonDoNothing) {
  Save("Anna", "13800000001");
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 1 && !list->syncVC().isShown(); }));
  // The loading is over by now, so the overlay is raised by hand to hold it in place for as long
  // as the checks take.
  list->syncVC().showFromViewController(list.get());
  PumpEvents();
  EXPECT_TRUE(list->syncVC().isShown());
  EXPECT_TRUE(list->syncVC().spinning());
  Shots("PhoneCallSyncViewController");
  const QImage image = testing_support::GrabImage(window_.get());
  // Black at half over the white rows, outside the overlay's box.
  const QRect row = list->tableView()->rowRect(0).translated(InWindow(list->tableView()->viewport()).topLeft());
  // Half black over white leaves 255 / 2, about 128 in each channel; the tolerance of 4 takes up
  // rounding. The pixel is 3 from the left edge to stay clear of the box in the middle.
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 3, row.center().y()), QColor(128, 128, 128), 4))
      << testing_support::ColorText(testing_support::PixelAt(image, 3, row.center().y()));
  const QRect icon = InWindow(list->syncVC().iconView());
  EXPECT_EQ(QSize(70, 70), icon.size());
  list->more();
  PumpEvents();
  EXPECT_EQ(nullptr, list->presentedViewController());
  // The click goes to the overlay at the height of the first row. The row's position is in window
  // coordinates, so the top of the list's view is subtracted. Had the click reached the row, the
  // detail screen would be on top.
  QTest::mouseClick(list->syncVC().view(), Qt::LeftButton, Qt::NoModifier, QPoint(20, row.center().y() - InWindow(list->view()).top()));
  PumpEvents();
  EXPECT_EQ(list, nav_->topViewController());
  // Coming back active restarts the spinning.
  list->syncVC().stopLoading();
  list->syncVC().showFromViewController(list.get());
  EXPECT_TRUE(list->syncVC().spinning());
  list->syncVC().dismiss();
  EXPECT_FALSE(list->syncVC().isShown());
  EXPECT_FALSE(list->syncVC().spinning());
}

TEST_F(PhoneScreensTest, ALongNameGivesWayToTheWholeNumber) {
  Save(std::string(80, 'W'), "+4420794609581234");
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 1 && !list->syncVC().isShown(); }));
  const QString shown = list->tableView()->shownName(0);
  // Eighty wide letters can't fit beside the number in a 375 wide window. The shown name has to be
  // shorter than the saved one and end in an ellipsis.
  EXPECT_LT(shown.size(), 80);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
}

TEST_F(PhoneScreensTest, TheHeaderRowCopiesAThreeCardVCardFile) {
  const std::string file = home_.path() + "book.vcf";
  // The three cards write their numbers in different ways, with +86 and spaces, as a tel: value,
  // and with 0086 and hyphens, and they are to end up in one common form.
  ASSERT_TRUE(testing_support::WriteFile(file,
                                         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Anna;;;\r\nTEL:+86 138 0000 0001\r\nEND:VCARD\r\n"
                                         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Li Ming\r\nN:Li;Ming;;;\r\nTEL;VALUE=uri:tel:13800000002\r\nEND:VCARD\r\n"
                                         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Carl;;;\r\nTEL:0086-138-0000-0003\r\nEND:VCARD\r\n"));
  bool asked = false;
  // The phone book asks for its file through this callback. Here the answer comes at once with the
  // path, and asked records that the question was really put.
  PhoneCallViewModel::setPhoneBook(std::make_shared<platform::VCardPhoneBook>(
      [&](std::function<void(std::optional<std::string>)> answer) {
        asked = true;
        answer(file);
      }));
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return !list->syncVC().isShown(); }));
  // The header row is 48 high, so 24 hits its middle. The tap only brings up a question; copying
  // begins once that is confirmed.
  Tap(list->headerView(), QPoint(100, 24));
  PumpEvents();
  auto alert = Presented<platform::ui::AlertController>(list.get());
  ASSERT_NE(nullptr, alert);
  EXPECT_EQ(shell::LocalizedStrings::CommonString("phoneCallSyncLocal"), alert->message());
  alert->trigger(1);  // Ok
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 3 && !list->syncVC().isShown(); }));
  EXPECT_TRUE(asked);
  std::vector<std::string> names;
  for (const auto& r : list->tableView()->rows()) names.push_back(r.name + " " + r.number);
  // Names are joined from the N field, family name first and without a space. The second card's FN
  // "Li Ming" is not used, since LiMing is expected. "+86 138 0000 0001" becomes 13800000001, and
  // the rows are sorted by name, not by their place in the file.
  EXPECT_EQ((std::vector<std::string>{"BergAnna 13800000001", "Carl 13800000003", "LiMing 13800000002"}), names);
}

TEST_F(PhoneScreensTest, ARefusedPhoneBookShowsTheSettingsAlert) {
  // An answer without a path stands for a refusal.
  PhoneCallViewModel::setPhoneBook(std::make_shared<platform::VCardPhoneBook>(
      [](std::function<void(std::optional<std::string>)> answer) { answer(std::nullopt); }));
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return !list->syncVC().isShown(); }));
  // Started on the view model directly, which skips the question that a tap on the header row
  // would ask first.
  list->viewModel().syncLocalContacts();
  std::shared_ptr<platform::ui::AlertController> alert;
  // The alert is stored from inside the condition, so the one that ended the wait is the one
  // checked below.
  ASSERT_TRUE(PumpUntil([&] {
    alert = Presented<platform::ui::AlertController>(list.get());
    return alert != nullptr;
  }));
  EXPECT_EQ(shell::LocalizedStrings::CommonString("phoneCallErrorMessage"), alert->message());
  ASSERT_EQ(2u, alert->actions().size());
  EXPECT_EQ(shell::LocalizedStrings::CommonString("go to settings"), alert->actions()[0].title);
  EXPECT_FALSE(list->syncVC().isShown());
}

TEST_F(PhoneScreensTest, DetailShowsTheContactAndCallsItOnlyOnline) {
  Save("Anna", "13800000001");
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 1 && !list->syncVC().isShown(); }));
  list->openRow(0);
  nav_->endTransitions();
  PumpEvents();
  auto detail = std::dynamic_pointer_cast<PhoneCallContactViewController>(nav_->topViewController());
  ASSERT_NE(nullptr, detail);
  EXPECT_EQ("Anna", detail->nameLabel()->text().toStdString());
  ASSERT_EQ(5u, detail->cells().size());
  // The detail screen shows its values as placeholder texts in disabled fields, so text() would be
  // the wrong thing to read here. The name has a label of its own, and the first cell is the
  // number.
  EXPECT_EQ("13800000001", detail->cells()[0]->textField()->placeholderText().toStdString());
  EXPECT_FALSE(detail->cells()[0]->textField()->isEnabled());
  EXPECT_EQ("", detail->cells()[1]->textField()->placeholderText().toStdString());  // "(null)" never shows
  Shots("PhoneCallContactViewController");
  // Offline, call() must leave just one tip and present nothing. Online, the button goes on to the
  // calling screen, and the invitation is already written by the time that screen is found.
  online_ = false;
  detail->call();
  EXPECT_EQ(nullptr, detail->presentedViewController());
  EXPECT_EQ(std::vector<std::string>{shell::LocalizedStrings::CommonString("noInternetTip")}, tips_);
  online_ = true;
  QTest::mouseClick(detail->callButton(), Qt::LeftButton);
  PumpEvents();
  auto calling = Presented<PhoneCallingViewController>(detail.get());
  ASSERT_NE(nullptr, calling);
  ASSERT_EQ(1u, invitations_.size());
  EXPECT_EQ("13800000001", invitations_[0][0].strPhoneNumber);
}

TEST_F(PhoneScreensTest, EditingFromTheDetailShowsTheNewValuesAndDeletingLeavesIt) {
  Save("Anna", "13800000001");
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 1 && !list->syncVC().isShown(); }));
  list->openRow(0);
  nav_->endTransitions();
  auto detail = std::dynamic_pointer_cast<PhoneCallContactViewController>(nav_->topViewController());
  ASSERT_NE(nullptr, detail);
  detail->edit();
  PumpEvents();
  auto formNav = Presented<platform::ui::NavigationController>(detail.get());
  ASSERT_NE(nullptr, formNav);
  auto form = std::dynamic_pointer_cast<PhoneCallEditContactViewController>(formNav->topViewController());
  ASSERT_NE(nullptr, form);
  ASSERT_NE(nullptr, form->deleteButton());
  EXPECT_EQ("Anna", form->cells()[0]->textField()->text().toStdString());
  form->cells()[0]->textField()->clear();
  QTest::keyClicks(form->cells()[0]->textField(), "Anna Berg");
  // The form has the name as its first cell and the detail screen doesn't, so the form's cell 4 is
  // the detail's cell 3, where Acme is looked for below.
  QTest::keyClicks(form->cells()[4]->textField(), "Acme");
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return detail->presentedViewController() == nullptr; }));
  PumpEvents();
  EXPECT_EQ("Anna Berg", detail->nameLabel()->text().toStdString());
  EXPECT_EQ("Acme", detail->cells()[3]->textField()->placeholderText().toStdString());
  // The list lies beneath the detail screen and still has to reload. Checking that the rows aren't
  // empty comes first, as the list may be empty during a reload and rows()[0] would then be out of
  // range.
  ASSERT_TRUE(PumpUntil([&] { return !list->tableView()->rows().empty() && list->tableView()->rows()[0].name == "Anna Berg" && !list->syncVC().isShown(); }));
  // Delete through the form: the form closes, then the detail leaves, and
  // the list no longer has the contact.
  detail->edit();
  PumpEvents();
  // Editing again presents another form, so both pointers have to be fetched anew; the earlier
  // ones refer to the form that was closed by saving.
  formNav = Presented<platform::ui::NavigationController>(detail.get());
  ASSERT_NE(nullptr, formNav);
  form = std::dynamic_pointer_cast<PhoneCallEditContactViewController>(formNav->topViewController());
  QTest::mouseClick(form->deleteButton(), Qt::LeftButton);
  PumpEvents();
  auto confirm = Presented<platform::ui::AlertController>(form.get());
  ASSERT_NE(nullptr, confirm);
  EXPECT_EQ(shell::LocalizedStrings::CommonString("phoneCallDeleteContactMessage"), confirm->message());
  confirm->trigger(1);
  // The detail may start to leave only in a later round of events, so running transitions are
  // ended on each try and not once beforehand.
  ASSERT_TRUE(PumpUntil([&] { nav_->endTransitions(); return nav_->topViewController() == list; }));
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().empty() && !list->syncVC().isShown(); }));
}

TEST_F(PhoneScreensTest, TheFormAddsAContactAndTheListReloads) {
  Save("Bob", "13800000002");
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 1 && !list->syncVC().isShown(); }));
  list->more();
  PumpEvents();
  auto sheet = Presented<platform::ui::AlertController>(list.get());
  ASSERT_NE(nullptr, sheet);
  ASSERT_EQ(3u, sheet->actions().size());
  EXPECT_EQ(shell::LocalizedStrings::CommonString("phoneCallAddContact"), sheet->actions()[1].title);
  sheet->trigger(1);
  // The action sheet is presented by the same screen as the form, so waiting for just any
  // presented screen could stop at the sheet. The second half of the condition waits until it has
  // made way.
  ASSERT_TRUE(PumpUntil([&] { return list->presentedViewController() != nullptr && !Presented<platform::ui::AlertController>(list.get()); }));
  auto formNav = Presented<platform::ui::NavigationController>(list.get());
  ASSERT_NE(nullptr, formNav);
  auto form = std::dynamic_pointer_cast<PhoneCallEditContactViewController>(formNav->topViewController());
  ASSERT_NE(nullptr, form);
  ASSERT_EQ(6u, form->cells().size());
  // Saving needs both a name and a number: the button is disabled on the empty form, still
  // disabled with only "Anna" typed, and enabled once a number follows.
  EXPECT_FALSE(form->saveButton()->isEnabled());
  EXPECT_EQ(nullptr, form->deleteButton());
  QTest::keyClicks(form->cells()[0]->textField(), "Anna");
  EXPECT_FALSE(form->saveButton()->isEnabled());
  // A number that is another contact's, written differently.
  QTest::keyClicks(form->cells()[1]->textField(), "+86 138 0000 0002");
  EXPECT_TRUE(form->saveButton()->isEnabled());
  Shots("PhoneCallEditContactViewController");
  // "+86 138 0000 0002" comes down to 13800000002, which is Bob's number, so saving must stop at
  // the alert. The form stays open with the number as it was typed, ready to be corrected.
  form->save();
  PumpEvents();
  auto repeat = Presented<platform::ui::AlertController>(form.get());
  ASSERT_NE(nullptr, repeat);
  EXPECT_EQ(shell::LocalizedStrings::CommonString("phoneCallNumberRepeat"), repeat->message());
  repeat->trigger(0);
  PumpEvents();
  EXPECT_EQ("+86 138 0000 0002", form->cells()[1]->textField()->text().toStdString());
  form->cells()[1]->textField()->clear();
  QTest::keyClicks(form->cells()[1]->textField(), "138-0000-0009");
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  PumpEvents();
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 2 && !list->syncVC().isShown(); }));
  EXPECT_EQ("Anna", list->tableView()->rows()[0].name);
  // Typed as 138-0000-0009 but stored without the hyphens.
  EXPECT_EQ("13800000009", list->tableView()->rows()[0].number);
  // Searched for and not compared as a whole, so other tips shown on the way don't matter.
  EXPECT_NE(std::find(tips_.begin(), tips_.end(), shell::LocalizedStrings::CommonString("phoneCallContactSaved")), tips_.end());
}

TEST_F(PhoneScreensTest, TheNameRowsButtonPicksACardOfThePhoneBook) {
  const std::string file = home_.path() + "book.vcf";
  // The first card's only number, 12, is too short to be of use. The second has a text in its
  // first TEL and a real number in its next one, so picking it must pass over the first.
  ASSERT_TRUE(testing_support::WriteFile(file,
                                         "BEGIN:VCARD\r\nN:Wu;;;;\r\nTEL:12\r\nEND:VCARD\r\n"
                                         "BEGIN:VCARD\r\nN:Li;Ming;;;\r\nTEL:call me\r\nTEL:+86 139 1111 2222\r\nEND:VCARD\r\n"));
  // There is no callback to ask for a file, so the path is set beforehand and the picker can read
  // the cards straight away.
  auto book = std::make_shared<platform::VCardPhoneBook>(nullptr);
  book->setPath(file);
  PhoneCallViewModel::setPhoneBook(book);
  auto form = std::make_shared<PhoneCallEditContactViewController>();
  Show(form);
  // Typed before anything is picked, to show at the end that a picked card fills in the name and
  // number and leaves the other fields alone.
  QTest::keyClicks(form->cells()[2]->textField(), "typed@mail");
  ASSERT_TRUE(form->cells()[0]->contactBtn()->isVisible());
  EXPECT_FALSE(form->cells()[1]->contactBtn()->isVisible());
  // The picker is presented by the navigation controller and the alerts by the form, so the two
  // are looked up in different places.
  auto openPicker = [&] {
    QTest::mouseClick(form->cells()[0]->contactBtn(), Qt::LeftButton);
    PumpEvents();
    return Presented<PhoneCallPickerViewController>(nav_.get());
  };
  auto picker = openPicker();
  ASSERT_NE(nullptr, picker);
  ASSERT_EQ(2u, picker->tableView()->rows().size());
  // The picker keeps the order of the file. Sorted by name, LiMing would come before Wu and be row
  // 0.
  EXPECT_EQ("LiMing", picker->tableView()->rows()[1].name);
  Shots("PhoneCallPickerViewController");
  // No usable number and an empty name held: the name alert.
  Tap(picker->tableView()->viewport(), picker->tableView()->rowRect(0).center());
  ASSERT_TRUE(PumpUntil([&] { return Presented<platform::ui::AlertController>(form.get()) != nullptr; }));
  auto alert = Presented<platform::ui::AlertController>(form.get());
  EXPECT_EQ(shell::LocalizedStrings::CommonString("phoneCallNameError"), alert->message());
  alert->trigger(0);
  PumpEvents();
  picker = openPicker();
  ASSERT_NE(nullptr, picker);
  Tap(picker->tableView()->viewport(), picker->tableView()->rowRect(1).center());
  // The form's fields are read only after the picker has closed.
  ASSERT_TRUE(PumpUntil([&] { return nav_->presentedViewController() == nullptr; }));
  PumpEvents();
  EXPECT_EQ("LiMing", form->cells()[0]->textField()->text().toStdString());
  EXPECT_EQ("13911112222", form->cells()[1]->textField()->text().toStdString());
  EXPECT_EQ("typed@mail", form->cells()[2]->textField()->text().toStdString());
  EXPECT_TRUE(form->saveButton()->isEnabled());
}

TEST_F(PhoneScreensTest, MultiCallDialsEveryTickedContactInListOrder) {
  Save("Anna", "13800000001");
  Save("Bob", "13900000002");
  Save("Carl", "13800000003");
  auto list = std::make_shared<PhoneCallViewController>();
  Show(list);
  ASSERT_TRUE(PumpUntil([&] { return list->tableView()->rows().size() == 3 && !list->syncVC().isShown(); }));
  // Shares the list's view model, so the contacts already loaded are there at once and no second
  // wait is needed.
  auto multi = std::make_shared<PhoneCallMutiCallViewController>(list->sharedViewModel());
  nav_->pushViewController(multi, false);
  nav_->endTransitions();
  PumpEvents();
  ASSERT_EQ(3u, multi->tableView()->rows().size());
  auto* viewport = multi->tableView()->viewport();
  // Ticks all three. Taking Bob's tick away and setting it again makes him the last one ticked, so
  // the order of ticking is Anna, Carl, Bob, and the expected Anna, Bob, Carl can only come from
  // the list.
  for (size_t i : {0u, 1u, 2u}) Tap(viewport, multi->tableView()->rowRect(i).center());
  Tap(viewport, multi->tableView()->rowRect(1).center());  // Bob unticked again
  Tap(viewport, multi->tableView()->rowRect(1).center());  // and ticked
  EXPECT_EQ(3, multi->selection().selectedUserCount());
  multi->searchBar()->searchField()->setText("Carl");
  multi->searchBar()->textDidChange("Carl");
  ASSERT_EQ(1u, multi->tableView()->rows().size());
  // Filtering rebuilds the rows, and Carl must still be ticked afterwards: the selection outlives
  // the rows on display.
  EXPECT_EQ(std::optional<bool>(true), multi->tableView()->rows()[0].ticked);
  Shots("PhoneCallMutiCallViewController");
  online_ = false;
  multi->call();
  EXPECT_TRUE(invitations_.empty());
  online_ = true;
  QTest::mouseClick(multi->callButton(), Qt::LeftButton);
  PumpEvents();
  // The search for Carl is still in force here, yet all three are called: a filter narrows what is
  // shown and not who is dialled.
  ASSERT_EQ(1u, invitations_.size());
  std::vector<std::string> called;
  for (const auto& r : invitations_[0]) called.push_back(r.strNickName);
  EXPECT_EQ((std::vector<std::string>{"Anna", "Bob", "Carl"}), called);
  ASSERT_NE(nullptr, Presented<PhoneCallingViewController>(multi.get()));
}

TEST_F(PhoneScreensTest, TheCallingScreenWaitsThenClosesOnSuccessOrHangsUp) {
  auto base = std::make_shared<shell::views::BaseViewController>();
  Show(base);
  struct Case {
    std::vector<std::string> names;
    const char* shot;
    bool hangUp;
  } cases[] = {{{"Anna"}, "PhoneCallingViewController_single", false},
               {{"A", "B", "C"}, "PhoneCallingViewController_group", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    // The vectors belong to the fixture and not to the case, so they are emptied to let the counts
    // below start from zero.
    invitations_.clear();
    hangups_.clear();
    tips_.clear();
    auto calling = std::make_shared<PhoneCallingViewController>();
    std::vector<PhoneCallModel> models;
    // The size is read before the new model is added, so the numbers end in 0, 1 and 2.
    for (const auto& n : c.names) models.push_back(PhoneCallModel{"1380000000" + std::to_string(models.size()), n, {}, {}, {}, {}});
    calling->setModels(models);
    // Presenting the screen is what sends the invitation; nothing else is called before the count
    // is checked. One invitation carries all the models, and the timer runs while the screen
    // waits.
    base->presentViewController(calling, false);
    PumpEvents();
    ASSERT_EQ(1u, invitations_.size());
    EXPECT_EQ(c.names.size(), invitations_[0].size());
    EXPECT_TRUE(calling->timer()->isActive());
    EXPECT_EQ(c.names.size() == 1 ? "Anna" : "A, B, C", calling->nameLabel()->text().toStdString());
    // One name is set in 21 pixels, several joined names in 16.
    EXPECT_EQ(c.names.size() == 1 ? 21 : 16, calling->nameLabel()->font().pixelSize());
    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      window_->resize(size);
      PumpEvents();
      testing_support::SaveScreenshot(window_.get(), std::string(c.shot) + "_" + std::to_string(size.width()) + "x" +
                                                         std::to_string(size.height()));
      const QRect icon = InWindow(calling->iconView());
      // The icon moves up from 150 to 50 when the window is wider than high. The button and its
      // label are measured from the bottom instead: the label ends 42 above the edge and the
      // button 10 above the label.
      EXPECT_EQ(size.width() > size.height() ? 50 : 150, icon.top() - InWindow(calling->view()).top());
      EXPECT_EQ(QSize(68, 68), icon.size());
      const QImage image = testing_support::GrabImage(window_.get());
      EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 5, size.height() / 2), QColor(68, 82, 107), 3));
      const QRect button = InWindow(calling->hangupBtn());
      EXPECT_EQ(QSize(60, 60), button.size());
      EXPECT_EQ(InWindow(calling->hangupLabel()).top() - 10, button.bottom() + 1);
      EXPECT_EQ(size.height() - 42, InWindow(calling->hangupLabel()).bottom() + 1);
    }
    window_->resize(375, 667);
    PumpEvents();
    if (c.hangUp) {
      QTest::mouseClick(calling->hangupBtn(), Qt::LeftButton);
      PumpEvents();
      EXPECT_EQ(1u, hangups_.size());
    } else {
      // The message is a pair, and the status that counts is in its second part. It is built in a
      // lambda called on the spot because one field has to be set first. With callStatus 810 the
      // screen shows the success tip and closes by itself, without writing a hang-up.
      hub_->signalOnCallInvitationMsg.OnNext({bridge::CallUserInfoObj{}, [] {
                                                bridge::CallUserInfoObj r;
                                                r.callStatus = 810;
                                                return r;
                                              }()});
      PumpEvents();
      EXPECT_TRUE(hangups_.empty());
      EXPECT_EQ(std::vector<std::string>{shell::LocalizedStrings::CommonString("phoneCallCallingSuccess")}, tips_);
    }
    // Both endings must leave the same state: the screen gone and its timer stopped.
    EXPECT_EQ(nullptr, base->presentedViewController());
    EXPECT_FALSE(calling->timer()->isActive());
  }
}

TEST_F(PhoneScreensTest, ThePlaceholderDialsTheHotLineAndCannotBeEdited) {
  auto placeholder = std::make_shared<PhoneCallPlaceholderViewController>();
  Show(placeholder);
  EXPECT_EQ("Phone call meeting", nav_->navigationBar()->titleText());
  EXPECT_TRUE(placeholder->textLabel()->isReadOnly());
  // The browser must not follow links itself; a click only raises its signal, and the screen
  // decides what is opened.
  EXPECT_FALSE(placeholder->textLabel()->openLinks());
  const QString plain = placeholder->textLabel()->toPlainText();
  EXPECT_TRUE(plain.contains(QString(" ") + kPhoneCallHotLine + " ")) << plain.toStdString();
  EXPECT_EQ(QSize(140, 140), placeholder->iconView()->size());
  const QRect icon = InWindow(placeholder->iconView());
  const QRect page = InWindow(placeholder->view());
  // The icon's lower edge lies on the middle of the page, so the icon fills the 140 above it and
  // the tips begin 10 below.
  EXPECT_EQ(page.top() + page.height() / 2, icon.bottom() + 1);
  EXPECT_EQ(icon.bottom() + 1 + 10, InWindow(placeholder->tipsLabel()).top());
  Shots("PhoneCallPlaceholderViewController");
  // A click on the link: the hot line's digits through tel:, never the target.
  emit placeholder->textLabel()->anchorClicked(QUrl("https://korvana.invalid/service"));
  // Exactly one address was opened, made of the hot line's digits alone; the link's own target has
  // no part in it.
  EXPECT_EQ(std::vector<std::string>{"tel:4000001234"}, urls_);
}

}  // namespace
}  // namespace calls::views
