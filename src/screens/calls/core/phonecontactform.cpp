#include "screens/calls/phonecontactform.h"

#include <utility>

#include "platform/notificationcenter.h"
#include "shell/localizedstrings.h"

namespace calls {

namespace {

std::string PhoneContactText(const std::function<std::string(const std::string&)>& localize, const std::string& key) {
  return localize ? localize(key) : shell::LocalizedStrings::CommonString(key);
}

void PostPhoneContactChange() {
  platform::NotificationCenter::Default().Post(PhoneCallViewModel::kContactDidChangeNotification);
}

}  // namespace

std::shared_ptr<PhoneCallContactViewModel> PhoneCallContactViewModel::viewModelWithType(
    int type, std::string title, std::string text, std::function<void(const std::string&)> textChange) {
  auto row = std::make_shared<PhoneCallContactViewModel>();
  row->type = type;
  row->title = std::move(title);
  row->text_ = std::move(text);
  row->textChange = std::move(textChange);
  return row;
}

void PhoneCallContactViewModel::setText(std::string text) {
  text_ = std::move(text);
  if (textChange) textChange(text_);
}

const char* PhoneCallRowPlaceholderKey(const PhoneCallContactViewModel& row) {
  return row.isNeed ? "phoneCallSelectionRequired" : "phoneCallSelectionNotRequired";
}

std::optional<int> PhoneCallRowTrailingOffset(int type) {
  switch (type) {
    case PhoneCallContactViewModel::kPlain:
    case PhoneCallContactViewModel::kPhoneNumber:
      return 12;
    case PhoneCallContactViewModel::kName:
      return 40;
    default:
      return std::nullopt;
  }
}

std::vector<std::shared_ptr<PhoneCallContactViewModel>> PhoneCallDetailRows(
    const PhoneCallModel& c, const std::function<std::string(const std::string&)>& localize) {
  std::vector<std::shared_ptr<PhoneCallContactViewModel>> rows;
  const std::pair<const char*, std::string> fields[] = {{"phoneCallPhoneNumber", c.phoneNumber},
                                                        {"phoneCallEmail", PhoneCallText(c.email)},
                                                        {"phoneCallPosition", PhoneCallText(c.position)},
                                                        {"phoneCallCompany", PhoneCallText(c.company)},
                                                        {"phoneCallAddress", PhoneCallText(c.address)}};
  for (const auto& [key, value] : fields)
    rows.push_back(PhoneCallContactViewModel::viewModelWithType(0, PhoneContactText(localize, key), value, nullptr));
  return rows;
}

std::shared_ptr<PhoneCallContactForm> PhoneCallContactForm::Create(
    std::shared_ptr<PhoneCallModel> stored, std::function<std::string(const std::string&)> localize) {
  std::shared_ptr<PhoneCallContactForm> form(new PhoneCallContactForm(std::move(stored), std::move(localize)));
  form->configViewModel();
  return form;
}

PhoneCallContactForm::PhoneCallContactForm(std::shared_ptr<PhoneCallModel> stored,
                                           std::function<std::string(const std::string&)> localize)
    : stored_(std::move(stored)), localize_(std::move(localize)) {
  if (stored_) working_ = *stored_;
}

std::string PhoneCallContactForm::Text(const std::string& key) const { return PhoneContactText(localize_, key); }

void PhoneCallContactForm::ApplySaveRule() {
  if (onSaveRule) onSaveRule(canSave());
}

void PhoneCallContactForm::configViewModel() {
  std::weak_ptr<PhoneCallContactForm> weak = weak_from_this();
  // The handlers hold the form weakly; the first two apply the Save rule.
  auto field = [weak](auto member, bool rule) {
    return [weak, member, rule](const std::string& text) {
      auto form = weak.lock();
      if (!form) return;
      member(form->working_) = text;
      if (rule) form->ApplySaveRule();
    };
  };
  auto name = [](PhoneCallModel& m) -> std::string& { return m.name; };
  auto number = [](PhoneCallModel& m) -> std::string& { return m.phoneNumber; };
  auto optional = [](std::optional<std::string> PhoneCallModel::*member) {
    return [member](PhoneCallModel& m) -> std::string& {
      if (!(m.*member)) m.*member = std::string();
      return *(m.*member);
    };
  };
  rows_.clear();
  rows_.push_back(PhoneCallContactViewModel::viewModelWithType(PhoneCallContactViewModel::kName, Text("phoneCallName"),
                                                               working_.name, field(name, true)));
  rows_.back()->isNeed = true;
  rows_.push_back(PhoneCallContactViewModel::viewModelWithType(
      PhoneCallContactViewModel::kPhoneNumber, Text("phoneCallPhoneNumber"), working_.phoneNumber, field(number, true)));
  rows_.back()->isNeed = true;
  const std::pair<const char*, std::optional<std::string> PhoneCallModel::*> optionals[] = {
      {"phoneCallEmail", &PhoneCallModel::email},
      {"phoneCallPosition", &PhoneCallModel::position},
      {"phoneCallCompany", &PhoneCallModel::company},
      {"phoneCallAddress", &PhoneCallModel::address}};
  for (const auto& [key, member] : optionals)
    rows_.push_back(PhoneCallContactViewModel::viewModelWithType(PhoneCallContactViewModel::kPlain, Text(key),
                                                                 PhoneCallText(working_.*member),
                                                                 field(optional(member), false)));
  ApplySaveRule();
}

PhoneCallContactForm::Outcome PhoneCallContactForm::save() {
  auto error = [](const char* key) { return Outcome{Outcome::kError, key}; };
  if (working_.name.empty() || working_.phoneNumber.empty()) return error("phoneCallContactEmpty");
  if (!PhoneCallViewModel::checkContactName(working_.name)) return error("phoneCallNameError");
  const std::optional<std::string> normalised = PhoneCallViewModel::handlePhoneNumber(working_.phoneNumber);
  if (!normalised) return error("phoneCallContactPhoneNumError");
  // The stored numbers are normalised, so the duplicate look-up is too: a
  // number typed with blanks or a country prefix never replaces another
  // contact.
  const bool unchanged =
      editMode() && (stored_->phoneNumber == working_.phoneNumber || stored_->phoneNumber == *normalised);
  if (!unchanged && PhoneCallViewModel::checkPhoneNumberExist(*normalised)) return error("phoneCallNumberRepeat");
  PhoneCallModel written = working_;
  written.phoneNumber = *normalised;
  const bool ok = editMode() ? PhoneCallViewModel::updateWithPhoneNumber(stored_->phoneNumber, written)
                             : PhoneCallViewModel::savePhoneCallModel(written);
  if (!ok) return error("phoneCallContactSaveFailed");
  working_ = written;
  if (stored_) *stored_ = written;
  PostPhoneContactChange();
  return Outcome{Outcome::kDone, "phoneCallContactSaved"};
}

PhoneCallContactForm::Outcome PhoneCallContactForm::pick(const platform::PhoneBookContact& contact) {
  if (PhoneCallViewModel::handleModel(working_, contact)) {
    configViewModel();
    return Outcome{Outcome::kDone, {}};
  }
  return Outcome{Outcome::kError, PhoneCallViewModel::checkContactName(working_.name) ? "phoneCallContactPhoneNumError"
                                                                                     : "phoneCallNameError"};
}

PhoneCallContactForm::Outcome PhoneCallContactForm::remove() {
  if (stored_) PhoneCallViewModel::deleteContactWithPhoneCallModel(*stored_);
  PostPhoneContactChange();
  return Outcome{Outcome::kDone, "deleted"};
}

// ---------------------------------------------------------------- selection

void PhoneCallSelection::reload(const std::vector<PhoneCallModel>& list) {
  dataSource_.clear();
  for (const PhoneCallModel& m : list) dataSource_.push_back(Entry{m, false});
  selectedUserCount_ = 0;
  reloadCurrentSearch(search_);
}

void PhoneCallSelection::reloadCurrentSearch(const std::string& search) {
  search_ = search;
  resultArray_.clear();
  for (size_t i = 0; i < dataSource_.size(); ++i) {
    const PhoneCallModel& m = dataSource_[i].phoneCallModel;
    if (search.empty() || PhoneCallTextContains(m.name, search) || PhoneCallTextContains(m.phoneNumber, search))
      resultArray_.push_back(i);
  }
}

void PhoneCallSelection::toggle(size_t index) {
  if (index >= resultArray_.size()) return;
  Entry& e = dataSource_[resultArray_[index]];
  e.selected = !e.selected;
  selectedUserCount_ += e.selected ? 1 : -1;
}

std::vector<PhoneCallModel> PhoneCallSelection::selectedModels() const {
  std::vector<PhoneCallModel> out;
  for (const Entry& e : dataSource_)
    if (e.selected) out.push_back(e.phoneCallModel);
  return out;
}

}  // namespace calls
