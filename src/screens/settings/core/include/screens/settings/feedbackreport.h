#pragma once
// The problem report's form rules: the report text (at most 400 UTF-16
// units, cut without splitting a character, a blank text cannot be sent)
// and the contact number (digits only, at most 12, empty or at least 4 to
// be sent). The texts the feedback screen shows are the keys below.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr size_t kFeedbackMaxLength = 400;
inline constexpr size_t kFeedbackContactMaxLength = 12;
inline constexpr size_t kFeedbackContactMinLength = 4;

// Text keys of the feedback screen and its alerts.
inline constexpr char kFeedbackTitleKey[] = "feedback";
inline constexpr char kFeedbackSendKey[] = "send";
inline constexpr char kFeedbackPlaceholderKey[] = "questions";
inline constexpr char kFeedbackContactPlaceholderKey[] = "contactMode";
inline constexpr char kFeedbackNoInternetKey[] = "noInternetTip";
inline constexpr char kFeedbackFormatIncorrectKey[] = "formatIsIncorrect";
inline constexpr char kFeedbackSendSuccessKey[] = "send success";
inline constexpr char kFeedbackSendFailKey[] = "send fail";
inline constexpr char kFeedbackRetryKey[] = "retry";
inline constexpr char kFeedbackCancelKey[] = "Cancel";
inline constexpr char kFeedbackOkKey[] = "Ok";
inline constexpr char kFeedbackUploadingKey[] = "logUploading";

// Analytics suffixes, each after the screen's prefix.
inline constexpr char kFeedbackLoadEvent[] = "_feedback_load";
inline constexpr char kFeedbackBackEvent[] = "_feedback_back";
inline constexpr char kFeedbackSendEvent[] = "_feedback_send";

// Nothing left after trimming white space and line ends.
bool IsBlankReport(std::u16string_view text);
// The send button's state for the report text.
bool ReportCanBeSent(std::u16string_view text);
// An edit of the report whose replaced range starts at start (a UTF-16
// position) may happen.
bool ReportEditAllowed(size_t start);
// The text once it reached the limit: its first 400 units, less the end of
// a character the cut would split (a surrogate pair, a combining sequence,
// a joined or modified emoji, a flag); none while the text is shorter.
std::optional<std::u16string> CutReport(std::u16string_view text);
// The counter under the text box: "<length>/400".
std::string ReportCounterText(size_t length);

// The contact field takes an insertion made of digits only (a deletion
// inserts nothing and is allowed).
bool ContactInsertionAllowed(std::u16string_view inserted);
// The contact cut to its first 12 characters; none when it is not longer.
std::optional<std::u16string> CutContact(std::u16string_view text);
// Valid for sending: empty, or at least 4 characters.
bool IsValidContact(std::u16string_view text);

// The form's frames at a screen width: the white report panel with the
// text box and the counter, the contact panel 20 below it with the field
// (children in their panel's coordinates). On a notched phone held wider
// than tall the box, the counter and the field keep clear of the notch.
struct FeedbackRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FeedbackRect&) const = default;
};
struct FeedbackLayout {
  FeedbackRect header, textBox, counter, contactPanel, contactField;
};
inline constexpr int kFeedbackHeaderTop = 10;
inline constexpr int kFeedbackHeaderHeight = 185;
inline constexpr int kFeedbackTextBoxHeight = 145;
inline constexpr int kFeedbackPanelGap = 20;
inline constexpr int kFeedbackContactHeight = 46;
FeedbackLayout FeedbackLayoutFor(int width, bool landscape, bool notched);

}  // namespace settings
