/*
 * Keeps the state of the chat screen: the draft, the private receiver with the "@name" mention
 * that stands for it, the message list, the unread count and whether chat is allowed. The screen
 * asks changeTextInRange before an edit and hands over the resulting text through setContent;
 * texts the view model composes itself go out through attributedText. Typing "@" puts a position
 * in insertIndex, and a 0 written there after chatToUserID_ is set completes the pick. Call
 * initialize before use, since it resets the state and connects the events.
 */
#include "screens/people/chatviewmodel.h"

#include <algorithm>
#include <utility>

#include "shell/stringhelpers.h"

namespace people {

ChatViewModel::ChatViewModel(ChatSources sources) : sources_(std::move(sources)) {}

ChatViewModel::~ChatViewModel() {
  // Events are cut off first, then the observers of attributedText are told that nothing more will
  // come.
  subscriptions_.Dispose();
  attributedText.OnCompleted();
}

// The object must already be owned by a shared_ptr, or shared_from_this fails. The local user's id
// is read before the subscriptions are made, because their handlers compare against it.
void ChatViewModel::initialize() {
  // insertIndex has three meanings: -1 for no pick under way, a positive value for the place just
  // after a typed "@", and 0 for a receiver having been picked.
  insertIndex.Set(-1);
  oldInsertIndex_ = 0;
  chatToUserID_ = 0;
  unreadMessageCount.Set(0);
  isAppearChatView_ = false;
  privateChatCharRange_ = {};
  content_ = AttributedText();
  localUserID_ = sources_.localUserId ? sources_.localUserId() : 0;
  dataSource.Set({});
  determineUserCanChatOrNot();

  // The events hold the view model weakly: they may outlive it in the hub.
  std::weak_ptr<ChatViewModel> weak = std::static_pointer_cast<ChatViewModel>(shared_from_this());
  if (sources_.chatMessages)
    subscriptions_ += sources_.chatMessages([weak](const bridge::insideOnChatMsgState& e) {
      if (auto self = weak.lock()) self->onChatMessage(e.chatMsg);
    });
  if (sources_.userUpdateInfo)
    subscriptions_ += sources_.userUpdateInfo([weak](const bridge::RoomUserInfoObj& user) {
      auto self = weak.lock();
      // The local user's own rows are left out: updateTitleString writes the received form, which
      // would turn a sent row's title into the wrong kind.
      if (!self || user.dwUserID == self->localUserID_) return;
      for (const auto& m : self->dataSource.Get())
        if (m->fromUserId == user.dwUserID) m->updateTitleString(user.strNickName);
    });
  // The event's value is ignored; it merely prompts a fresh reading of the room and user switches
  // together.
  auto recheck = [weak](const bool&) {
    if (auto self = weak.lock()) self->determineUserCanChatOrNot();
  };
  if (sources_.roomEnableP2PChat) subscriptions_ += sources_.roomEnableP2PChat(recheck);
  if (sources_.roomEnablePubChat) subscriptions_ += sources_.roomEnablePubChat(recheck);
  if (sources_.userEnableChat)
    subscriptions_ += sources_.userEnableChat([weak](const bridge::insideOnUserEnableChat& e) {
      auto self = weak.lock();
      if (self && static_cast<uint64_t>(e.dwUserID) == self->localUserID_) self->determineUserCanChatOrNot();
    });

  validity_.Set(sendValidity(content_));

  subscriptions_ += willAppearSignal()->Subscribe([weak](const Unit&) {
    auto self = weak.lock();
    if (!self) return;
    self->isAppearChatView_ = true;
    self->unreadMessageCount.Set(0);
    if (self->sources_.postEvent) self->sources_.postEvent(kChatLoadEvent);
  });
  subscriptions_ += willDisappearSignal()->Subscribe([weak](const Unit&) {
    auto self = weak.lock();
    if (!self) return;
    self->isAppearChatView_ = false;
    if (self->sources_.postEvent) self->sources_.postEvent(kChatBackEvent);
  });
  // onInsertIndex sets insertIndex itself and so can re-enter this handler; the values it writes
  // are never 0, and it returns at once for those.
  subscriptions_ += insertIndex.Signal().Subscribe([weak](const int64_t& index) {
    if (auto self = weak.lock()) self->onInsertIndex(index);
  });
}

void ChatViewModel::setContent(AttributedText content) {
  content_ = std::move(content);
  // A mention that no longer lies in the text (the screen replaced the text
  // some other way) cannot be told apart any more: the target ends.
  if (privateChatCharRange_.length > 0 &&
      privateChatCharRange_.end() > static_cast<int64_t>(content_.length()))
    clearPrivateTarget();
  validity_.Set(sendValidity(content_));
}

// validity_ is set again on many paths, often to the same value; observers hear of real changes
// only.
platform::reactive::Observable<int> ChatViewModel::validSendSignal() const {
  return validity_.Signal().DistinctUntilChanged();
}

// Leaves content_ alone, so a mention still in the draft becomes ordinary text that is sent along
// with the rest.
void ChatViewModel::clearPrivateTarget() {
  chatToUserID_ = 0;
  privateChatCharRange_ = {};
  oldInsertIndex_ = 0;
  if (insertIndex.Get() != -1) insertIndex.Set(-1);
}

// An unknown room or user counts as switched off. Private chat depends on public chat too: with
// pubChat off and p2pChat on, chatting is still refused. Losing p2pChat alone ends the private
// target but keeps the draft.
void ChatViewModel::determineUserCanChatOrNot() {
  const std::optional<ChatRoomSwitches> room = sources_.currentRoom ? sources_.currentRoom() : std::nullopt;
  const std::optional<uint8_t> user = sources_.localUserEnableChat ? sources_.localUserEnableChat() : std::nullopt;
  const bool pub = room && room->pubChat;
  const bool p2p = room && room->p2pChat;
  // The core writes the user's switch as 0 or 1: any value but 0 is on.
  const bool userOn = user && *user != 0;
  if (!pub || !userOn) {
    clearPrivateTarget();
    content_ = AttributedText();
    validity_.Set(sendValidity(content_));
    isCanChat.Set(false);
    return;
  }
  if (!p2p) clearPrivateTarget();
  validity_.Set(sendValidity(content_));
  isCanChat.Set(true);
}

// True lets the screen carry out the edit itself, after which setContent brings the new text;
// content_ is not changed here in that case. False means the edit was refused, or was already done
// here and published.
bool ChatViewModel::changeTextInRange(CharRange range, const AttributedText& replacement) {
  if (!isCanChat.Get()) return false;
  const CharRange mention = chatToUserID_ != 0 ? privateChatCharRange_ : CharRange{};
  const int64_t length = static_cast<int64_t>(content_.length());
  const MentionEdit edit =
      EditAroundMention(mention, range, static_cast<int64_t>(replacement.length()), length);
  switch (edit.kind) {
    case MentionEditKind::Refuse:
      return false;
    case MentionEditKind::RemoveMention: {
      AttributedText copy = content_;
      copy.replace(TextRange{static_cast<size_t>(edit.removed.location), static_cast<size_t>(edit.removed.length)},
                   replacement);
      // The target goes before validity is computed, since sendValidity reads it. Publishing comes
      // last, so an observer that calls back finds the state settled.
      clearPrivateTarget();
      content_ = copy;
      validity_.Set(sendValidity(content_));
      attributedText.OnNext(PublishedText{std::move(copy), static_cast<size_t>(edit.caret)});
      return false;
    }
    case MentionEditKind::Apply:
      break;
  }
  privateChatCharRange_ = edit.mention;
  if (chatToUserID_ == 0) privateChatCharRange_ = {};
  if (mention.length == 0 && replacement.string() == u"@") {
    const std::optional<ChatRoomSwitches> room = sources_.currentRoom ? sources_.currentRoom() : std::nullopt;
    if (room && room->p2pChat) {
      // The "@" is not in content_ yet, so the place after it is computed: typed at the end of
      // "hi", location 2 gives 3. The result is at least 1 and can't be mistaken for the 0 that
      // marks a pick.
      const int64_t at = std::clamp<int64_t>(range.location, 0, length) + 1;
      oldInsertIndex_ = at;
      insertIndex.Set(at);
    }
  }
  return true;
}

void ChatViewModel::onInsertIndex(int64_t index) {
  if (index != 0) return;
  const std::optional<ChatRoomSwitches> room = sources_.currentRoom ? sources_.currentRoom() : std::nullopt;
  // A pick without a typed "@" before it, or one that comes when private
  // chat is no longer possible, is dropped.
  if (oldInsertIndex_ <= 0 || chatToUserID_ == 0 || !isCanChat.Get() || !room || !room->p2pChat) {
    clearPrivateTarget();
    return;
  }
  insertIndex.Set(oldInsertIndex_);
  const std::string name = sources_.message.nickName ? sources_.message.nickName(chatToUserID_) : std::string();
  AttributedText copy = content_;
  // The text may have become shorter since the "@" was typed.
  int64_t at = std::clamp<int64_t>(oldInsertIndex_, 0, static_cast<int64_t>(copy.length()));
  if (privateChatCharRange_.length > 0 && privateChatCharRange_.end() <= static_cast<int64_t>(copy.length())) {
    // A mention already there gives way to the new one.
    copy.erase(TextRange{static_cast<size_t>(privateChatCharRange_.location),
                         static_cast<size_t>(privateChatCharRange_.length)});
    // Moves the insertion point to match the erased text. With an old mention at 2 of length 4, a
    // point at 9 becomes 5, and one at 4, inside the mention, becomes 2.
    if (at >= privateChatCharRange_.end())
      at -= privateChatCharRange_.length;
    else if (at > privateChatCharRange_.location)
      at = privateChatCharRange_.location;
  }
  const std::u16string name16 = Utf8ToUtf16(name);
  CharRange mention;
  // With "hi @" and at 4, picking "Ann" gives "hi @Ann", mention {3, 4} and the caret at 7.
  if (at >= 1 && copy.string()[static_cast<size_t>(at - 1)] == u'@') {
    // Right after the typed "@": the mention starts at it.
    copy.replace(TextRange{static_cast<size_t>(at), 0}, AttributedText(name16));
    mention = {at - 1, 1 + static_cast<int64_t>(name16.size())};
  } else {
    // The "@" is gone: the mention brings its own.
    copy.replace(TextRange{static_cast<size_t>(at), 0}, AttributedText(u"@" + name16));
    mention = {at, 1 + static_cast<int64_t>(name16.size())};
  }
  copy.setFont(TextRange{0, copy.length()}, TextFont{15, false});
  privateChatCharRange_ = mention;
  content_ = copy;
  validity_.Set(sendValidity(content_));
  attributedText.OnNext(PublishedText{std::move(copy), static_cast<size_t>(mention.end())});
}

// Gives 1 when something besides the mention is left to send. "@Ann" with a mention of length 4
// gives 0; "@Ann hi" leaves " hi" and gives 1.
int ChatViewModel::sendValidity(const AttributedText& c) const {
  const CharRange r = chatToUserID_ != 0 ? privateChatCharRange_ : CharRange{};
  const int64_t length = static_cast<int64_t>(c.length());
  const bool ok = r.length >= 1 ? length > r.length : true;
  AttributedText t = c;
  if (r.length >= 1 && r.location >= 0 && r.end() <= length && !t.empty())
    t.erase(TextRange{static_cast<size_t>(r.location), static_cast<size_t>(r.length)});
  return ok && !t.empty() && !shell::IsEmptyString(t.utf8()) ? 1 : 0;
}

void ChatViewModel::send() {
  // Only what the screen could send: chat allowed and a text worth sending.
  if (!isCanChat.Get() || sendValidity(content_) == 0) return;
  // The mention is cut out because the receiver travels separately as an id.
  AttributedText t = content_;
  const CharRange r = privateChatCharRange_;
  if (chatToUserID_ != 0 && r.length != 0 && r.end() <= static_cast<int64_t>(t.length()))
    t.erase(TextRange{static_cast<size_t>(r.location), static_cast<size_t>(r.length)});
  const std::string s = sources_.serverStr ? sources_.serverStr(t) : t.utf8();
  content_ = AttributedText();
  // The receiver is saved before the reset. A private target lasts for one message; the next is
  // public unless someone is picked again.
  const uint64_t to = chatToUserID_;
  if (to != 0) {
    privateChatCharRange_ = {};
    chatToUserID_ = 0;
  }
  validity_.Set(sendValidity(content_));
  if (sources_.sendChat) sources_.sendChat(localUserID_, to, kChatLineColour, s);
  // The row is built from the same server string that was sent, so its codes turn into pictures
  // just as in a received message.
  addObject(ChatMessageViewModel::Sent(localUserID_, to, s, sources_.message));
  if (sources_.postEvent) sources_.postEvent(kChatSendEvent);
}

// Appending to the newest list shares its store and avoids a copy. If lists of 2 and 3 share a
// store of 3, appending to the shorter one copies its 2 messages to a new store, so the longer
// list is untouched. push_back may move the shared vector, so references into it do not survive an
// append.
ChatMessageList ChatMessageList::appended(Item message) const {
  ChatMessageList out;
  if (items_ && items_->size() == count_) {
    // The newest list: the store grows under it; older lists still see
    // only their own messages.
    out.items_ = items_;
  } else {
    out.items_ = std::make_shared<std::vector<Item>>();
    if (items_) out.items_->assign(items_->begin(), items_->begin() + static_cast<std::ptrdiff_t>(count_));
  }
  out.items_->push_back(std::move(message));
  out.count_ = count_ + 1;
  return out;
}

void ChatViewModel::addObject(std::shared_ptr<ChatMessageViewModel> message) {
  if (!message) return;
  dataSource.Set(dataSource.Get().appended(std::move(message)));
}

void ChatViewModel::onChatMessage(const bridge::ChatMsgInfoObj& msg) {
  // Messages count as unread only while the screen is hidden; its next appearance sets the count
  // back to 0.
  if (!isAppearChatView_) unreadMessageCount.Set(unreadMessageCount.Get() + 1);
  addObject(ChatMessageViewModel::Received(msg, sources_.message));
}

}  // namespace people
