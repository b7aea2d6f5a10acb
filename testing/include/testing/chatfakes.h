#pragma once
// A fake room for the chat's view model and screen: a local user, known nick
// names, the room's and the user's chat switches, the lines sent, the
// analytics events, a fixed clock, the room's chat events as subjects, and
// emoticon codes turned into pictures without a bundle (any code the
// recogniser finds whose number is in `emoticonNumbers`).
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/reactive/subject.h"
#include "screens/people/chatviewmodel.h"
#include "screens/people/emoticon.h"

namespace testing_support {

struct SentChatLine {
  uint64_t from = 0, to = 0;
  uint32_t colour = 0;
  std::string text;
  bool operator==(const SentChatLine&) const = default;
};

class FakeChatRoom {
 public:
  uint64_t localId = 1;
  std::map<uint64_t, std::string> nickNames = {{1, "Guest"}, {7, "Bob"}, {9, "Ann"}};
  std::optional<people::ChatRoomSwitches> room = people::ChatRoomSwitches{true, true};
  std::optional<uint8_t> userChat = 1;
  std::vector<SentChatLine> sent;
  std::vector<std::string> events;
  std::pair<int, int> now{9, 5};
  std::vector<std::string> emoticonNumbers = {"1", "12"};
  std::map<std::string, std::string> strings = {
      {"ChatMe", "Me"},
      {"LocalUserSendMessageTitle", "%@ to %@ (private)"},
      {"RemoteUserSendMessageTitle", "%@ to %@ (private) %@"},
  };

  platform::reactive::Subject<bridge::insideOnChatMsgState> chatMsg;
  platform::reactive::Subject<bridge::RoomUserInfoObj> userUpdate;
  platform::reactive::Subject<bool> p2pChat;
  platform::reactive::Subject<bool> pubChat;
  platform::reactive::Subject<bridge::insideOnUserEnableChat> userEnableChat;

  // Text with the fake's pictures for its codes.
  people::AttributedText Pictures(std::string_view text) const {
    std::u16string units = people::Utf8ToUtf16(text);
    people::AttributedText out(units);
    const std::vector<people::TextRange> codes = people::FindEmoticonCodes(units);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      people::AttributedText code = out.substr(*it);
      std::string upper = code.utf8();
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const size_t open = upper.find('(');
      const std::string number = upper.substr(3, open - 3);
      bool known = false;
      for (const std::string& n : emoticonNumbers) known = known || n == number;
      if (!known) continue;
      people::TextAttachment a;
      a.isEmoticon = true;
      a.serverStr = upper;
      a.name = upper.substr(open + 1, upper.size() - open - 2);
      out.replace(*it, people::AttributedText::WithAttachment(a));
    }
    return out;
  }

  people::ChatSources Sources() {
    people::ChatSources s;
    s.localUserId = [this] { return localId; };
    s.localUserEnableChat = [this] { return userChat; };
    s.currentRoom = [this] { return room; };
    s.sendChat = [this](uint64_t from, uint64_t to, uint32_t colour, const std::string& text) {
      sent.push_back({from, to, colour, text});
    };
    s.postEvent = [this](const std::string& name) { events.push_back(name); };
    s.serverStr = [](const people::AttributedText& t) { return people::EmoticonPackage::ConvertAttributedStrToServerStr(t); };
    s.message.nickName = [this](uint64_t id) {
      auto it = nickNames.find(id);
      return it == nickNames.end() ? std::string() : it->second;
    };
    s.message.commonString = [this](const std::string& key) {
      auto it = strings.find(key);
      return it == strings.end() ? key : it->second;
    };
    s.message.clock = [this] { return now; };
    s.message.attributedStrWithStr = [this](std::string_view text) { return Pictures(text); };
    s.chatMessages = [this](std::function<void(const bridge::insideOnChatMsgState&)> f) {
      return chatMsg.Subscribe(std::move(f));
    };
    s.userUpdateInfo = [this](std::function<void(const bridge::RoomUserInfoObj&)> f) {
      return userUpdate.Subscribe(std::move(f));
    };
    s.roomEnableP2PChat = [this](std::function<void(const bool&)> f) { return p2pChat.Subscribe(std::move(f)); };
    s.roomEnablePubChat = [this](std::function<void(const bool&)> f) { return pubChat.Subscribe(std::move(f)); };
    s.userEnableChat = [this](std::function<void(const bridge::insideOnUserEnableChat&)> f) {
      return userEnableChat.Subscribe(std::move(f));
    };
    return s;
  }

  // A line from another user (public when to is 0).
  void Receive(uint64_t from, const std::string& text, uint64_t to = 0) {
    bridge::insideOnChatMsgState e;
    e.chatMsg.src_user_id = static_cast<int64_t>(from);
    e.chatMsg.dst_user_id = static_cast<int64_t>(to);
    e.chatMsg.msg = text;
    chatMsg.OnNext(e);
  }
};

}  // namespace testing_support
