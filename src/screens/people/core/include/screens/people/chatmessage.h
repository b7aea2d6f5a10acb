#pragma once
// One chat message of the meeting as the chat screen shows it: who sent it
// to whom, the local time it reached (or left) this device, its heading line
// (name, time and for private messages the private-chat wording) and its
// body with emoticon pictures; and the arithmetic of its row and bubble.
// Names and message texts from the room are plain text: they go into the
// attributed texts as characters, never as markup. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/areaobjects.h"
#include "platform/reactive/property.h"
#include "screens/people/attributedtext.h"
#include "screens/people/textmeasurer.h"

namespace people {

// What a message needs from outside: names, texts of keys, the clock and the
// emoticon conversion of wire text.
struct ChatMessageSources {
  // The nick name of a user of the room; "" for one the room does not know.
  std::function<std::string(uint64_t userId)> nickName;
  // The text of a key (the key itself when it has none).
  std::function<std::string(const std::string& key)> commonString;
  // The hour (0-23) and minute of the local clock now.
  std::function<std::pair<int, int>()> clock;
  // Wire text with emoticon codes to attributed text with their pictures.
  std::function<AttributedText(std::string_view text)> attributedStrWithStr;
};

// The local clock's hour and minute.
std::pair<int, int> LocalClockNow();

// "%02d:%02d" of an hour and a minute.
std::string ChatTimeText(int hour, int minute);

// The text with each "%@" replaced in turn by the next argument, in one
// pass (an argument holding "%@" is not replaced again); missing arguments
// leave their "%@".
std::string FillPlaceholders(std::string_view format, std::initializer_list<std::string_view> args);

// Heading texts: the keys of the private formats and of the word for the
// local user, and the title colours.
inline constexpr char kChatMeKey[] = "ChatMe";
inline constexpr char kLocalUserSendMessageTitleKey[] = "LocalUserSendMessageTitle";
inline constexpr char kRemoteUserSendMessageTitleKey[] = "RemoteUserSendMessageTitle";
inline constexpr char kChatTitleGrey[] = "9A9DA2";
inline constexpr char kChatTimeGrey[] = "B5B8BE";
inline constexpr char kChatHighlightBlue[] = "3290F6";

// The heading line of a message: name N, time T and the word M for the local
// user, private or public, sent or received.
AttributedText ChatTitle(const std::string& name, const std::string& time, const std::string& me, bool isPrivate,
                         bool isLocal, const std::function<std::string(const std::string&)>& commonString);

class ChatMessageViewModel {
 public:
  // A message received from the room (type 1).
  static std::shared_ptr<ChatMessageViewModel> Received(const bridge::ChatMsgInfoObj& msg,
                                                        const ChatMessageSources& sources);
  // A message the local user sent (type 0); `text` as it went to the room,
  // emoticons as codes.
  static std::shared_ptr<ChatMessageViewModel> Sent(uint64_t localUserId, uint64_t toUserId, const std::string& text,
                                                    const ChatMessageSources& sources);

  uint64_t fromUserId = 0;
  uint64_t toUserId = 0;  // 0: to everybody
  int type = 0;           // 1 received, 0 sent by the local user
  std::string time;       // "HH:MM" when the message was made here
  AttributedText content;

  // The heading line, observed by the bound cell.
  platform::reactive::Property<AttributedText> title;
  // The last row heights and bubble constants, landscape and portrait.
  double horizontalHeight = 0, verticalHeight = 0;
  platform::reactive::Property<double> horizontalConstant{0};
  platform::reactive::Property<double> verticalConstant{0};

  // Builds the heading anew as for a received message with a new sender
  // name.
  void updateTitleString(const std::string& name);
  // Builds the heading from a name.
  void setTitleString(const std::string& name, bool isLocal);

 private:
  std::function<std::string(const std::string&)> commonString_;
};

// The row of a message measured for a table of width tableWidth in a view of
// viewWidth x viewHeight.
struct ChatRowGeometry {
  double textWidth = 0;  // the width the text may use
  TextSize content;      // the text's measured size
  double rowHeight = 0;  // the size's height + 70
  double bubbleConstant = 0;
};
inline constexpr double kChatRowExtraHeight = 70;
inline constexpr double kChatBubbleEdge = 15;
inline constexpr double kChatBubblePadding = 24;
inline constexpr double kChatFreeSideShare = 0.144;
// The width the text of a row may use: table − 15 − ceil(view × 0.144) − 24,
// never below 0.
double ChatTextWidth(double tableWidth, double viewWidth);
// measure: the message's size laid out in the given width (15-point system
// font, word wrap, no line limit). The height and constant are stored in
// the message for the orientation (landscape when the view is wider than
// high).
ChatRowGeometry MeasureChatRow(ChatMessageViewModel& message, double tableWidth, double viewWidth,
                               double viewHeight,
                               const std::function<TextSize(const AttributedText&, double width)>& measure);

}  // namespace people
