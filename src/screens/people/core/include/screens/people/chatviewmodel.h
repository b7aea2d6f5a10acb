#pragma once
// The state behind the in-meeting chat screen: the meeting's messages
// (oldest first, for the whole stay in the room), the text being composed,
// the private-chat target picked with an "@" mention, the count of messages
// that arrived while the screen was not on screen (the room's badge), and
// whether the local user may chat at all.
//
// The mention is one unit of the composed text (see mention.h): the
// screen asks before every edit, cut, paste and emoticon key whether it may
// happen; an edit touching the mention takes it out whole and ends the
// private target; its range follows the edits before it and is never
// searched for, so a typed "@name" elsewhere stays ordinary text. The line
// sent carries the target's user id; the mention itself is never sent.
//
// Everything it needs of the meeting comes through ChatSources (the room's
// services in the app, fakes in tests). Main thread only.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/eventobjects.h"
#include "bridge/roomobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/subject.h"
#include "screens/people/attributedtext.h"
#include "screens/people/chatmessage.h"
#include "screens/people/mention.h"
#include "shell/viewmodel.h"

namespace people {

// The room's chat switches.
struct ChatRoomSwitches {
  bool pubChat = false;
  bool p2pChat = false;
};

// A subscription to one kind of room event: the callback runs for each
// event until the answered disposable ends.
template <typename T>
using ChatEventSource = std::function<platform::reactive::Disposable(std::function<void(const T&)>)>;

struct ChatSources {
  // The user manager's local user id.
  std::function<uint64_t()> localUserId;
  // The local user's chat switch as the core wrote it (0 off, any other
  // value on); none when there is no local record.
  std::function<std::optional<uint8_t>()> localUserEnableChat;
  // The current room's switches, read afresh; none when there is no room.
  std::function<std::optional<ChatRoomSwitches>()> currentRoom;
  // Sends a line through the room: source, destination (0 everybody), the
  // 24-bit colour and the wire text.
  std::function<void(uint64_t from, uint64_t to, uint32_t colour, const std::string& text)> sendChat;
  // Analytics events.
  std::function<void(const std::string& name)> postEvent;
  // The wire form of attributed text (emoticons as codes).
  std::function<std::string(const AttributedText& text)> serverStr;
  // Names, texts of keys, the clock and the codes' pictures of the messages.
  ChatMessageSources message;

  // The room's events.
  ChatEventSource<bridge::insideOnChatMsgState> chatMessages;
  ChatEventSource<bridge::RoomUserInfoObj> userUpdateInfo;
  ChatEventSource<bool> roomEnableP2PChat;
  ChatEventSource<bool> roomEnablePubChat;
  ChatEventSource<bridge::insideOnUserEnableChat> userEnableChat;
};

// The room's own: the user manager, the current room, the main-room state
// adaptor, the front configuration's analytics agent, the shared strings,
// the emoticon package and the room event hub.
ChatSources ServiceChatSources();

// The colour every line goes with: RGB (30, 30, 30).
inline constexpr uint32_t kChatLineColour = 0x1E1E1E;

// Analytics events and text keys.
inline constexpr char kChatLoadEvent[] = "chat_load";
inline constexpr char kChatBackEvent[] = "chat_back";
inline constexpr char kChatSendEvent[] = "chat_send";

// The messages as one value: each append gives a new list, and the lists
// given before keep their messages. They share one store that only grows,
// so an append costs the same however long the meeting's chat is.
class ChatMessageList {
 public:
  using Item = std::shared_ptr<ChatMessageViewModel>;
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = const Item*;
    using reference = const Item&;
    const_iterator(const std::vector<Item>* items, size_t index) : items_(items), index_(index) {}
    reference operator*() const { return (*items_)[index_]; }
    pointer operator->() const { return &(*items_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return index_ == o.index_; }

   private:
    const std::vector<Item>* items_;
    size_t index_;
  };

  ChatMessageList() = default;
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Item& operator[](size_t i) const { return (*items_)[i]; }
  const Item& back() const { return (*items_)[count_ - 1]; }
  const_iterator begin() const { return {items_.get(), 0}; }
  const_iterator end() const { return {items_.get(), count_}; }
  // This list with one more message at its end.
  ChatMessageList appended(Item message) const;

 private:
  std::shared_ptr<std::vector<Item>> items_;
  size_t count_ = 0;
};

class ChatViewModel : public shell::ViewModel {
 public:
  using Unit = platform::reactive::Unit;
  using MessageList = ChatMessageList;

  // A text the view model hands to the screen (a mention inserted or
  // removed), and where the caret goes in it.
  struct PublishedText {
    AttributedText text;
    size_t caret = 0;
  };

  explicit ChatViewModel(ChatSources sources = ServiceChatSources());
  ~ChatViewModel() override;

  // Creation: the start values, the local user, the permission, the
  // subscriptions to the room's events and the appearance signals.
  void initialize() override;

  // ---- state
  // The text now in the input box, as the screen last reported it.
  const AttributedText& content() const { return content_; }
  void setContent(AttributedText content);
  // The messages, oldest first: a new list for each message.
  platform::reactive::Property<MessageList> dataSource;
  platform::reactive::Property<bool> isCanChat{false};
  bool isAppearChatView() const { return isAppearChatView_; }
  // Messages received while the chat screen was not on screen.
  platform::reactive::Property<int64_t> unreadMessageCount{0};
  // The private target (0: everybody) and where its mention stands.
  uint64_t chatToUserID() const { return chatToUserID_; }
  void setChatToUserID(uint64_t userId) { chatToUserID_ = userId; }
  CharRange privateChatCharRange() const { return privateChatCharRange_; }
  // -1 idle; the position after a freshly typed "@"; 0 from the
  // participant list: a target was picked.
  platform::reactive::Property<int64_t> insertIndex{-1};
  void setInsertIndex(int64_t index) { insertIndex.Set(index); }
  int64_t oldInsertIndex() const { return oldInsertIndex_; }
  uint64_t localUserID() const { return localUserID_; }
  // Texts for the screen (each new value after the current one).
  platform::reactive::Subject<PublishedText> attributedText;
  // 0 or 1: whether the composed text may be sent; equal values not
  // repeated.
  platform::reactive::Observable<int> validSendSignal() const;

  // ---- operations
  // Recomputes isCanChat from the room's and the local user's switches.
  void determineUserCanChatOrNot();
  // Whether the screen may replace `range` of the input box by
  // `replacement`; a touched mention is taken out whole and published.
  bool changeTextInRange(CharRange range, const AttributedText& replacement);
  // Sends the composed text and appends it.
  void send();
  void addObject(std::shared_ptr<ChatMessageViewModel> message);

  // The send-validity rule over a text.
  int sendValidity(const AttributedText& content) const;

 private:
  void clearPrivateTarget();
  void onInsertIndex(int64_t index);
  void onChatMessage(const bridge::ChatMsgInfoObj& msg);

  ChatSources sources_;
  AttributedText content_;
  bool isAppearChatView_ = false;
  uint64_t chatToUserID_ = 0;
  CharRange privateChatCharRange_;
  int64_t oldInsertIndex_ = 0;
  uint64_t localUserID_ = 0;
  platform::reactive::Property<int> validity_{0};
  platform::reactive::CompositeDisposable subscriptions_;
};

}  // namespace people
