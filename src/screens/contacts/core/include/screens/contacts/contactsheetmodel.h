#pragma once
// The action sheet's options and geometry: one option is a caption, a flag
// the opener decides and an image; the option row's width by the number of
// options (three 65-point items with 50-point gaps at most, the rest by
// paging); the options of a contact row and of a group row.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "screens/contacts/groupviewmodel.h"
#include "screens/contacts/onlineuserviewmodel.h"

namespace shell {
class ContactCallPort;
}

namespace contacts {

struct ContactSheetModel {
  std::string title;
  int64_t flag = 0;
  std::string imgName;
  bool operator==(const ContactSheetModel&) const = default;
};

// Option flags of the openers.
inline constexpr int64_t kSheetFlagCollect = 0;
inline constexpr int64_t kSheetFlagCancelCollection = 1;
inline constexpr int64_t kSheetFlagCall = 2;
inline constexpr int64_t kSheetFlagView = 3;

// Geometry of the sheet, in points.
inline constexpr double kSheetPanelHeight = 238;
inline constexpr double kSheetCardHeight = 168;
inline constexpr double kSheetInset = 8;
inline constexpr double kSheetCornerRadius = 8;
inline constexpr double kSheetItemWidth = 65;
inline constexpr double kSheetItemHeight = 93;
inline constexpr double kSheetItemGap = 50;
inline constexpr double kSheetCancelHeight = 54;
inline constexpr double kSheetBackdropAlpha = 0.48;
inline constexpr char kSheetTitleColour[] = "#28282D";
inline constexpr char kSheetCaptionColour[] = "#9aa0a6";
inline constexpr char kSheetCancelColour[] = "#007aff";

// 115 × n − 50 for up to three options, else 295 (0 options: 0).
double ContactSheetRowWidth(size_t options);
// The panel's centre while shown and hidden, for a screen height.
double ContactSheetShownCentre(double screenHeight);
double ContactSheetHiddenCentre(double screenHeight);

// A contact's options: "call" (flag 2) unless offline (status 0), then
// "cancelCollection" (1) for a collected contact or "collect" (0). text
// gives the localised texts.
std::vector<ContactSheetModel> ContactSheetOptions(uint64_t status, bool isCollection,
                                                   const std::function<std::string(const std::string&)>& text);
// A group's options: "call" (2) and "view" (3).
std::vector<ContactSheetModel> GroupSheetOptions(const std::function<std::string(const std::string&)>& text);

// A contact's chosen option: 2 calls the contact through the app's
// contact-call view model (when there is one), 1 uncollects, 0 collects;
// any other flag does nothing.
void ChooseContactOption(const OnlineUserViewModel::Ptr& user, int64_t flag, shell::ContactCallPort* calls);
// A group's chosen option: 2 calls the group's members (labelled with its
// name); 3 answers true (the opener shows its members); any other flag
// does nothing.
bool ChooseGroupOption(const GroupViewModel& group, int64_t flag, shell::ContactCallPort* calls);

}  // namespace contacts
