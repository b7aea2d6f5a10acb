/*
 * Serves a phone book out of a single vCard file that the user picks through a chooser. Access
 * counts as authorized once a non-empty path is set, and path_ and status_ change together under
 * mu_. Contacts are read by loading the whole file and walking it with a cursor; adding one
 * appends a card to the text and replaces the file.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/phonebook.h"

namespace platform {
namespace vcardbook {

// A phone book larger than this is refused rather than read into memory.
constexpr off_t kMaxBookBytes = 64 * 1024 * 1024;

class VCardCursor : public PhoneBookCursor {
 public:
  explicit VCardCursor(std::string text) : text_(std::move(text)), reader_(text_) {}
  bool next(PhoneBookContact& contact) override {
    VCardCard card;
    if (!reader_.next(card)) return false;
    contact = VCardPhoneBook::ContactOfCard(card);
    return true;
  }

 private:
  // Has to stay declared before reader_: members are built in declaration order, and reader_ is
  // constructed from this string.
  std::string text_;
  VCardReader reader_;
};

bool VcReadBook(const std::string& path, std::string& text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxBookBytes) return false;
  return ReadWholeFile(path, text);
}

}  // namespace vcardbook

using namespace vcardbook;

VCardPhoneBook::VCardPhoneBook(Chooser chooser) : chooser_(std::move(chooser)) {}

PhoneBookAuthorization VCardPhoneBook::authorizationStatus() {
  std::lock_guard<std::mutex> g(mu_);
  return status_;
}

std::string VCardPhoneBook::path() const {
  std::lock_guard<std::mutex> g(mu_);
  return path_;
}

void VCardPhoneBook::setPath(std::string path) {
  std::lock_guard<std::mutex> g(mu_);
  path_ = std::move(path);
  // An empty path means that the user chose nothing, and counts as denied.
  status_ = path_.empty() ? PhoneBookAuthorization::kDenied : PhoneBookAuthorization::kAuthorized;
}

void VCardPhoneBook::requestAccess(std::function<void(bool)> done) {
  if (authorizationStatus() == PhoneBookAuthorization::kAuthorized) {
    if (done) done(true);
    return;
  }
  if (!chooser_) {
    setPath({});
    if (done) done(false);
    return;
  }
  // The callback captures this, so the phone book has to outlive a choice that is still open. The
  // path is set before done runs, so done can already open the contacts.
  chooser_([this, done = std::move(done)](std::optional<std::string> chosen) {
    const bool granted = chosen && !chosen->empty();
    setPath(granted ? *chosen : std::string());
    if (done) done(granted);
  });
}

// Forgets the current choice, so that requestAccess can't return early with the old file and asks
// the chooser again.
void VCardPhoneBook::openSettings(std::function<void(bool)> done) {
  {
    // Released before requestAccess, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(mu_);
    status_ = PhoneBookAuthorization::kNotDetermined;
    path_.clear();
  }
  requestAccess(std::move(done));
}

std::unique_ptr<PhoneBookCursor> VCardPhoneBook::openContacts() {
  std::string path;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (status_ != PhoneBookAuthorization::kAuthorized) return nullptr;
    // The path is copied so that the file is read without holding the lock. The cursor then works
    // on its own text, and later changes to the file or the path don't reach it.
    path = path_;
  }
  std::string text;
  if (!VcReadBook(path, text)) return nullptr;
  return std::make_unique<VCardCursor>(std::move(text));
}

bool VCardPhoneBook::addContact(const PhoneBookContact& contact, std::string* error) {
  // Held from reading to replacing the file, so two contacts added through this object at once
  // can't overwrite each other.
  std::lock_guard<std::mutex> g(mu_);
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (status_ != PhoneBookAuthorization::kAuthorized) return fail("no phone book chosen");
  std::string text;
  if (!VcReadBook(path_, text)) {
    if (errno != ENOENT) return fail(std::string("cannot read the phone book: ") + std::strerror(errno));
    text.clear();
  }
  // Without a line end here, BEGIN:VCARD would be glued to the last line of the existing text.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  VCardCard card;
  card.familyName = contact.familyName;
  card.givenName = contact.givenName;
  card.formattedName = contact.familyName + contact.givenName;
  card.phoneNumbers = contact.phoneNumbers;
  if (!contact.email.empty()) card.emails.push_back(contact.email);
  card.organization = contact.organization;
  card.title = contact.jobTitle;
  text += WriteVCard(card);
  if (!ReplaceFileAtomically(path_, text))
    return fail(std::string("cannot write the phone book: ") + std::strerror(errno));
  return true;
}

PhoneBookContact VCardPhoneBook::ContactOfCard(const VCardCard& card) {
  PhoneBookContact c;
  c.familyName = card.familyName;
  c.givenName = card.givenName;
  // A card with only a formatted name still gets a visible name, stored whole as the given name.
  if (c.familyName.empty() && c.givenName.empty()) c.givenName = card.formattedName;
  c.phoneNumbers = card.phoneNumbers;
  // A contact holds one address, so any further ones in the card are left out.
  if (!card.emails.empty()) c.email = card.emails.front();
  c.organization = card.organization;
  c.jobTitle = card.title;
  return c;
}

}  // namespace platform
