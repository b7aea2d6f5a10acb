/*
 * Lays out the option sheet of a contact or a group and carries out the option chosen. The option
 * builders give each entry a flag, and the Choose functions act on that same flag, so a new option
 * needs a change in both.
 */
#include "screens/contacts/contactsheetmodel.h"

#include "shell/contactcallport.h"

namespace contacts {

double ContactSheetRowWidth(size_t options) {
  if (options == 0) return 0;
  // One gap fewer than items: two options take two widths and one gap. Beyond three the width
  // stays that of a full row of three.
  if (options <= 3) return (kSheetItemWidth + kSheetItemGap) * static_cast<double>(options) - kSheetItemGap;
  return 3 * kSheetItemWidth + 2 * kSheetItemGap;
}

// For a screen 800 high and a panel 200 high the centre is at 700 when shown and 900 when hidden,
// where the panel's top meets the screen's lower edge.
double ContactSheetShownCentre(double screenHeight) { return screenHeight - kSheetPanelHeight / 2; }

double ContactSheetHiddenCentre(double screenHeight) { return screenHeight + kSheetPanelHeight / 2; }

std::vector<ContactSheetModel> ContactSheetOptions(uint64_t status, bool isCollection,
                                                   const std::function<std::string(const std::string&)>& text) {
  // Without a text source the key itself serves as the label.
  auto t = [&text](const char* key) { return text ? text(key) : std::string(key); };
  std::vector<ContactSheetModel> options;
  // A contact with status 0 gets no call option.
  if (status != 0) options.push_back({t("call"), kSheetFlagCall, "callbtn_call"});
  if (isCollection)
    options.push_back({t("cancelCollection"), kSheetFlagCancelCollection, "callbtn_collection"});
  else
    options.push_back({t("collect"), kSheetFlagCollect, "callbtn_collection_cancel"});
  return options;
}

std::vector<ContactSheetModel> GroupSheetOptions(const std::function<std::string(const std::string&)>& text) {
  auto t = [&text](const char* key) { return text ? text(key) : std::string(key); };
  return {{t("call"), kSheetFlagCall, "callbtn_call"}, {t("view"), kSheetFlagView, "callbtn_view"}};
}

void ChooseContactOption(const OnlineUserViewModel::Ptr& user, int64_t flag, shell::ContactCallPort* calls) {
  if (!user) return;
  switch (flag) {
    case kSheetFlagCall:
      if (calls) calls->createInstantMeetingWithTagOnlineUserInfoObj(user->userInfo());
      return;
    case kSheetFlagCancelCollection:
      user->cancelCollection([](bool) {});
      return;
    case kSheetFlagCollect:
      user->addCollection([](bool) {});
      return;
    default:
      return;
  }
}

// True tells the caller to open the group's view itself; a call is started here and gives false.
bool ChooseGroupOption(const GroupViewModel& group, int64_t flag, shell::ContactCallPort* calls) {
  if (flag == kSheetFlagCall) {
    if (calls) calls->createInstantMeetingWithGroupInfoObj(group.groupInfo());
    return false;
  }
  return flag == kSheetFlagView;
}

}  // namespace contacts
