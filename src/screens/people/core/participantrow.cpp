/*
 * Gives a participant row its texts, icons and button images, then computes where each part goes
 * without any widget. The layout packs the buttons from the right edge first, because the space
 * they leave decides how much of the name can show. The suffix is served next, and the name is cut
 * in the middle to fit the rest. Text sizes come from the TextMeasurer passed in.
 */
#include "screens/people/participantrow.h"

#include <algorithm>
#include <vector>

namespace people {

namespace {

constexpr char kRowEllipsis[] = "\xE2\x80\xA6";  // U+2026

// The byte offsets where the code points of UTF-8 text start, and its end.
std::vector<size_t> RowCodePointStarts(const std::string& text) {
  // Continuation bytes (10xxxxxx) are skipped. The end offset goes in as a last entry, so "aé"
  // gives 0, 1, 3.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

double RowTextWidth(const std::string& text, TextFont font, const TextMeasurer& measurer) {
  return measurer.Measure(text, font, 0, TextWrap::Character).width;
}

}  // namespace

std::string RowRoleIcon(const bridge::RoomUserInfoObj& info) {
  // The first match wins: a data state of 2 hides the telephone and chair icons.
  if (info.bDataState == 2) return kPresenterIcon;
  if (info.TerminalType == 4) return kTelephoneIcon;
  if (info.bUserRight == 3) return kChairIcon;
  return {};
}

ParticipantRowText RowText(const services::BaseUser& user, bool isLocalRow, const std::string& meText) {
  ParticipantRowText text;
  text.name = user.userInfo.strNickName;
  if (isLocalRow) text.suffix = meText;
  text.nameColour = user.isMainSpeaker() ? kPresenterNameColour : kParticipantNameColour;
  text.roleIcon = RowRoleIcon(user.userInfo);
  return text;
}

std::optional<RowButtonImages> RowMicrophoneImages(uint8_t audioState) {
  switch (audioState) {
    case 2:
      return RowButtonImages{"confParterSpeaker_blue", "", ""};
    case 1:
      return RowButtonImages{"confParterSpeaker_wait", "", ""};
    case 0:
      return RowButtonImages{"confParterSpeaker_black", "confParterSpeaker_blackHL", ""};
    default:
      return std::nullopt;
  }
}

RowButtonImages RowCameraImages(bool isLocalRow, bool videoOpen, bool displayingLocalVideo, bool mediaAllowed) {
  const RowButtonImages open{"confParterCamera_blue", "", ""};
  const RowButtonImages closed{"confParterCamera_black", "confParterCamera_blackHL", ""};
  if (!isLocalRow) return videoOpen ? open : closed;
  if (displayingLocalVideo) return {"toolbar_camera_view_applied", "toolbar_camera_view_applied_pressed", ""};
  // On the local row an open video shows as open just when media is allowed; other rows ignore
  // that setting.
  return videoOpen && mediaAllowed ? open : closed;
}

std::string ElideMiddle(const std::string& text, TextFont font, double maxWidth, const TextMeasurer& measurer) {
  if (text.empty()) return text;
  if (RowTextWidth(text, font, measurer) <= maxWidth) return text;
  const std::vector<size_t> starts = RowCodePointStarts(text);
  const size_t count = starts.size() - 1;
  // The most code points kept, head taking the larger half, that fit.
  size_t lo = 0, hi = count - 1;
  std::string best = kRowEllipsis;
  // Binary search on the number kept, relying on the width growing with it. With 8 code points it
  // first tries 3 (head 2, tail 1), then 5 (3 and 2) if that fits or 1 if not. When nothing fits,
  // the bare ellipsis is returned, though it may be too wide.
  while (lo <= hi) {
    const size_t keep = (lo + hi) / 2;
    const size_t head = (keep + 1) / 2;
    const size_t tail = keep - head;
    // With a tail of 0, starts[count - tail] is the end entry and the last piece is empty.
    std::string candidate = text.substr(0, starts[head]) + kRowEllipsis + text.substr(starts[count - tail]);
    if (RowTextWidth(candidate, font, measurer) <= maxWidth) {
      best = std::move(candidate);
      lo = keep + 1;
    } else {
      // keep is unsigned, so subtracting 1 from 0 would wrap hi round to a huge value.
      if (keep == 0) break;
      hi = keep - 1;
    }
  }
  return best;
}

ParticipantRowGeometry LayoutParticipantRow(const ParticipantRowText& text, double width, bool applyShown,
                                            bool videoShown, bool audioShown, const TextMeasurer& measurer) {
  ParticipantRowGeometry g;
  const double buttonY = (kParticipantRowHeight - kRowButtonSize) / 2;
  // The buttons, packed against the right edge.
  double right = width - kRowRightMargin;
  // right is the edge for the next button. A hidden one gets an empty rectangle there and leaves
  // right alone, so no gap opens for it.
  auto place = [&](bool shown, RowRect& rect) {
    if (!shown) {
      rect = RowRect{right, buttonY, 0, 0};
      return;
    }
    rect = RowRect{right - kRowButtonSize, buttonY, kRowButtonSize, kRowButtonSize};
    right = rect.x - kRowButtonGap;
  };
  place(audioShown, g.audioButton);
  place(videoShown, g.videoButton);
  place(applyShown, g.applyButton);
  const bool anyButton = applyShown || videoShown || audioShown;
  // The last shown button already took a gap off right; it is given back before the name's own gap
  // is taken.
  const double nameRight = anyButton ? right + kRowButtonGap - kRowNameButtonGap : width - kRowLeftMargin;

  g.icon = RowRect{kRowLeftMargin, (kParticipantRowHeight - kRowIconSize) / 2, kRowIconSize, kRowIconSize};
  const double nameX = kRowLeftMargin + kRowIconSize + kRowIconGap;
  const double room = std::max(0.0, nameRight - nameX);

  const TextSize suffixSize =
      text.suffix.empty() ? TextSize{} : measurer.Measure(text.suffix, text.suffixFont, 0, TextWrap::Character);
  // The suffix takes its width first, up to the whole room; the name gets what is left.
  const double suffixWidth = std::min(suffixSize.width, room);
  g.shownName = ElideMiddle(text.name, text.nameFont, room - suffixWidth, measurer);
  g.nameCut = g.shownName != text.name;
  // The font's line height, also for an empty name.
  const double lineHeight = measurer.Measure("Ag", text.nameFont, 0, TextWrap::Character).height;
  const double nameWidth =
      g.shownName.empty() ? 0 : measurer.Measure(g.shownName, text.nameFont, 0, TextWrap::Character).width;
  const double nameY = (kParticipantRowHeight - lineHeight) / 2;
  g.name = RowRect{nameX, nameY, nameWidth, lineHeight};
  if (!text.suffix.empty()) {
    // The smaller text sits on the name's baseline (both fonts' ascent taken
    // as four fifths of the line).
    const double baseline = nameY + lineHeight * 0.8;
    // With nameY 12 and line heights of 20 and 15, the baseline is 28 and the suffix starts at 16.
    g.suffix = RowRect{nameX + nameWidth, baseline - suffixSize.height * 0.8, suffixWidth, suffixSize.height};
  } else {
    g.suffix = RowRect{nameX + nameWidth, nameY, 0, 0};
  }
  return g;
}

}  // namespace people
