#pragma once
// What a participant row shows and where: the nick name (in orange for the
// presenter) followed on the local user's row by the smaller grey "Me"
// text, the role icon, the images of the microphone and camera buttons by
// the participant's states, and the row's geometry measured ahead of time
// over a TextMeasurer: a name too long for the room the visible buttons
// leave is cut in the middle, the suffix kept whole. Qt-free.
#include <cstdint>
#include <optional>
#include <string>

#include "screens/people/textmeasurer.h"
#include "services/usersservice.h"

namespace people {

inline constexpr double kParticipantRowHeight = 52;
inline constexpr double kParticipantNameFontSize = 18;
inline constexpr double kParticipantSuffixFontSize = 11;
// Hexadecimal RGB of the name: presenter, everybody else.
inline constexpr char kPresenterNameColour[] = "F0562C";
inline constexpr char kParticipantNameColour[] = "28282D";
// The "Me" suffix's colour.
struct RowRgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const RowRgb&) const = default;
};
inline constexpr RowRgb kParticipantSuffixColour{154, 160, 166};
// The list's separators and background (hexadecimal RGB).
inline constexpr char kParticipantSeparatorColour[] = "ECEDEE";
inline constexpr char kParticipantListBackground[] = "F0F2F6";

// Image names of the row.
inline constexpr char kPresenterIcon[] = "confParter_presenter";
inline constexpr char kTelephoneIcon[] = "confPater_call";
inline constexpr char kChairIcon[] = "confParter_chair";
inline constexpr char kApplyPresenterImage[] = "confParter_applyPresenter";

// The name and role icon of a row. The format "%@%@" joins the nick name
// and the suffix; the label shows name + suffix.
struct ParticipantRowText {
  std::string name;
  // The text of "Me" on the local user's row; empty elsewhere.
  std::string suffix;
  // kPresenterNameColour or kParticipantNameColour; the suffix has its own.
  std::string nameColour;
  TextFont nameFont{kParticipantNameFontSize, false};
  TextFont suffixFont{kParticipantSuffixFontSize, false};
  // Empty: the icon is hidden.
  std::string roleIcon;
  bool operator==(const ParticipantRowText&) const = default;
};

// meText: the localised text of "Me".
ParticipantRowText RowText(const services::BaseUser& user, bool isLocalRow, const std::string& meText);
// The role icon by first match: presenter, telephone user, chair; else none.
std::string RowRoleIcon(const bridge::RoomUserInfoObj& info);

// Images a binding gives a button, by state; an empty name leaves that
// state's image as it was.
struct RowButtonImages {
  std::string normal;
  std::string highlighted;
  std::string disabled;
  bool operator==(const RowButtonImages&) const = default;
};
// The microphone by audio state: 2 open, 1 request to speak, 0 closed; any
// other state changes nothing.
std::optional<RowButtonImages> RowMicrophoneImages(uint8_t audioState);
// The camera: another user's by its video; the local user's preview when it
// shows; else the local video when open and media is allowed.
RowButtonImages RowCameraImages(bool isLocalRow, bool videoOpen, bool displayingLocalVideo, bool mediaAllowed);

// ---- geometry
struct RowRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RowRect&) const = default;
};

// Fixed parts of the row's layout.
inline constexpr double kRowLeftMargin = 15;
inline constexpr double kRowIconSize = 20;
inline constexpr double kRowIconGap = 8;
inline constexpr double kRowButtonSize = 36;
inline constexpr double kRowButtonGap = 4;
inline constexpr double kRowRightMargin = 10;
inline constexpr double kRowNameButtonGap = 8;

struct ParticipantRowGeometry {
  RowRect icon;
  RowRect name;
  // Zero width without a suffix.
  RowRect suffix;
  // Zero size when hidden.
  RowRect applyButton, videoButton, audioButton;
  // The name as drawn: whole, or cut in the middle with "…".
  std::string shownName;
  bool nameCut = false;
};

// The row of the given width with the buttons shown as given, from right
// to left: microphone, camera, presenter request (hidden ones take no room).
ParticipantRowGeometry LayoutParticipantRow(const ParticipantRowText& text, double width, bool applyShown,
                                            bool videoShown, bool audioShown, const TextMeasurer& measurer);

// text cut in the middle (at code-point boundaries, "…" in the cut) to the
// widest that fits maxWidth in font; text itself when it fits; "…" alone
// when nothing more fits; empty for an empty text.
std::string ElideMiddle(const std::string& text, TextFont font, double maxWidth, const TextMeasurer& measurer);

}  // namespace people
