#pragma once
// The telephone contacts of a meeting: the table "contactInfo" of the app
// database, its one owner PhoneCallViewModel, and PhoneCallModel, the record
// of one contact.
//
// The class operations are the only statements on the table; they run on
// the caller's thread (through the database's queue, waiting for it). Values
// are always bound to the statements, never written into their text, so a
// name like "a'); DROP TABLE contactInfo;--" is one more name. An optional
// field without a value is stored as the text "(null)", as other clients of
// the same file expect, and read back as empty text.
//
// The instances load the list ordered by name (byte-wise) and copy the phone
// book into the table, as operations on the database's queue; a copy runs in
// short operations of a few hundred contacts each, so that a statement from
// the main thread (the contact form) never waits for a whole import.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/phonebook.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

namespace services {
class DatabaseService;
}

namespace calls {

// One telephone contact. name and phoneNumber are always there; the four
// others may be absent (nothing), which the table keeps as "(null)".
struct PhoneCallModel {
  std::string phoneNumber;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> position;
  std::optional<std::string> company;
  std::optional<std::string> address;

  bool operator==(const PhoneCallModel&) const = default;
};

// An optional field's text, empty when absent.
inline const std::string& PhoneCallText(const std::optional<std::string>& field) {
  static const std::string kEmpty;
  return field ? *field : kEmpty;
}

// The outcome of a load or an import on signalNeedReloadContact: nothing
// when the list was refreshed, else the error code (kPhoneBookDenied,
// kTableUnreadable).
using PhoneCallReload = std::optional<int>;
inline constexpr int kPhoneBookDenied = 0;
inline constexpr int kTableUnreadable = 1;

class PhoneCallViewModel {
 public:
  static constexpr const char* kContactDidChangeNotification = "PhoneCallContactDidChangeNotification";
  static constexpr const char* kCreateTableSql =
      "CREATE TABLE IF NOT EXISTS contactInfo(name text NOT NULL, phoneNumber text NOT NULL UNIQUE, email text, "
      "position text, company text, address text);";
  // What an absent optional field is stored as.
  static constexpr const char* kNullText = "(null)";
  // Contacts of one import operation on the database's queue.
  static constexpr int kImportBatch = 250;

  // The database and the phone book every operation uses: the process's own
  // database and no phone book (access restricted) unless set; null
  // restores the default.
  static void setDatabase(services::DatabaseService* database);
  static services::DatabaseService& database();
  static void setPhoneBook(std::shared_ptr<platform::PhoneBook> book);
  static std::shared_ptr<platform::PhoneBook> phoneBook();

  // ---- class operations: one statement each, on the caller's thread.
  static bool savePhoneCallModel(const PhoneCallModel& model);
  static bool deleteContactWithPhoneCallModel(const PhoneCallModel& model);
  static bool checkPhoneNumberExist(const std::string& number);
  // Rewrites the row stored under number with the model's six values;
  // false when the model's number belongs to another row.
  static bool updateWithPhoneNumber(const std::string& number, const PhoneCallModel& model);
  static bool updatePhoneNumber(const std::string& number, const std::string& newName);
  // The normalised number: digits only (a leading "+" kept), one Chinese
  // country prefix removed from a number longer than 5; nothing when fewer
  // than 5 characters remain.
  static std::optional<std::string> handlePhoneNumber(std::string_view raw);
  // Not empty and without emoji.
  static bool checkContactName(const std::string& name);
  // Takes the contact's first usable number and its name (family name then
  // given name, nothing between) into model; false when no number is
  // usable (model untouched) or the name may not be stored.
  static bool handleModel(PhoneCallModel& model, const platform::PhoneBookContact& contact);
  // Whether the table exists or was made.
  static bool creatTable();

  // Creates the table when missing and starts observing the change
  // notification.
  PhoneCallViewModel();
  // Stops observing and completes both subjects.
  ~PhoneCallViewModel();
  PhoneCallViewModel(const PhoneCallViewModel&) = delete;
  PhoneCallViewModel& operator=(const PhoneCallViewModel&) = delete;

  // Loads the list in the background.
  void getContacts();
  // Copies the phone book into the table in the background, then loads.
  void syncLocalContacts();
  // The running operation, or the next, stops early; it clears the flag.
  void cancelAllFetch();

  // The last list read, in table order (a complete list, old or new).
  std::shared_ptr<const std::vector<PhoneCallModel>> dataSource() const;
  // Sent on the operation's thread.
  platform::reactive::Subject<platform::reactive::Unit>& signalFetchContact();
  platform::reactive::Subject<PhoneCallReload>& signalNeedReloadContact();

  struct State;

 private:
  std::shared_ptr<State> state_;
  uint64_t observer_ = 0;
};

// Whether text holds needle, letters compared without case and without
// diacritics (the list's search); an empty needle is held by every text.
bool PhoneCallTextContains(std::string_view text, std::string_view needle);

// The contacts whose name or number holds the search text, in list order;
// all of them for an empty text.
std::vector<PhoneCallModel> PhoneCallFilter(const std::vector<PhoneCallModel>& list, std::string_view search);

}  // namespace calls
