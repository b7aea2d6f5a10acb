/*
 * Keeps the contacts chosen for a new group or an invitation and drives the bar that shows them.
 * One shared instance holds the list; each change to it runs updateUI, which shows or hides the
 * bar and sets whether submit is enabled, and then sends the changed position, or -1 when the
 * whole list was replaced. The Toggle functions at the end keep the items' own selected marks in
 * step with the list, because adding and removing here leave those marks alone.
 */
#include "screens/contacts/contactselection.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace contacts {

ContactSelection::ContactSelection() = default;

ContactSelection& ContactSelection::instance() {
  // Created on first use and not destroyed, so it can still be used while other statics are torn
  // down at exit.
  static ContactSelection* bar = new ContactSelection();
  return *bar;
}

void ContactSelection::start(uint64_t mode, Confirm confirm) {
  confirm_ = std::move(confirm);
  // Set before updateUI, which reads the mode to decide whether submit is enabled.
  mode_ = mode;
  list_.clear();
  updateUI();
  changed_.OnNext(-1);
}

bool ContactSelection::contains(const OnlineUserViewModel::Ptr& user) const {
  return std::find(list_.begin(), list_.end(), user) != list_.end();
}

bool ContactSelection::addUser(const OnlineUserViewModel::Ptr& user) {
  if (!user) return false;
  if (list_.size() >= kMaxSelectedContacts) return false;
  if (!contains(user)) {
    list_.push_back(user);
    updateUI();
    changed_.OnNext(static_cast<int>(list_.size()) - 1);
  }
  return true;
}

bool ContactSelection::addUserList(const OnlineUserList& users) {
  OnlineUserList fresh;
  std::unordered_set<const OnlineUserViewModel*> seen;
  for (const auto& user : users) {
    // Contacts already listed, or given twice, do not count towards the limit.
    if (!user || contains(user) || !seen.insert(user.get()).second) continue;
    fresh.push_back(user);
  }
  // All or nothing: with two places left, three new contacts are refused and none is added, so a
  // department or group is not half chosen.
  if (list_.size() + fresh.size() > kMaxSelectedContacts) return false;
  for (const auto& user : fresh) addUser(user);
  return true;
}

void ContactSelection::removeUser(const OnlineUserViewModel::Ptr& user) {
  auto it = std::find(list_.begin(), list_.end(), user);
  if (!user || it == list_.end()) return;
  // Taken before the erase, since listeners are told the position the contact had.
  const int index = static_cast<int>(it - list_.begin());
  list_.erase(it);
  updateUI();
  changed_.OnNext(index);
}

void ContactSelection::removeUserList(const OnlineUserList& users) {
  for (const auto& user : users) removeUser(user);
}

void ContactSelection::dismiss() {
  // The list is emptied before the marks are cleared, so code that runs on a mark's change already
  // sees an empty selection. The mode and the confirm callback stay as start set them.
  OnlineUserList listed = std::move(list_);
  list_.clear();
  for (const auto& user : listed) user->setIsSelected(false);
  updateUI();
  changed_.OnNext(-1);
  dismissed_.OnNext({});
}

std::string ContactSelection::countText() const { return std::to_string(list_.size()); }

std::string ContactSelection::countColour() const {
  return list_.size() == kMaxSelectedContacts ? kSelectCountFullColour : kSelectCountColour;
}

int ContactSelection::height(bool bottomInset) { return bottomInset ? kSelectBarHeightInset : kSelectBarHeight; }

void ContactSelection::updateUI() {
  if (!list_.empty()) {
    isPop_ = true;
    // Sent on every update with a non-empty list, not just on the first contact.
    push_.OnNext({});
  } else {
    isPop_ = false;
    pop_.OnNext({});
  }
  switch (mode_) {
    case kContactsModeNewGroup:
      submitEnabled_ = list_.size() >= 2;
      break;
    case kContactsModeInvite:
      submitEnabled_ = !list_.empty();
      break;
    case kContactsModeBrowse:
      submitEnabled_ = true;
      break;
    // Any other mode leaves submitEnabled_ at its last value.
    default:
      break;
  }
}

bool ContactSelection::orientationWillChange(int orientation) {
  if (orientation == lastOrientation_) return false;
  lastOrientation_ = orientation;
  return true;
}

SelectBarFrame ContactSelection::frameFor(int orientation, double screenWidth, double screenHeight,
                                          int barHeight) const {
  // The sizes may still be those from before a rotation, so the orientation decides which side is
  // the width. For 390 by 844 in orientation 3 the width is 844 and the base 390; a bar 50 high
  // then sits at y 340 when shown and at 390, just below the edge, when hidden.
  const double shorter = std::min(screenWidth, screenHeight), longer = std::max(screenWidth, screenHeight);
  double width = screenWidth, base = screenHeight;
  if (orientation == 1 || orientation == 2) {
    width = shorter;
    base = longer;
  } else if (orientation == 3 || orientation == 4) {
    width = longer;
    base = shorter;
  }
  return {0, isPop_ ? base - barHeight : base, width, static_cast<double>(barHeight)};
}

void ContactSelection::submit() {
  if (!confirm_) return;
  // A copy: the owner may dismiss the bar (which empties its list) while
  // it still works through the chosen contacts.
  Confirm confirm = confirm_;
  OnlineUserList chosen = list_;
  confirm(std::move(chosen));
}

ChoiceResult ToggleContactChoice(ContactSelection& bar, const OnlineUserViewModel::Ptr& user, uint64_t mode) {
  if (mode == kContactsModeBrowse || !user) return ChoiceResult::kNone;
  if (user->isSelected()) {
    bar.removeUser(user);
    user->setIsSelected(false);
    return ChoiceResult::kUnchosen;
  }
  if (bar.addUser(user)) {
    user->setIsSelected(true);
    return ChoiceResult::kChosen;
  }
  // A refused contact is marked unselected again, in case the view has already shown it as chosen.
  user->setIsSelected(false);
  return ChoiceResult::kRefused;
}

ChoiceResult ToggleDepartmentChoice(ContactSelection& bar, DeptNodeViewModel& dept) {
  if (dept.isSelected()) {
    bar.removeUserList(dept.deptAllUserList());
    dept.changeSubDeptSelectStatus(false);
    return ChoiceResult::kUnchosen;
  }
  if (!bar.addUserList(dept.deptAllUserList())) {
    dept.setIsSelected(false);
    return ChoiceResult::kRefused;
  }
  dept.changeSubDeptSelectStatus(true);
  return ChoiceResult::kChosen;
}

// Here the caller passes the wanted state, whereas the contact and department versions read the
// current mark and reverse it.
ChoiceResult ToggleGroupChoice(ContactSelection& bar, GroupViewModel& group, bool nowSelected) {
  if (!nowSelected) {
    bar.removeUserList(group.userList());
    group.setUserSelectStatus(false);
    group.setIsSelected(false);
    return ChoiceResult::kUnchosen;
  }
  if (!bar.addUserList(group.userList())) {
    group.setIsSelected(false);
    return ChoiceResult::kRefused;
  }
  group.setUserSelectStatus(true);
  group.setIsSelected(true);
  return ChoiceResult::kChosen;
}

}  // namespace contacts
