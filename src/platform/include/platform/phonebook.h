#pragma once
// The user's phone book, behind an interface of our own: a Linux desktop has
// no system address book, so the one in use is a vCard file the user picks
// (VCardPhoneBook). "Access" means that a readable file was chosen: until
// then the book is undecided; asking for access lets the user choose one,
// and cancelling the choice refuses it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcard.h"

namespace platform {

// One contact of the book: the fields the telephone screens take from it or
// give to it.
struct PhoneBookContact {
  std::string familyName;
  std::string givenName;
  std::vector<std::string> phoneNumbers;  // in the book's order
  std::string email;
  std::string organization;
  std::string jobTitle;
};

enum class PhoneBookAuthorization { kNotDetermined = 0, kRestricted = 1, kDenied = 2, kAuthorized = 3 };

// Walks the book's contacts one at a time (a large book is never held as a
// list of contacts).
class PhoneBookCursor {
 public:
  virtual ~PhoneBookCursor() = default;
  // The next contact; false at the end.
  virtual bool next(PhoneBookContact& contact) = 0;
};

class PhoneBook {
 public:
  virtual ~PhoneBook() = default;
  virtual PhoneBookAuthorization authorizationStatus() = 0;
  // Asks the user for access; done(granted) is called once, on the thread
  // that delivers the answer (for the file chooser: the main thread).
  virtual void requestAccess(std::function<void(bool granted)> done) = 0;
  // The contacts in the book's order; nothing when the book cannot be read
  // (no access, the file gone or unreadable).
  virtual std::unique_ptr<PhoneBookCursor> openContacts() = 0;
  // Adds one contact to the book (a new entry each time); false, with a
  // short reason in *error, when it could not be written.
  virtual bool addContact(const PhoneBookContact& contact, std::string* error) = 0;
  // The desktop's stand-in for the system settings page of the app's
  // access: forget the decision and choose again.
  virtual void openSettings(std::function<void(bool granted)> done) = 0;
};

// A vCard file as the phone book. The chooser asks the user for a file
// (a file layer of the window) and answers the path, or nothing when the user
// cancelled; it is called on the main thread.
class VCardPhoneBook : public PhoneBook {
 public:
  using Chooser = std::function<void(std::function<void(std::optional<std::string> path)>)>;
  explicit VCardPhoneBook(Chooser chooser);

  PhoneBookAuthorization authorizationStatus() override;
  void requestAccess(std::function<void(bool granted)> done) override;
  std::unique_ptr<PhoneBookCursor> openContacts() override;
  bool addContact(const PhoneBookContact& contact, std::string* error) override;
  void openSettings(std::function<void(bool granted)> done) override;

  // The chosen file; empty while undecided or refused.
  std::string path() const;
  // Chooses the file without asking (tests, a path given at start).
  void setPath(std::string path);

  // The contact a card stands for: N's names (FN as the given name when
  // N is empty), the numbers, the first e-mail, ORG and TITLE.
  static PhoneBookContact ContactOfCard(const VCardCard& card);

 private:
  Chooser chooser_;
  mutable std::mutex mu_;
  PhoneBookAuthorization status_ = PhoneBookAuthorization::kNotDetermined;
  std::string path_;
};

}  // namespace platform
