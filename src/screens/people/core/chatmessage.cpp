/*
 * Builds the rows of the chat list: who wrote, when, the text with its pictures, and how large the
 * bubble is. Received and Sent fill a row's ids, content and time first and its title last,
 * because the title is composed from those fields. ChatTitle writes the title as plain text, then
 * finds the time and one name in it again to colour them. MeasureChatRow runs later, once the
 * table's size is known, and stores its result in the row separately for wide and tall views.
 */
#include "screens/people/chatmessage.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "shell/colour.h"

namespace people {

std::pair<int, int> LocalClockNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min};
}

// Pads both numbers to two digits: 9 and 5 give "09:05".
std::string ChatTimeText(int hour, int minute) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

// Works in one pass and never rescans what it inserted, so a user name that itself contains "%@"
// is shown as it is. Extra args are ignored; when args run out, the remaining "%@" stay in the
// text. Only the bare "%@" is recognised, so a numbered form such as "%1$@" passes through
// unchanged.
std::string FillPlaceholders(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' && next != args.end()) {
      out.append(*next++);
      i += 2;
      continue;
    }
    out.push_back(format[i++]);
  }
  return out;
}

namespace {

enum class ChatFrom { First, Last };

// Positions count UTF-16 units, as AttributedText does, hence the conversion before the search. An
// empty or absent needle gives an empty range, which ChatStyle skips.
TextRange ChatFind(const std::u16string& in, const std::string& what, ChatFrom from) {
  const std::u16string needle = Utf8ToUtf16(what);
  if (needle.empty()) return {};
  const size_t at = from == ChatFrom::First ? in.find(needle) : in.rfind(needle);
  if (at == std::u16string::npos) return {};
  return {at, needle.size()};
}

void ChatStyle(AttributedText& text, TextRange range, const char* colour, double points) {
  if (range.length == 0) return;
  text.setColour(range, shell::RgbByHexString(colour));
  text.setFont(range, TextFont{points, false});
}

std::string ChatLookup(const std::function<std::string(const std::string&)>& commonString, const std::string& key) {
  return commonString ? commonString(key) : key;
}

}  // namespace

// The search direction keeps time and name apart when they look alike. A user named "10:15"
// writing publicly at 10:15 gets "10:15 10:15": the time is sought from the end and found at 6,
// the name from the start and found at 0.
AttributedText ChatTitle(const std::string& name, const std::string& time, const std::string& me, bool isPrivate,
                         bool isLocal, const std::function<std::string(const std::string&)>& commonString) {
  std::string s;
  std::string highlight;
  ChatFrom timeFrom = ChatFrom::First;
  ChatFrom highlightFrom = ChatFrom::Last;
  if (isPrivate && isLocal) {
    s = FillPlaceholders(ChatLookup(commonString, kLocalUserSendMessageTitleKey), {time, name});
    highlight = name;
  } else if (isPrivate) {
    s = FillPlaceholders(ChatLookup(commonString, kRemoteUserSendMessageTitleKey), {name, me, time});
    timeFrom = ChatFrom::Last;
    highlight = me;
    highlightFrom = ChatFrom::First;
  } else if (isLocal) {
    s = time + " " + me;
    highlight = me;
  } else {
    s = name + " " + time;
    timeFrom = ChatFrom::Last;
    highlight = name;
    highlightFrom = ChatFrom::First;
  }
  AttributedText title = AttributedText::FromUtf8(s);
  const TextRange timeRange = ChatFind(title.string(), time, timeFrom);
  const TextRange highlightRange = ChatFind(title.string(), highlight, highlightFrom);
  // The base style covers the whole private title, so it must come before the two narrower ones,
  // which would otherwise be painted over.
  if (isPrivate) ChatStyle(title, {0, title.length()}, kChatTitleGrey, 15);
  ChatStyle(title, timeRange, kChatTimeGrey, 13);
  if (isPrivate)
    ChatStyle(title, highlightRange, kChatHighlightBlue, 15);
  else
    ChatStyle(title, highlightRange, kChatTitleGrey, 15);
  return title;
}

std::shared_ptr<ChatMessageViewModel> ChatMessageViewModel::Received(const bridge::ChatMsgInfoObj& msg,
                                                                     const ChatMessageSources& sources) {
  auto m = std::make_shared<ChatMessageViewModel>();
  m->commonString_ = sources.commonString;
  std::string name;
  // For this user type the message itself carries the id and name; for others the name is looked
  // up by id, and stays empty without a lookup.
  if (msg.src_real_user.user_type == 7) {
    m->fromUserId = static_cast<uint64_t>(msg.src_real_user.user_id);
    name = msg.src_real_user.display_name;
  } else {
    m->fromUserId = static_cast<uint64_t>(msg.src_user_id);
    name = sources.nickName ? sources.nickName(m->fromUserId) : std::string();
  }
  m->toUserId = static_cast<uint64_t>(msg.dst_user_id);
  m->content = sources.attributedStrWithStr ? sources.attributedStrWithStr(msg.msg) : AttributedText::FromUtf8(msg.msg);
  // The time shown is the local clock when the row is made; none is read from the message.
  const auto [hour, minute] = sources.clock ? sources.clock() : LocalClockNow();
  m->time = ChatTimeText(hour, minute);
  m->type = 1;
  m->setTitleString(name, false);
  return m;
}

std::shared_ptr<ChatMessageViewModel> ChatMessageViewModel::Sent(uint64_t localUserId, uint64_t toUserId,
                                                                 const std::string& text,
                                                                 const ChatMessageSources& sources) {
  auto m = std::make_shared<ChatMessageViewModel>();
  m->commonString_ = sources.commonString;
  m->fromUserId = localUserId;
  m->toUserId = toUserId;
  m->content = sources.attributedStrWithStr ? sources.attributedStrWithStr(text) : AttributedText::FromUtf8(text);
  const auto [hour, minute] = sources.clock ? sources.clock() : LocalClockNow();
  m->time = ChatTimeText(hour, minute);
  m->type = 0;
  // The name here is the receiver's. With toUserId 0 the message is public and its title uses the
  // word for "me" instead, so no lookup is made.
  const std::string name = toUserId != 0 && sources.nickName ? sources.nickName(toUserId) : std::string();
  m->setTitleString(name, true);
  return m;
}

// Rebuilds the title in its received form, so it suits rows written by others; the row keeps its
// original time.
void ChatMessageViewModel::updateTitleString(const std::string& name) { setTitleString(name, false); }

void ChatMessageViewModel::setTitleString(const std::string& name, bool isLocal) {
  title.Set(ChatTitle(name, time, ChatLookup(commonString_, kChatMeKey), toUserId != 0, isLocal, commonString_));
}

double ChatTextWidth(double tableWidth, double viewWidth) {
  const double w = tableWidth - kChatBubbleEdge - std::ceil(viewWidth * kChatFreeSideShare) - kChatBubblePadding;
  return w > 0 ? w : 0;
}

// A square view counts as tall. The height is stored before the constant is set, so an observer of
// the constant already finds the matching height. The content width is rounded up, 120.3 to 121,
// so that the bubble is not narrower than its text.
ChatRowGeometry MeasureChatRow(ChatMessageViewModel& message, double tableWidth, double viewWidth,
                               double viewHeight,
                               const std::function<TextSize(const AttributedText&, double width)>& measure) {
  ChatRowGeometry g;
  g.textWidth = ChatTextWidth(tableWidth, viewWidth);
  g.content = measure ? measure(message.content, g.textWidth) : TextSize{};
  g.rowHeight = g.content.height + kChatRowExtraHeight;
  g.bubbleConstant = tableWidth - kChatBubbleEdge - kChatBubblePadding - std::ceil(g.content.width);
  if (viewWidth > viewHeight) {
    message.horizontalHeight = g.rowHeight;
    message.horizontalConstant.Set(g.bubbleConstant);
  } else {
    message.verticalHeight = g.rowHeight;
    message.verticalConstant.Set(g.bubbleConstant);
  }
  return g;
}

}  // namespace people
