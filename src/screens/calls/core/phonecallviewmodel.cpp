#include "screens/calls/phonecallviewmodel.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <mutex>
#include <utility>

#include "diaglog/logmanager.h"
#include "platform/notificationcenter.h"
#include "services/database.h"
#include "shell/stringhelpers.h"

namespace calls {

using platform::reactive::Subject;
using platform::reactive::Unit;

namespace {

std::mutex& PhoneCallGlobalsMutex() {
  static std::mutex mu;
  return mu;
}
services::DatabaseService* g_phoneCallDatabase = nullptr;
std::shared_ptr<platform::PhoneBook>& PhoneCallBookSlot() {
  static std::shared_ptr<platform::PhoneBook> book;
  return book;
}

services::DatabaseValue PhoneCallOptionalValue(const std::optional<std::string>& field) {
  return field ? *field : std::string(PhoneCallViewModel::kNullText);
}

std::string PhoneCallReadOptional(const services::DatabaseStatement& row, int column) {
  std::string text = row.columnText(column);
  return text == PhoneCallViewModel::kNullText ? std::string() : text;
}

// Text folded for comparison: decomposed, combining marks dropped, case
// folded; UTF-16 as ICU works in it.
std::u16string PhoneCallFold(std::string_view text) {
  // Most names and every number are ASCII: lower case is all they need.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      out[i] = static_cast<char16_t>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  std::u16string units(static_cast<size_t>(length), u'\0');
  u_strFromUTF8WithSub(units.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return units;
  status = U_ZERO_ERROR;
  const int32_t needed = unorm2_normalize(nfd, units.data(), length, nullptr, 0, &status);
  status = U_ZERO_ERROR;
  std::u16string decomposed(static_cast<size_t>(needed), u'\0');
  unorm2_normalize(nfd, units.data(), length, decomposed.data(), needed, &status);
  if (U_FAILURE(status)) decomposed = units;
  std::u16string out;
  out.reserve(decomposed.size());
  for (size_t i = 0; i < decomposed.size();) {
    UChar32 c;
    U16_NEXT(decomposed.data(), i, decomposed.size(), c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (c > 0xFFFF) {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- settings

void PhoneCallViewModel::setDatabase(services::DatabaseService* database) {
  std::lock_guard<std::mutex> g(PhoneCallGlobalsMutex());
  g_phoneCallDatabase = database;
}

services::DatabaseService& PhoneCallViewModel::database() {
  {
    std::lock_guard<std::mutex> g(PhoneCallGlobalsMutex());
    if (g_phoneCallDatabase) return *g_phoneCallDatabase;
  }
  return services::DatabaseService::shared();
}

void PhoneCallViewModel::setPhoneBook(std::shared_ptr<platform::PhoneBook> book) {
  std::lock_guard<std::mutex> g(PhoneCallGlobalsMutex());
  PhoneCallBookSlot() = std::move(book);
}

std::shared_ptr<platform::PhoneBook> PhoneCallViewModel::phoneBook() {
  std::lock_guard<std::mutex> g(PhoneCallGlobalsMutex());
  return PhoneCallBookSlot();
}

// ---------------------------------------------------------------- class operations

namespace {

bool PhoneCallSave(services::DatabaseService& db, const PhoneCallModel& m) {
  return db.execWithSQLString(
      "REPLACE INTO contactInfo (name,phoneNumber,email,position,company,address) VALUES(?,?,?,?,?,?);",
      {m.name, m.phoneNumber, PhoneCallOptionalValue(m.email), PhoneCallOptionalValue(m.position),
       PhoneCallOptionalValue(m.company), PhoneCallOptionalValue(m.address)});
}

bool PhoneCallExists(services::DatabaseService& db, const std::string& number) {
  auto q = db.queryWithSQLString("SELECT * FROM contactInfo WHERE phoneNumber=?", {number});
  if (!q) return false;
  return q->step() == services::DatabaseStatement::StepResult::kRow;
}

bool PhoneCallRename(services::DatabaseService& db, const std::string& number, const std::string& newName) {
  return db.execWithSQLString("UPDATE contactInfo SET name=? WHERE phoneNumber=?;", {newName, number});
}

}  // namespace

bool PhoneCallViewModel::creatTable() { return database().execWithSQLString(kCreateTableSql); }

bool PhoneCallViewModel::savePhoneCallModel(const PhoneCallModel& m) { return PhoneCallSave(database(), m); }

bool PhoneCallViewModel::deleteContactWithPhoneCallModel(const PhoneCallModel& m) {
  return database().execWithSQLString("DELETE FROM contactInfo WHERE phoneNumber = ?;", {m.phoneNumber});
}

bool PhoneCallViewModel::checkPhoneNumberExist(const std::string& number) { return PhoneCallExists(database(), number); }

bool PhoneCallViewModel::updateWithPhoneNumber(const std::string& number, const PhoneCallModel& m) {
  return database().execWithSQLString(
      "UPDATE contactInfo SET name=?,phoneNumber=?,email=?,position=?,company=?,address=? WHERE phoneNumber=?;",
      {m.name, m.phoneNumber, PhoneCallOptionalValue(m.email), PhoneCallOptionalValue(m.position),
       PhoneCallOptionalValue(m.company), PhoneCallOptionalValue(m.address), number});
}

bool PhoneCallViewModel::updatePhoneNumber(const std::string& number, const std::string& newName) {
  return PhoneCallRename(database(), number, newName);
}

std::optional<std::string> PhoneCallViewModel::handlePhoneNumber(std::string_view raw) {
  std::string kept;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= '0' && c <= '9') || (c == '+' && i == 0)) kept += c;
  }
  if (kept.size() > 5) {
    for (std::string_view prefix : {"+86", "00186", "0086", "86"}) {
      if (kept.compare(0, prefix.size(), prefix) == 0) {
        kept.erase(0, prefix.size());
        break;
      }
    }
  }
  if (kept.size() < 5) return std::nullopt;
  return kept;
}

bool PhoneCallViewModel::checkContactName(const std::string& name) {
  return !name.empty() && !shell::StringContainsEmoji(name);
}

bool PhoneCallViewModel::handleModel(PhoneCallModel& model, const platform::PhoneBookContact& contact) {
  std::optional<std::string> number;
  for (const std::string& raw : contact.phoneNumbers) {
    number = handlePhoneNumber(raw);
    if (number) break;
  }
  if (!number) return false;
  model.phoneNumber = *number;
  model.name = contact.familyName.empty() ? contact.givenName : contact.familyName + contact.givenName;
  return checkContactName(model.name);
}

// ---------------------------------------------------------------- instances

struct PhoneCallViewModel::State : std::enable_shared_from_this<State> {
  // The database of the model's creation: its operations stay on it.
  explicit State(services::DatabaseService& database) : db(database) {}
  services::DatabaseService& db;
  std::atomic<bool> cancel{false};
  mutable std::mutex mu;
  std::shared_ptr<const std::vector<PhoneCallModel>> list = std::make_shared<const std::vector<PhoneCallModel>>();
  Subject<Unit> fetch;
  Subject<PhoneCallReload> reload;

  // Steps 2.1 to 2.4 of a load: the list read, or the error sent.
  void Read() {
    auto fail = [this] { reload.OnNext(PhoneCallReload(kTableUnreadable)); };
    if (cancel.load()) return fail();
    auto q = db.queryWithSQLString("SELECT * FROM contactInfo ORDER BY name");
    if (!q) {
      KV_APP_LOG_ERROR("phone call model 获取失败");
      return fail();
    }
    auto rows = std::make_shared<std::vector<PhoneCallModel>>();
    for (;;) {
      const auto r = q->step();
      if (r == services::DatabaseStatement::StepResult::kDone) break;
      if (r == services::DatabaseStatement::StepResult::kError || cancel.load()) {
        q->finalize();
        return fail();
      }
      PhoneCallModel m;
      m.name = q->columnText(0);
      m.phoneNumber = q->columnText(1);
      m.email = PhoneCallReadOptional(*q, 2);
      m.position = PhoneCallReadOptional(*q, 3);
      m.company = PhoneCallReadOptional(*q, 4);
      m.address = PhoneCallReadOptional(*q, 5);
      rows->push_back(std::move(m));
    }
    q->finalize();
    {
      std::lock_guard<std::mutex> g(mu);
      list = std::move(rows);
    }
    reload.OnNext(PhoneCallReload());
  }

  void Load() {
    fetch.OnNext(Unit{});
    auto self = shared_from_this();
    db.databaseQueue().addOperation([self] {
      self->Read();
      self->cancel.store(false);
    });
  }

  void Finish() {
    Read();
    cancel.store(false);
  }

  void Deny() {
    reload.OnNext(PhoneCallReload(kPhoneBookDenied));
    cancel.store(false);
  }

  // One short operation: up to kImportBatch contacts in one transaction,
  // then the next operation is queued (other users of the queue run
  // between them).
  void ImportBatch(std::shared_ptr<platform::PhoneBookCursor> cursor) {
    const bool transaction = db.execWithSQLString("BEGIN");
    bool more = true;
    platform::PhoneBookContact contact;
    for (int n = 0; n < kImportBatch; ++n) {
      if (cancel.load() || !cursor->next(contact)) {
        more = false;
        break;
      }
      PhoneCallModel model;
      if (!handleModel(model, contact)) continue;
      if (PhoneCallExists(db, model.phoneNumber))
        PhoneCallRename(db, model.phoneNumber, model.name);
      else
        PhoneCallSave(db, model);
    }
    if (transaction && !db.execWithSQLString("COMMIT")) db.execWithSQLString("ROLLBACK");
    if (!more) return Finish();
    auto self = shared_from_this();
    db.databaseQueue().addOperation([self, cursor] { self->ImportBatch(cursor); });
  }

  void ImportStart(const std::shared_ptr<platform::PhoneBook>& book) {
    std::shared_ptr<platform::PhoneBookCursor> cursor(book->openContacts());
    if (!cursor) return Finish();  // an unreadable book is not reported
    ImportBatch(std::move(cursor));
  }

  void Authorize() {
    std::shared_ptr<platform::PhoneBook> book = phoneBook();
    const auto status = book ? book->authorizationStatus() : platform::PhoneBookAuthorization::kRestricted;
    if (status == platform::PhoneBookAuthorization::kAuthorized) return ImportStart(book);
    if (status != platform::PhoneBookAuthorization::kNotDetermined) return Deny();
    auto self = shared_from_this();
    book->requestAccess([self, book](bool granted) {
      if (!granted) return self->Deny();
      self->fetch.OnNext(Unit{});
      self->db.databaseQueue().addOperation([self, book] { self->ImportStart(book); });
    });
  }
};

PhoneCallViewModel::PhoneCallViewModel() : state_(std::make_shared<State>(database())) {
  state_->db.execWithSQLString(kCreateTableSql);
  std::weak_ptr<State> weak = state_;
  observer_ = platform::NotificationCenter::Default().AddObserver(kContactDidChangeNotification,
                                                                  [weak](const platform::Notification&) {
                                                                    if (auto s = weak.lock()) s->Load();
                                                                  });
}

PhoneCallViewModel::~PhoneCallViewModel() {
  platform::NotificationCenter::Default().RemoveObserver(observer_);
  state_->fetch.OnCompleted();
  state_->reload.OnCompleted();
}

void PhoneCallViewModel::getContacts() { state_->Load(); }

void PhoneCallViewModel::syncLocalContacts() {
  state_->fetch.OnNext(Unit{});
  auto state = state_;
  state->db.databaseQueue().addOperation([state] { state->Authorize(); });
}

void PhoneCallViewModel::cancelAllFetch() { state_->cancel.store(true); }

std::shared_ptr<const std::vector<PhoneCallModel>> PhoneCallViewModel::dataSource() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->list;
}

Subject<Unit>& PhoneCallViewModel::signalFetchContact() { return state_->fetch; }
Subject<PhoneCallReload>& PhoneCallViewModel::signalNeedReloadContact() { return state_->reload; }

// ---------------------------------------------------------------- search

bool PhoneCallTextContains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  const std::u16string n = PhoneCallFold(needle);
  if (n.empty()) return true;
  return PhoneCallFold(text).find(n) != std::u16string::npos;
}

std::vector<PhoneCallModel> PhoneCallFilter(const std::vector<PhoneCallModel>& list, std::string_view search) {
  if (search.empty()) return list;
  const std::u16string n = PhoneCallFold(search);
  std::vector<PhoneCallModel> out;
  for (const PhoneCallModel& m : list)
    if (PhoneCallFold(m.name).find(n) != std::u16string::npos ||
        PhoneCallFold(m.phoneNumber).find(n) != std::u16string::npos)
      out.push_back(m);
  return out;
}

}  // namespace calls
