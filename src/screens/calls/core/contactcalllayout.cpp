#include "screens/calls/contactcalllayout.h"

#include <algorithm>

namespace calls {

ContactCallLayout LayOutContactCall(const ContactCallLayoutInput& in) {
  ContactCallLayout out;
  const bool several = in.contactCallType == 0 && in.contactCallObj == 1;
  out.picture = in.contactCallObj == 0 ? "call_user" : in.contactCallObj == 1 ? "call_group_user" : "";
  const int labelWidth = in.width - 120 > 0 ? in.width - 120 : 0;
  // Several people without a group name: a name line of no height, no gap.
  const bool emptyName = several && in.groupNameEmpty;
  const int buttonsTop = in.height - 40 - kCallButtonHeight;
  // The picture sits 150 from the top; in a window too short for that (a
  // landscape one) the picture and labels move up so that they end 20
  // above the buttons, but never nearer the top than 20.
  int content = 68 + (emptyName ? 0 : 20 + in.nameHeight) + 10 + in.tipHeight;
  if (several) content += (in.groupNameEmpty ? 20 : 10) + in.manyHeight;
  int top = 150;
  if (top + content > buttonsTop - 20) top = std::max(20, buttonsTop - 20 - content);
  out.pictureRect = {(in.width - 68) / 2, top, 68, 68};
  out.name = {60, out.pictureRect.bottom() + (emptyName ? 0 : 20), labelWidth, emptyName ? 0 : in.nameHeight};
  int last = out.name.bottom();
  if (several) {
    out.hasMany = true;
    out.many = {60, last + (in.groupNameEmpty ? 20 : 10), labelWidth, in.manyHeight};
    last = out.many.bottom();
  }
  out.tip = {60, last + 10, labelWidth, in.tipHeight};
  const int top2 = buttonsTop;
  if (in.contactCallType == 0) {
    out.hasCancel = true;
    out.cancel = {(in.width - kCallButtonWidth) / 2, top2, kCallButtonWidth, kCallButtonHeight};
  } else {
    out.hasAnswer = true;
    const int centre = in.width / 2;
    const int quarter = in.width / 4;
    out.refuse = {centre - quarter - kCallButtonWidth / 2, top2, kCallButtonWidth, kCallButtonHeight};
    out.answer = {centre + quarter - kCallButtonWidth / 2, top2, kCallButtonWidth, kCallButtonHeight};
  }
  return out;
}

void LayOutCallButton(int width, int height, int imageTitleSpace, CallRect* image, CallRect* title) {
  if (imageTitleSpace < 0) imageTitleSpace = 0;
  if (image) *image = {0, 0, width, width};
  if (title) *title = {0, width + imageTitleSpace, width, height - width};
}

}  // namespace calls
