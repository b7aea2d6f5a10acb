// The telephone contacts' table and its list: normalised numbers, "(null)"
// for absent fields, byte-wise order, hostile names kept as text, the copy
// of a vCard phone book, access refused, cancelling, and the search.
#include "screens/calls/phonecallviewmodel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/notificationcenter.h"
#include "services/database.h"
#include "testing/temphome.h"

namespace calls {
namespace {

using testing_support::WaitUntil;

struct NumberCase {
  const char* raw;
  std::optional<std::string> normalised;
};

class NormalisesPhoneNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NormalisesPhoneNumbers, AsTheTableKeepsThem) {
  EXPECT_EQ(GetParam().normalised, PhoneCallViewModel::handlePhoneNumber(GetParam().raw)) << GetParam().raw;
}

// Separators and letters are dropped, then the prefixes 86, +86, 0086 and 00186 are removed, while
// another country's plus stays. "+86123" leaves 123, which is too short; five digits are enough,
// as "12345" shows. "86123" is kept whole, prefix included. A plus between digits refuses the
// number, and full-width digits do not count as digits.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NormalisesPhoneNumbers,
    ::testing::Values(NumberCase{"+86 138-0013-8000", "13800138000"}, NumberCase{"+8613800138000", "13800138000"},
                      NumberCase{"0086 138 0013 8000", "13800138000"}, NumberCase{"00186-13800138000", "13800138000"},
                      NumberCase{"8613800138000", "13800138000"}, NumberCase{"(010) 6552-3344", "01065523344"},
                      NumberCase{"+44 20 7946 0958", "+442079460958"}, NumberCase{"12+34", std::nullopt},
                      NumberCase{"1-2+3 4", std::nullopt}, NumberCase{"123", std::nullopt},
                      NumberCase{"861234", std::nullopt}, NumberCase{"+86123", std::nullopt},
                      NumberCase{"86123", "86123"}, NumberCase{"a1b2c3d4e5", "12345"},
                      NumberCase{"１２３４５６", std::nullopt}, NumberCase{"", std::nullopt}));

// name and number are what the model holds afterwards, also for a contact that is refused, so a
// false result does not mean the model was left untouched.
struct ContactCase {
  const char* what;
  platform::PhoneBookContact contact;
  bool usable;
  std::string name, number;
};

class TakesPhoneBookContacts : public ::testing::TestWithParam<ContactCase> {};

TEST_P(TakesPhoneBookContacts, NameAndFirstUsableNumber) {
  const ContactCase& c = GetParam();
  PhoneCallModel m;
  // Filled beforehand to show that only name and number are written: a contact already stored
  // keeps its other fields when the phone book is copied over it.
  m.email = "kept@x.y";
  EXPECT_EQ(c.usable, PhoneCallViewModel::handleModel(m, c.contact)) << c.what;
  EXPECT_EQ(c.name, m.name) << c.what;
  EXPECT_EQ(c.number, m.phoneNumber) << c.what;
  EXPECT_EQ(std::optional<std::string>("kept@x.y"), m.email) << c.what;
}

// A contact without a name still gets its number written, and one with an emoji gets both, though
// each is refused. Without a usable number neither field is written: "12" is too short and "abc"
// has no digits. In the case with two numbers "call me" is passed over and "010-1234 5678" becomes
// 01012345678.
INSTANTIATE_TEST_SUITE_P(
    Contacts, TakesPhoneBookContacts,
    ::testing::Values(
        ContactCase{"family then given", {"张", "三", {"13800138000"}, {}, {}, {}}, true, "张三", "13800138000"},
        ContactCase{"given alone", {"", "Anna", {"+86 139 0000 0000"}, {}, {}, {}}, true, "Anna", "13900000000"},
        ContactCase{"no name", {"", "", {"13800138000"}, {}, {}, {}}, false, "", "13800138000"},
        ContactCase{"emoji in the name", {"", "Ann😀", {"13800138000"}, {}, {}, {}}, false, "Ann😀", "13800138000"},
        ContactCase{"first number letters only", {"Li", "Ming", {"call me", "010-1234 5678"}, {}, {}, {}}, true,
                    "LiMing", "01012345678"},
        ContactCase{"no usable number", {"Li", "Ming", {"12", "abc"}, {}, {}, {}}, false, "", ""}));

class KeepsPhoneContacts : public ::testing::Test {
 protected:
  // home_ is declared before db_ because the database path is built from it. The database is set
  // on the class and not on an object, so it serves every view model a test creates, and the table
  // must exist before the first save.
  KeepsPhoneContacts() : db_(home_.path() + "Korvana.db") {
    PhoneCallViewModel::setDatabase(&db_);
    PhoneCallViewModel::creatTable();
  }
  // Both settings are static and would outlast the fixture. They are cleared here, before db_
  // itself is destroyed, so that no pointer to it remains and the next test starts without a phone
  // book.
  ~KeepsPhoneContacts() override {
    PhoneCallViewModel::setPhoneBook(nullptr);
    PhoneCallViewModel::setDatabase(nullptr);
  }

  static PhoneCallModel Model(std::string name, std::string number) {
    PhoneCallModel m;
    m.name = std::move(name);
    m.phoneNumber = std::move(number);
    return m;
  }

  // The raw values of the table, in the order of their numbers.
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    // Sorting by number makes the row indexes predictable. Columns come in table order: name,
    // number and email first, company at index 4 and address at index 5.
    auto q = db_.queryWithSQLString("SELECT * FROM contactInfo ORDER BY phoneNumber");
    if (!q) return rows;
    while (q->step() == services::DatabaseStatement::StepResult::kRow) {
      std::vector<std::string> row;
      for (int i = 0; i < q->columnCount(); ++i) row.push_back(q->columnText(i));
      rows.push_back(row);
    }
    return rows;
  }

  // Loads and waits for the outcome.
  PhoneCallReload LoadAndWait(PhoneCallViewModel& vm, void (PhoneCallViewModel::*op)() = &PhoneCallViewModel::getContacts) {
    std::mutex mu;
    // Two levels of optional: the outer one tells whether an answer has come, the inner one is
    // empty on success and otherwise holds a code.
    std::optional<PhoneCallReload> outcome;
    // Subscribing comes before the operation starts, or a quick answer could be missed. The lock
    // is there because the answer may arrive on another thread than the one waiting.
    auto sub = vm.signalNeedReloadContact().Subscribe([&](const PhoneCallReload& r) {
      std::lock_guard<std::mutex> g(mu);
      // Only the first answer is kept, so a later reload cannot overwrite the outcome being
      // tested.
      if (!outcome) outcome = r;
    });
    (vm.*op)();
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(mu);
      return outcome.has_value();
    }, std::chrono::seconds(60)));
    // The handler refers to local variables, so the subscription ends before they go out of scope.
    sub.Dispose();
    std::lock_guard<std::mutex> g(mu);
    // A wait that ran out returns -1, since an empty value would look like success.
    return outcome.value_or(PhoneCallReload(-1));
  }

  testing_support::TempHome home_;
  services::DatabaseService db_;
};

TEST_F(KeepsPhoneContacts, AbsentFieldsAreStoredAsNullTextAndReadBackEmpty) {
  PhoneCallViewModel vm;
  PhoneCallModel m = Model("Anna", "13800138000");
  m.company = "Acme";
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(m));
  // Fields that were never set are stored as the literal text "(null)", six columns in all, so a
  // reader of the raw table has to expect that word.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"Anna", "13800138000", "(null)", "(null)", "Acme", "(null)"}}),
            Rows());
  ASSERT_EQ(std::nullopt, LoadAndWait(vm));
  auto list = vm.dataSource();
  ASSERT_EQ(1u, list->size());
  // Loading turns "(null)" into an empty string and not into nullopt, so a contact read back is
  // not identical to the one that was saved.
  EXPECT_EQ(std::optional<std::string>(""), (*list)[0].email);
  EXPECT_EQ(std::optional<std::string>("Acme"), (*list)[0].company);
  EXPECT_EQ(std::optional<std::string>(""), (*list)[0].address);
}

TEST_F(KeepsPhoneContacts, HostileNamesStayTextAndTheListIsInByteOrder) {
  PhoneCallViewModel vm;
  const std::string hostile = "a'); DROP TABLE contactInfo;--";
  for (const auto& [name, number] : std::vector<std::pair<std::string, std::string>>{
           {"张三", "13800000001"}, {"alice", "13800000002"}, {hostile, "13800000003"}, {"Bob", "13800000004"},
           {"%@' OR '1'='1", "13800000005"}})
    ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model(name, number)));
  // The number belonging to the quoted name is found, which shows its row was stored whole. The
  // quoted condition on the next line is compared as a plain value and matches no row.
  EXPECT_TRUE(PhoneCallViewModel::checkPhoneNumberExist("13800000003"));
  EXPECT_FALSE(PhoneCallViewModel::checkPhoneNumberExist("' OR '1'='1"));
  ASSERT_EQ(std::nullopt, LoadAndWait(vm));
  std::vector<std::string> names;
  for (const PhoneCallModel& m : *vm.dataSource()) names.push_back(m.name);
  // Order follows the first differing byte: '%' is 0x25, 'B' 0x42, 'a' 0x61, and the Chinese name
  // starts at 0xE5. Capitals therefore precede small letters, and the quoted name precedes "alice"
  // because its second byte, 0x27, is below 'l'.
  EXPECT_EQ((std::vector<std::string>{"%@' OR '1'='1", "Bob", hostile, "alice", "张三"}), names);
  // A number that is nothing but a quote deletes only itself.
  EXPECT_TRUE(PhoneCallViewModel::deleteContactWithPhoneCallModel(Model("x", "' OR 1=1 --")));
  // No row has that number, so the delete reports success without removing anything and the five
  // rows remain.
  EXPECT_EQ(5u, Rows().size());
}

TEST_F(KeepsPhoneContacts, SaveReplacesTheSameNumberAndUpdateRefusesAnotherRowsNumber) {
  PhoneCallModel first = Model("Anna", "13800000001");
  first.email = "anna@x";
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(first));
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Bob", "13800000002")));
  // Saving under a number already present replaces the whole row: the email stored with "Anna"
  // becomes "(null)" and is not carried over to "Anne".
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Anne", "13800000001")));
  EXPECT_EQ("Anne", Rows()[0][0]);
  EXPECT_EQ("(null)", Rows()[0][2]);
  // The new number belongs to the first row, so the update is refused and both rows survive.
  // Moving to the unused 13800000009 afterwards is accepted.
  EXPECT_FALSE(PhoneCallViewModel::updateWithPhoneNumber("13800000002", Model("Bob", "13800000001")));
  EXPECT_EQ(2u, Rows().size());
  EXPECT_TRUE(PhoneCallViewModel::updateWithPhoneNumber("13800000002", Model("Bobby", "13800000009")));
  // The first argument finds the row and the second becomes its name; the number itself stays as
  // it is.
  EXPECT_TRUE(PhoneCallViewModel::updatePhoneNumber("13800000009", "Robert"));
  EXPECT_EQ((std::vector<std::string>{"Robert", "13800000009", "(null)", "(null)", "(null)", "(null)"}), Rows()[1]);
}

TEST_F(KeepsPhoneContacts, AVCardPhoneBookIsCopiedAddingAndRenamingOnly) {
  // The email and address have no counterpart in the book, so the copy must leave them alone when
  // it renames this contact.
  PhoneCallModel kept = Model("Old name", "13800000001");
  kept.email = "old@x";
  kept.address = "Somewhere";
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(kept));
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Not in the book", "13800000099")));
  const std::string file = home_.path() + "book.vcf";
  // The first card normalises to the stored 13800000001 and renames that row. The second gives
  // only its first number, so 13800000003 never appears. The third has the same number as the
  // second in another form, so "Later" replaces "Ming". The fourth is skipped for the emoji in its
  // name.
  ASSERT_TRUE(testing_support::WriteFile(
      file,
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Anna;;;\r\nTEL:+86 138-0000-0001\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nN:;Ming;;;\r\nTEL;VALUE=uri:tel:13800000002\r\nTEL:13800000003\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Later;;;\r\nTEL:0086 13800000002\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Smile😀;;;\r\nTEL:13800000004\r\nEND:VCARD\r\n"));
  // No function for asking is given; setting the path is enough to grant access, which is why a
  // single fetch signal is expected below.
  auto book = std::make_shared<platform::VCardPhoneBook>(nullptr);
  book->setPath(file);
  PhoneCallViewModel::setPhoneBook(book);
  PhoneCallViewModel vm;
  std::atomic<int> fetches{0};
  auto sub = vm.signalFetchContact().Subscribe([&](const platform::reactive::Unit&) { ++fetches; });
  ASSERT_EQ(std::nullopt, LoadAndWait(vm, &PhoneCallViewModel::syncLocalContacts));
  EXPECT_EQ(1, fetches.load());
  // "Not in the book" is still there: copying adds and renames but does not delete rows the book
  // lacks.
  EXPECT_EQ((std::vector<std::vector<std::string>>{
                {"BergAnna", "13800000001", "old@x", "(null)", "(null)", "Somewhere"},
                {"Later", "13800000002", "(null)", "(null)", "(null)", "(null)"},
                {"Not in the book", "13800000099", "(null)", "(null)", "(null)", "(null)"}}),
            Rows());
  EXPECT_EQ(3u, vm.dataSource()->size());
}

TEST_F(KeepsPhoneContacts, RefusedOrMissingAccessSendsCodeZeroAndTouchesNothing) {
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Anna", "13800000001")));
  PhoneCallViewModel vm;
  // With no phone book set at all, the answer is the same code as for a refusal.
  EXPECT_EQ(PhoneCallReload(kPhoneBookDenied), LoadAndWait(vm, &PhoneCallViewModel::syncLocalContacts));
  int asked = 0;
  // Answering without a path counts as refusing. The counter tells whether the question was really
  // put.
  PhoneCallViewModel::setPhoneBook(std::make_shared<platform::VCardPhoneBook>(
      [&](std::function<void(std::optional<std::string>)> answer) {
        ++asked;
        answer(std::nullopt);
      }));
  EXPECT_EQ(PhoneCallReload(kPhoneBookDenied), LoadAndWait(vm, &PhoneCallViewModel::syncLocalContacts));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(1u, Rows().size());
  // Refused stays refused until the settings choose again.
  EXPECT_EQ(PhoneCallReload(kPhoneBookDenied), LoadAndWait(vm, &PhoneCallViewModel::syncLocalContacts));
  EXPECT_EQ(1, asked);
}

TEST_F(KeepsPhoneContacts, GrantingWhenAskedSendsAnotherFetchAndCopies) {
  const std::string file = home_.path() + "book.vcf";
  ASSERT_TRUE(testing_support::WriteFile(file, "BEGIN:VCARD\r\nN:;Anna;;;\r\nTEL:13800000001\r\nEND:VCARD\r\n"));
  PhoneCallViewModel::setPhoneBook(std::make_shared<platform::VCardPhoneBook>(
      [&](std::function<void(std::optional<std::string>)> answer) { answer(file); }));
  PhoneCallViewModel vm;
  std::atomic<int> fetches{0};
  auto sub = vm.signalFetchContact().Subscribe([&](const platform::reactive::Unit&) { ++fetches; });
  EXPECT_EQ(std::nullopt, LoadAndWait(vm, &PhoneCallViewModel::syncLocalContacts));
  // The first signal belongs to the attempt that had to ask, the second to the fetch that follows
  // the granted access.
  EXPECT_EQ(2, fetches.load());
  EXPECT_EQ(1u, vm.dataSource()->size());
}

// A phone book whose third contact asks for the cancel, as the list screen
// going away would.
class CancellingBook : public platform::PhoneBook {
 public:
  // Holds a reference to the caller's pointer and not the pointer's value, because the book is
  // created before the view model it has to cancel.
  explicit CancellingBook(PhoneCallViewModel*& vm) : vm_(vm) {}
  platform::PhoneBookAuthorization authorizationStatus() override { return platform::PhoneBookAuthorization::kAuthorized; }
  void requestAccess(std::function<void(bool)> done) override { done(true); }
  void openSettings(std::function<void(bool)> done) override { done(true); }
  bool addContact(const platform::PhoneBookContact&, std::string*) override { return false; }
  std::unique_ptr<platform::PhoneBookCursor> openContacts() override {
    struct Cursor : platform::PhoneBookCursor {
      PhoneCallViewModel*& vm;
      int n = 0;
      explicit Cursor(PhoneCallViewModel*& v) : vm(v) {}
      bool next(platform::PhoneBookContact& c) override {
        // The cancel comes from inside the read, while the import is running, and the third
        // contact is still handed over normally.
        if (++n == 3) vm->cancelAllFetch();
        // Numbers such as 13800001001 are distinct and usable, so each contact read would add a
        // row of its own.
        c = {"", "C" + std::to_string(n), {"1380000" + std::to_string(1000 + n)}, {}, {}, {}};
        // A bound for the case that cancelling fails: the import would then end by itself and the
        // row count would expose it.
        return n < 100000;
      }
    };
    return std::make_unique<Cursor>(vm_);
  }

 private:
  PhoneCallViewModel*& vm_;
};

TEST_F(KeepsPhoneContacts, CancellingStopsTheImportAtTheNextContactThenTheFlagClears) {
  PhoneCallViewModel* target = nullptr;
  PhoneCallViewModel::setPhoneBook(std::make_shared<CancellingBook>(target));
  PhoneCallViewModel vm;
  // Has to be set before the sync starts, as the cursor follows this pointer at the third contact.
  target = &vm;
  EXPECT_EQ(PhoneCallReload(kTableUnreadable), LoadAndWait(vm, &PhoneCallViewModel::syncLocalContacts));
  // The cancel is noticed before the fourth contact is taken, so the third is still stored and
  // earlier rows are not rolled back.
  EXPECT_EQ(3u, Rows().size());
  // The same view model loads normally afterwards; a cancel flag left standing would stop this
  // load too.
  EXPECT_EQ(std::nullopt, LoadAndWait(vm));
  EXPECT_EQ(3u, vm.dataSource()->size());
}

TEST_F(KeepsPhoneContacts, TheChangeNotificationReloadsEveryLivingList) {
  PhoneCallViewModel vm;
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Anna", "13800000001")));
  // Created and destroyed before the notification is posted: an observer left behind would be
  // called on an object that no longer exists.
  auto gone = std::make_unique<PhoneCallViewModel>();
  gone.reset();  // its observation ended with it
  EXPECT_EQ(std::nullopt, LoadAndWait(vm));
  EXPECT_EQ(1u, vm.dataSource()->size());
  // Saving straight into the table posts nothing, so the list still holds one contact until the
  // notification below makes it reload.
  ASSERT_TRUE(PhoneCallViewModel::savePhoneCallModel(Model("Bob", "13800000002")));
  std::atomic<bool> reloaded{false};
  auto sub = vm.signalNeedReloadContact().Subscribe([&](const PhoneCallReload& r) { reloaded = !r.has_value(); });
  platform::NotificationCenter::Default().Post(PhoneCallViewModel::kContactDidChangeNotification);
  ASSERT_TRUE(WaitUntil([&] { return reloaded.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(2u, vm.dataSource()->size());
}

struct SearchCase {
  const char* search;
  std::vector<std::string> names;
};

class SearchesPhoneContacts : public ::testing::TestWithParam<SearchCase> {};

// The filter works on a plain list without a database, and its results keep that list's order.
TEST_P(SearchesPhoneContacts, ByNameOrNumberWithoutCaseOrDiacritics) {
  std::vector<PhoneCallModel> list;
  for (const auto& [name, number] : std::vector<std::pair<const char*, const char*>>{
           {"Anna", "13911112222"}, {"Bob", "13812345678"}, {"JOANNA", "01065523344"}, {"José", "+442079460958"},
           {"张三", "15000001380"}})
    list.push_back(PhoneCallModel{number, name, {}, {}, {}, {}});
  std::vector<std::string> names;
  for (const PhoneCallModel& m : PhoneCallFilter(list, GetParam().search)) names.push_back(m.name);
  EXPECT_EQ(GetParam().names, names) << GetParam().search;
}

// "138" finds Bob at the start of his number and 张三 near the end of 15000001380, so a match may
// lie anywhere. "JOSE" finds the accented name, and the accented search finds it as well. An empty
// search returns the whole list.
INSTANTIATE_TEST_SUITE_P(Searches, SearchesPhoneContacts,
                         ::testing::Values(SearchCase{"", {"Anna", "Bob", "JOANNA", "José", "张三"}},
                                           SearchCase{"138", {"Bob", "张三"}}, SearchCase{"ann", {"Anna", "JOANNA"}},
                                           SearchCase{"JOSE", {"José"}}, SearchCase{"jos\xC3\xA9", {"José"}},
                                           SearchCase{"张", {"张三"}}, SearchCase{"+44", {"José"}},
                                           SearchCase{"nobody", {}}));

}  // namespace
}  // namespace calls
