// The contact form's rules over a real table: the Save rule, the checks and
// their texts, the duplicate look-up on the normalised number, a failed
// write keeping the form, the picker; and the multi-call selection.
#include "screens/calls/phonecontactform.h"

#include <gtest/gtest.h>

#include "platform/notificationcenter.h"
#include "services/database.h"
#include "testing/temphome.h"

namespace calls {
namespace {

std::string FormBracketed(const std::string& key) { return "<" + key + ">"; }

class FillsTheContactForm : public ::testing::Test {
 protected:
  // The path needs home_, so it is declared before db_. The observer counts change notifications,
  // which tells a test whether the contact lists would have been told to reload.
  FillsTheContactForm() : db_(home_.path() + "Korvana.db") {
    PhoneCallViewModel::setDatabase(&db_);
    PhoneCallViewModel::creatTable();
    observer_ = platform::NotificationCenter::Default().AddObserver(
        PhoneCallViewModel::kContactDidChangeNotification, [this](const platform::Notification&) { ++posted_; });
  }
  ~FillsTheContactForm() override {
    // The notification center outlives the fixture and the observer holds its address, so the
    // observer is removed before the members go.
    platform::NotificationCenter::Default().RemoveObserver(observer_);
    PhoneCallViewModel::setDatabase(nullptr);
  }
  static PhoneCallModel Model(std::string name, std::string number) {
    // The model's fields start with the number and then the name, the reverse of this helper's
    // arguments.
    return PhoneCallModel{std::move(number), std::move(name), {}, {}, {}, {}};
  }
  int Rows() {
    auto q = db_.queryWithSQLString("SELECT count(*) FROM contactInfo");
    // A failed query gives -1, which no expected row count can match by accident.
    return q && q->step() == services::DatabaseStatement::StepResult::kRow ? static_cast<int>(q->columnInt64(0)) : -1;
  }
  // Goes through the row's own view model, as input on the screen would, so the form's save rule
  // and working copy follow.
  static void Type(PhoneCallContactForm& f, size_t row, const std::string& text) { f.cellViewModels()[row]->setText(text); }

  testing_support::TempHome home_;
  services::DatabaseService db_;
  uint64_t observer_ = 0;
  // Read right after save() or remove() without waiting, so the tests count on the notification
  // being delivered before those calls return.
  int posted_ = 0;
};

TEST_F(FillsTheContactForm, RowsInOrderAndTheSaveRuleFollowsTheRequiredFields) {
  auto form = PhoneCallContactForm::Create(nullptr, FormBracketed);
  std::vector<bool> rule;
  // The callback runs for each edit of a required field, even when the answer stays the same. The
  // name alone gives false, the number then gives true, clearing the name gives false and typing
  // it again gives true. The email in between adds no entry.
  form->onSaveRule = [&](bool can) { rule.push_back(can); };
  ASSERT_EQ(6u, form->cellViewModels().size());
  const char* titles[] = {"<phoneCallName>", "<phoneCallPhoneNumber>", "<phoneCallEmail>",
                          "<phoneCallPosition>", "<phoneCallCompany>", "<phoneCallAddress>"};
  const int kinds[] = {2, 1, 0, 0, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(titles[i], form->cellViewModels()[i]->title);
    EXPECT_EQ(kinds[i], form->cellViewModels()[i]->type);
    EXPECT_EQ(i < 2, form->cellViewModels()[i]->isNeed);
    EXPECT_STREQ(i < 2 ? "phoneCallSelectionRequired" : "phoneCallSelectionNotRequired",
                 PhoneCallRowPlaceholderKey(*form->cellViewModels()[i]));
  }
  EXPECT_FALSE(form->canSave());
  Type(*form, 0, "Anna");
  Type(*form, 2, "a@b");  // an optional row leaves the rule alone
  Type(*form, 1, "13800000001");
  Type(*form, 0, "");
  Type(*form, 0, "Anna");
  EXPECT_EQ((std::vector<bool>{false, true, false, true}), rule);
  EXPECT_EQ(std::optional<std::string>("a@b"), form->placeholderModel().email);
  // A row that was never typed in stays nullopt and is not turned into an empty string.
  EXPECT_EQ(std::nullopt, form->placeholderModel().company);
}

struct SaveCase {
  const char* what;
  std::string name, number;
  std::string key;
  int rowsAfter;  // one stored before: Bob 13800000002
};

class SavesNewContacts : public FillsTheContactForm, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavesNewContacts, CheckedInOrder) {
  const SaveCase& c = GetParam();
  // Bob is stored directly, past the form, so he adds a row without adding to posted_.
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Bob", "13800000002")));
  auto form = PhoneCallContactForm::Create(nullptr, FormBracketed);
  Type(*form, 0, c.name);
  Type(*form, 1, c.number);
  const auto outcome = form->save();
  EXPECT_EQ(c.key, outcome.key) << c.what;
  EXPECT_EQ(c.key == "phoneCallContactSaved" ? PhoneCallContactForm::Outcome::kDone : PhoneCallContactForm::Outcome::kError,
            outcome.kind)
      << c.what;
  EXPECT_EQ(c.rowsAfter, Rows()) << c.what;
  // The lists are told only after a successful write; a refused save leaves them as they are.
  EXPECT_EQ(c.key == "phoneCallContactSaved" ? 1 : 0, posted_) << c.what;
  // Whatever happened, the form still holds what was typed (the number as
  // typed unless it was saved).
  EXPECT_EQ(c.name, form->placeholderModel().name) << c.what;
}

// "+86 138-0000-0001" becomes 13800000001, which is free, so a second row appears. "+86 138 0000
// 0002" becomes Bob's number and is refused although the text differs from what is stored. An
// empty field is reported as empty and not as a wrong name or number.
INSTANTIATE_TEST_SUITE_P(
    Saves, SavesNewContacts,
    ::testing::Values(SaveCase{"a new contact", "Anna", "+86 138-0000-0001", "phoneCallContactSaved", 2},
                      SaveCase{"empty number", "Anna", "", "phoneCallContactEmpty", 1},
                      SaveCase{"empty name", "", "13800000001", "phoneCallContactEmpty", 1},
                      SaveCase{"an emoji for a name", "😀", "13800000001", "phoneCallNameError", 1},
                      SaveCase{"too short", "Anna", "123", "phoneCallContactPhoneNumError", 1},
                      SaveCase{"the same number as typed", "Anna", "13800000002", "phoneCallNumberRepeat", 1},
                      SaveCase{"the same number in another form", "Anna", "+86 138 0000 0002",
                               "phoneCallNumberRepeat", 1}));

TEST_F(FillsTheContactForm, ANewContactIsStoredUnderItsNormalisedNumber) {
  auto form = PhoneCallContactForm::Create(nullptr, FormBracketed);
  Type(*form, 0, "a'); DROP TABLE contactInfo;--");
  // The prefix 0086, the brackets and the separators all go, leaving the 13800000001 expected in
  // column 1.
  Type(*form, 1, "0086 (138) 0000-0001");
  Type(*form, 5, "Main St");
  ASSERT_EQ(PhoneCallContactForm::Outcome::kDone, form->save().kind);
  auto q = db_.queryWithSQLString("SELECT * FROM contactInfo");
  ASSERT_TRUE(q && q->step() == services::DatabaseStatement::StepResult::kRow);
  // The quotes and the SQL words are part of the name and come back unchanged.
  EXPECT_EQ("a'); DROP TABLE contactInfo;--", q->columnText(0));
  EXPECT_EQ("13800000001", q->columnText(1));
  EXPECT_EQ("(null)", q->columnText(2));
  EXPECT_EQ("Main St", q->columnText(5));
}

TEST_F(FillsTheContactForm, EditingWithoutTouchingTheNumberRewritesTheSameRowAndUpdatesTheSharedContact) {
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Anna", "13800000001")));
  auto stored = std::make_shared<PhoneCallModel>(Model("Anna", "13800000001"));
  // Passing a contact puts the form in edit mode. Both required fields are filled from it, so
  // saving is possible before anything is typed.
  auto form = PhoneCallContactForm::Create(stored, FormBracketed);
  EXPECT_TRUE(form->editMode());
  EXPECT_TRUE(form->canSave());
  Type(*form, 0, "Anna Berg");
  Type(*form, 4, "Acme");
  EXPECT_EQ("Anna", stored->name);  // the working copy alone changes before saving
  // The number is unchanged and already in the table, but as the contact's own; the duplicate
  // look-up must not count it against the edit.
  const auto outcome = form->save();
  EXPECT_EQ("phoneCallContactSaved", outcome.key);
  // After the write the result is copied into the shared object, so whoever else holds the same
  // pointer sees the new name and company.
  EXPECT_EQ("Anna Berg", stored->name);
  EXPECT_EQ(std::optional<std::string>("Acme"), stored->company);
  EXPECT_EQ(1, Rows());
  EXPECT_EQ(1, posted_);
}

TEST_F(FillsTheContactForm, AnEditOntoAnotherContactsNumberIsRefusedAndTheFormKeepsItsText) {
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Anna", "13800000001")));
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Bob", "13800000002")));
  auto stored = std::make_shared<PhoneCallModel>(Model("Anna", "13800000001"));
  auto form = PhoneCallContactForm::Create(stored, FormBracketed);
  Type(*form, 1, "+86 13800000002");
  EXPECT_EQ("phoneCallNumberRepeat", form->save().key);
  // The refused number stays as typed, prefix included, so the user can correct it; normalising it
  // is left to a save that succeeds.
  EXPECT_EQ("+86 13800000002", form->placeholderModel().phoneNumber);
  EXPECT_EQ("13800000001", stored->phoneNumber);
  EXPECT_EQ(0, posted_);
}

TEST_F(FillsTheContactForm, AFailedWriteKeepsTheFormAndTheStoredContact) {
  auto stored = std::make_shared<PhoneCallModel>(Model("Anna", "13800000001"));
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(*stored));
  auto form = PhoneCallContactForm::Create(stored, FormBracketed);
  Type(*form, 0, "Anna Berg");
  // Removing the table after the form is open makes the write itself fail, while the name and
  // number on the form are valid.
  ASSERT_TRUE(db_.execWithSQLString("DROP TABLE contactInfo"));
  const auto outcome = form->save();
  EXPECT_EQ(PhoneCallContactForm::Outcome::kError, outcome.kind);
  EXPECT_EQ("phoneCallContactSaveFailed", outcome.key);
  // The shared contact changes only after the table has accepted the write. Updating it earlier
  // would leave it showing a name that was never stored.
  EXPECT_EQ("Anna", stored->name);
  EXPECT_EQ("Anna Berg", form->placeholderModel().name);
  EXPECT_EQ(0, posted_);
}

TEST_F(FillsTheContactForm, PickingTakesNameAndFirstUsableNumberOnly) {
  auto form = PhoneCallContactForm::Create(nullptr, FormBracketed);
  Type(*form, 2, "typed@mail");
  Type(*form, 3, "Boss");
  // "none" has no digits, so the second number is taken and normalised. The picked contact's email
  // and the two fields after it are ignored, which keeps what was typed in those rows.
  auto picked = form->pick({"Li", "Ming", {"none", "+86 139 1111 2222"}, "li@elsewhere", "Other", "Other"});
  EXPECT_EQ(PhoneCallContactForm::Outcome::kDone, picked.kind);
  EXPECT_EQ("LiMing", form->cellViewModels()[0]->text());
  EXPECT_EQ("13911112222", form->cellViewModels()[1]->text());
  EXPECT_EQ("typed@mail", form->cellViewModels()[2]->text());
  EXPECT_EQ("Boss", form->cellViewModels()[3]->text());
  EXPECT_TRUE(form->canSave());
  // No usable number: nothing changes; the alert depends on the name held.
  EXPECT_EQ("phoneCallContactPhoneNumError", form->pick({"Wu", "", {"12"}, {}, {}, {}}).key);
  EXPECT_EQ("LiMing", form->cellViewModels()[0]->text());
  auto empty = PhoneCallContactForm::Create(nullptr, FormBracketed);
  // This form has no name yet, so the same contact leads to the name error, even though it brings
  // the name "Wu" itself.
  EXPECT_EQ("phoneCallNameError", empty->pick({"Wu", "", {"12"}, {}, {}, {}}).key);
  // A usable number does not help here: the emoji makes the name unacceptable and the pick is
  // refused.
  EXPECT_EQ("phoneCallNameError", empty->pick({"", "😀", {"13800000001"}, {}, {}, {}}).key);
}

TEST_F(FillsTheContactForm, DeletingRemovesTheRowAndTellsTheLists) {
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Anna", "13800000001")));
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Bob", "13800000002")));
  // The form gets a separate object with the same number, so the row to delete is found by its
  // value and not by the object.
  auto form = PhoneCallContactForm::Create(std::make_shared<PhoneCallModel>(Model("Anna", "13800000001")), FormBracketed);
  EXPECT_EQ("deleted", form->remove().key);
  EXPECT_EQ(1, Rows());
  EXPECT_EQ(1, posted_);
}

TEST(PhoneContactRows, TheDetailRowsAndTheCellsOffsets) {
  PhoneCallModel c{"13800000001", "Anna", "a@b", std::nullopt, "Acme", std::string()};
  const auto rows = PhoneCallDetailRows(c, FormBracketed);
  // The name has no row here, so five remain of the form's six.
  ASSERT_EQ(5u, rows.size());
  std::vector<std::string> shown;
  for (const auto& r : rows) shown.push_back(r->title + "=" + r->text());
  // A position of nullopt and an address that is an empty string both show as empty text; the rows
  // stay in place and are not left out.
  EXPECT_EQ((std::vector<std::string>{"<phoneCallPhoneNumber>=13800000001", "<phoneCallEmail>=a@b",
                                      "<phoneCallPosition>=", "<phoneCallCompany>=Acme", "<phoneCallAddress>="}),
            shown);
  EXPECT_EQ(std::optional<int>(12), PhoneCallRowTrailingOffset(0));
  EXPECT_EQ(std::optional<int>(12), PhoneCallRowTrailingOffset(1));
  EXPECT_EQ(std::optional<int>(40), PhoneCallRowTrailingOffset(2));
  // An unknown value gives no offset at all, which a caller can tell apart from an offset of zero.
  EXPECT_EQ(std::nullopt, PhoneCallRowTrailingOffset(3));
}

TEST(PhoneCallSelectionRules, TicksSurviveTheSearchAndAReloadClearsThem) {
  PhoneCallSelection s;
  std::vector<PhoneCallModel> list;
  for (auto [n, p] : std::vector<std::pair<const char*, const char*>>{
           {"Anna", "13800000001"}, {"Bob", "13900000002"}, {"Carl", "13800000003"}, {"Dora", "15000000004"}})
    list.push_back(PhoneCallModel{p, n, {}, {}, {}, {}});
  s.reload(list);
  EXPECT_FALSE(s.callButtonBlue());
  // Indexes mean rows as currently shown. No search is set yet, so these tick Anna, Bob and Dora.
  s.toggle(0);
  s.toggle(1);
  s.toggle(3);
  EXPECT_EQ(3, s.selectedUserCount());
  // Leaves Anna and Carl, whose numbers contain 138. Bob and Dora are hidden but keep their ticks.
  s.reloadCurrentSearch("138");
  ASSERT_EQ(2u, s.rowCount());
  EXPECT_EQ("Anna", s.row(0).phoneCallModel.name);
  EXPECT_TRUE(s.row(0).selected);
  EXPECT_FALSE(s.row(1).selected);
  // Row 1 was Bob in the full list and is Carl now, so the index has to be translated through the
  // filtered view; used directly it would untick Bob.
  s.toggle(1);  // Carl, in the filtered view
  std::vector<std::string> names;
  for (const auto& m : s.selectedModels()) names.push_back(m.name);
  // Hidden ticks are included, and the order is that of the whole list and not the order of
  // ticking: Carl was last to be ticked but comes third.
  EXPECT_EQ((std::vector<std::string>{"Anna", "Bob", "Carl", "Dora"}), names);
  s.toggle(0);
  EXPECT_EQ(3, s.selectedUserCount());
  // Even an identical list clears the ticks, so a selection does not carry over to reloaded
  // contacts.
  s.reload(list);
  EXPECT_EQ(0, s.selectedUserCount());
  EXPECT_FALSE(s.callButtonBlue());
  EXPECT_TRUE(s.selectedModels().empty());
  EXPECT_EQ(2u, s.rowCount());  // the search stays
}

TEST(PhoneCallSelectionRules, UntickingTheOnlyTickTurnsTheButtonGrey) {
  PhoneCallSelection s;
  s.reload({PhoneCallModel{"13800000001", "Anna", {}, {}, {}, {}}});
  s.toggle(0);
  EXPECT_TRUE(s.callButtonBlue());
  s.toggle(0);
  EXPECT_FALSE(s.callButtonBlue());
  EXPECT_TRUE(s.selectedModels().empty());
  // An index past the last row is ignored, so a tap that arrives after the list has shrunk changes
  // no tick.
  s.toggle(5);  // no such row
  EXPECT_EQ(0, s.selectedUserCount());
}

}  // namespace
}  // namespace calls
