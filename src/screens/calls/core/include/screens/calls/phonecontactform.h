#pragma once
// The telephone contact form (add or edit one contact), its rows, the
// detail screen's read-only rows, and the multi-call selection. The form
// checks, normalises and writes through PhoneCallViewModel's class
// operations and posts the change notification after each change; the
// widgets show what these models decide.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/phonebook.h"
#include "screens/calls/phonecallviewmodel.h"

namespace calls {

// One row of a contact form.
class PhoneCallContactViewModel {
 public:
  enum Type { kPlain = 0, kPhoneNumber = 1, kName = 2 };

  // Sets type, title, text and handler in that order: making a row never
  // calls its handler.
  static std::shared_ptr<PhoneCallContactViewModel> viewModelWithType(int type, std::string title, std::string text,
                                                                      std::function<void(const std::string&)> textChange);

  int type = kPlain;
  std::string title;
  bool isNeed = false;
  std::function<void(const std::string&)> textChange;
  // Installed by the cell that shows the row: starts or ends its editing.
  std::function<void()> setBecomeFirstResponder;

  const std::string& text() const { return text_; }
  // Stores the text, then calls textChange with it.
  void setText(std::string text);

 private:
  std::string text_;
};

// The placeholder key of a row in an editable cell.
const char* PhoneCallRowPlaceholderKey(const PhoneCallContactViewModel& row);
// The text field's distance from the trailing edge by kind: 12 for plain
// text and numbers, 40 for the name (its address-book button); nothing for
// another kind (the cell keeps what it had).
std::optional<int> PhoneCallRowTrailingOffset(int type);

// The detail screen's five rows (number, e-mail, position, company,
// address), kind 0 without handlers.
std::vector<std::shared_ptr<PhoneCallContactViewModel>> PhoneCallDetailRows(
    const PhoneCallModel& contact, const std::function<std::string(const std::string&)>& localize = {});

class PhoneCallContactForm : public std::enable_shared_from_this<PhoneCallContactForm> {
 public:
  // Colours of the bar buttons and the delete button.
  static constexpr int kBlue[3] = {50, 144, 246};
  static constexpr int kDeleteRed[3] = {237, 127, 127};

  // stored: the contact to edit (edit mode), shared with the list and the
  // detail screen; null for a new one (add mode).
  static std::shared_ptr<PhoneCallContactForm> Create(
      std::shared_ptr<PhoneCallModel> stored, std::function<std::string(const std::string&)> localize = {});

  bool editMode() const { return stored_ != nullptr; }
  const std::shared_ptr<PhoneCallModel>& model() const { return stored_; }
  const PhoneCallModel& placeholderModel() const { return working_; }

  // Rebuilds the six rows from the working copy and applies the Save rule.
  void configViewModel();
  const std::vector<std::shared_ptr<PhoneCallContactViewModel>>& cellViewModels() const { return rows_; }

  // The Save rule: name and number both typed.
  bool canSave() const { return !working_.name.empty() && !working_.phoneNumber.empty(); }
  // Called whenever the Save rule was applied (the bar button is redone).
  std::function<void(bool canSave)> onSaveRule;

  struct Outcome {
    enum Kind { kError, kDone } kind = kError;
    // The text key of the alert (kError) or of the tip (kDone).
    std::string key;
  };
  // Checks and writes. kDone: the stored contact holds the new values, the
  // change notification was posted, the form closes with the tip. kError:
  // nothing changed; the form stays open with what was typed and shows the
  // alert (also when the write itself failed).
  Outcome save();
  // Takes a contact picked from the phone book: kDone rebuilds the rows;
  // kError leaves them and names the alert.
  Outcome pick(const platform::PhoneBookContact& contact);
  // Deletes the stored contact and posts the change notification; the tip's
  // key ("deleted").
  Outcome remove();

 private:
  PhoneCallContactForm(std::shared_ptr<PhoneCallModel> stored, std::function<std::string(const std::string&)> localize);
  std::string Text(const std::string& key) const;
  void ApplySaveRule();

  std::shared_ptr<PhoneCallModel> stored_;
  PhoneCallModel working_;
  std::function<std::string(const std::string&)> localize_;
  std::vector<std::shared_ptr<PhoneCallContactViewModel>> rows_;
};

// The multi-call screen's entries: every contact of the list with a tick,
// the entries the search shows, the ticked count.
class PhoneCallSelection {
 public:
  struct Entry {
    PhoneCallModel phoneCallModel;
    bool selected = false;
  };

  // One unticked entry per contact, in order; the count back to 0 and the
  // current search applied again.
  void reload(const std::vector<PhoneCallModel>& list);
  // Shows the entries whose name or number holds the text.
  void reloadCurrentSearch(const std::string& search);
  const std::string& search() const { return search_; }

  size_t rowCount() const { return resultArray_.size(); }
  const Entry& row(size_t index) const { return dataSource_[resultArray_[index]]; }
  // Flips the shown entry's tick and counts it.
  void toggle(size_t index);

  int selectedUserCount() const { return selectedUserCount_; }
  // The call button is blue from one tick on, grey below.
  bool callButtonBlue() const { return selectedUserCount_ >= 1; }
  // The ticked contacts in list order, hidden ones included.
  std::vector<PhoneCallModel> selectedModels() const;

 private:
  std::vector<Entry> dataSource_;
  std::vector<size_t> resultArray_;
  std::string search_;
  int selectedUserCount_ = 0;
};

}  // namespace calls
