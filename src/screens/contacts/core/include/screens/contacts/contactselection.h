#pragma once
// The selected-contacts bar's rules (ContactSelectResultContainer without
// its view): the chosen contacts in the order chosen, at most 100 and none
// twice; lists are added all or nothing; Submit's state per mode; the count
// and its colour; the bar's height; Submit hands over a copy; dismiss
// clears every listed contact's flag. One per process (instance), main
// thread. The view follows changed() and the slide requests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/reactive/subject.h"
#include "screens/contacts/deptnodeviewmodel.h"
#include "screens/contacts/groupviewmodel.h"
#include "screens/contacts/onlineuserviewmodel.h"

namespace contacts {

inline constexpr size_t kMaxSelectedContacts = 100;
// Selection modes: 0 browse, 1 contacts for the presenting screen (meeting
// invitations), 2 members of a new group.
inline constexpr uint64_t kContactsModeBrowse = 0;
inline constexpr uint64_t kContactsModeInvite = 1;
inline constexpr uint64_t kContactsModeNewGroup = 2;
// Bar heights with and without a bottom safe-area inset.
inline constexpr int kSelectBarHeightInset = 124;
inline constexpr int kSelectBarHeight = 90;
// Colours of the count.
inline constexpr char kSelectCountColour[] = "#3290F6";
inline constexpr char kSelectCountFullColour[] = "#FF9595";
inline constexpr char kSelectGreyColour[] = "#ADB0B5";
inline constexpr char kSelectBorderColour[] = "#ECEDEE";
inline constexpr char kSelectNameColour[] = "#2B2B2D";

// The bar's frame in the window.
struct SelectBarFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const SelectBarFrame&) const = default;
};

class ContactSelection {
 public:
  using Unit = platform::reactive::Unit;
  using Confirm = std::function<void(OnlineUserList)>;

  ContactSelection();
  // The one bar of the process, made on first use.
  static ContactSelection& instance();

  // Starts a selection: keeps the callback and the mode, empties the list
  // and settles Submit's state and the slide for the empty list.
  void start(uint64_t mode, Confirm confirm);
  uint64_t mode() const { return mode_; }

  // With 100 listed: false, nothing changes. A listed contact: true,
  // nothing changes. Otherwise appended, true.
  bool addUser(const OnlineUserViewModel::Ptr& user);
  // The new ones of the list, all or none: false (none added) when they
  // would make more than 100.
  bool addUserList(const OnlineUserList& users);
  void removeUser(const OnlineUserViewModel::Ptr& user);
  void removeUserList(const OnlineUserList& users);
  // Every listed contact's isSelected false, the list emptied, slid down.
  void dismiss();

  const OnlineUserList& resultUserList() const { return list_; }
  size_t count() const { return list_.size(); }
  bool contains(const OnlineUserViewModel::Ptr& user) const;

  // The count's text ("%zd") and colour ("#FF9595" at exactly 100).
  std::string countText() const;
  std::string countColour() const;
  // Submit's state: mode 2 from 2 contacts, mode 1 from 1, mode 0 always;
  // another mode keeps the last state.
  bool submitEnabled() const { return submitEnabled_; }
  // Shown (slid up) while contacts are listed.
  bool isPop() const { return isPop_; }
  // 124 with a bottom safe-area inset, else 90.
  static int height(bool bottomInset);

  // The status-bar orientation will change (1, 2 portrait; 3, 4 landscape):
  // true, and kept, when it differs from the last one handled.
  bool orientationWillChange(int orientation);
  int lastOrientation() const { return lastOrientation_; }
  // The frame for an orientation: portrait takes the screen's shorter side
  // as width and the longer as base, landscape the other way round, any
  // other value the screen as it is; the bar sits on the base when shown,
  // just below it when hidden.
  SelectBarFrame frameFor(int orientation, double screenWidth, double screenHeight, int barHeight) const;
  // The slide's vertical centres (shown and hidden) for a screen height.
  static double shownCentre(double screenHeight, int barHeight) { return screenHeight - barHeight / 2.0; }
  static double hiddenCentre(double screenHeight, int barHeight) { return screenHeight + barHeight / 2.0; }

  // Submit: the callback gets a copy of the list (the bar is unchanged).
  void submit();

  // Told after every change of the list (index of the contact added or
  // removed, or -1 for a reset), once the count, Submit's state and the
  // slide state agree with the new list; the slide requests (each call of the
  // bar's push and pop, also when nothing moves) and the dismissals.
  platform::reactive::Subject<int>& changed() { return changed_; }
  platform::reactive::Subject<Unit>& pushSheet() { return push_; }
  platform::reactive::Subject<Unit>& popSheet() { return pop_; }
  platform::reactive::Subject<Unit>& dismissed() { return dismissed_; }

 private:
  void updateUI();

  OnlineUserList list_;
  uint64_t mode_ = 0;
  Confirm confirm_;
  bool submitEnabled_ = true;
  bool isPop_ = false;
  int lastOrientation_ = 0;
  platform::reactive::Subject<int> changed_;
  platform::reactive::Subject<Unit> push_;
  platform::reactive::Subject<Unit> pop_;
  platform::reactive::Subject<Unit> dismissed_;
};

// What a row's check did; Refused asks for the toast of
// "exceededTheMaximumNumberOfPeople".
enum class ChoiceResult { kNone, kChosen, kUnchosen, kRefused };

// A contact row's check (or its tap in a selection mode): a chosen contact
// leaves the bar; another one joins it when the bar has room. The flag
// follows the outcome; mode 0 does nothing.
ChoiceResult ToggleContactChoice(ContactSelection& bar, const OnlineUserViewModel::Ptr& user, uint64_t mode);
// A department row's check: a chosen department takes its whole subtree's
// contacts out of the bar and clears the subtree; another one offers them
// all, taken all or none, and marks the subtree when taken.
ChoiceResult ToggleDepartmentChoice(ContactSelection& bar, DeptNodeViewModel& dept);
// A group row's check box, now selected or not: all members offered to the
// bar (all or none) and marked, or all taken out and unmarked; the group's
// own flag follows.
ChoiceResult ToggleGroupChoice(ContactSelection& bar, GroupViewModel& group, bool nowSelected);

}  // namespace contacts
