#pragma once
// Where the full-screen call view puts its parts, in logical pixels, and
// which parts and images it has for a call's direction and size. The
// labels' heights are measured by the view (name one line, invitees at
// most two lines, the tip at most four) and handed in.
#include <string>

namespace calls {

struct CallRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int bottom() const { return y + height; }
  bool operator==(const CallRect&) const = default;
};

struct ContactCallLayoutInput {
  int width = 375;
  int height = 667;
  int contactCallType = 0;  // 0 outgoing, 1 incoming
  int contactCallObj = 0;   // 0 one person, 1 several
  bool groupNameEmpty = false;
  int nameHeight = 24;
  int manyHeight = 0;  // the invitees' label, several people only
  int tipHeight = 20;
};

struct ContactCallLayout {
  std::string picture;  // "call_user", "call_group_user" or none
  CallRect pictureRect;
  CallRect name;
  bool hasMany = false;
  CallRect many;
  CallRect tip;
  bool hasCancel = false;
  CallRect cancel;
  bool hasAnswer = false;  // refuse and answer
  CallRect refuse;
  CallRect answer;
};

// The view's background and the tip's colour.
inline constexpr const char* kCallViewBackground = "44526B";
inline constexpr const char* kCallTipColor = "939fb5";
// The button's image is the square on top, its title the rest below.
inline constexpr int kCallButtonWidth = 80;
inline constexpr int kCallButtonHeight = 110;

ContactCallLayout LayOutContactCall(const ContactCallLayoutInput& in);

// The call button's parts: image (0, 0, W, W), title under it after the
// gap (a negative gap counts as 0).
void LayOutCallButton(int width, int height, int imageTitleSpace, CallRect* image, CallRect* title);

}  // namespace calls
