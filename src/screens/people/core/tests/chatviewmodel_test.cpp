// The chat view model over a fake room: the chat switches, the mention as
// one unit through typing, backspace, cuts, pastes and emoticon keys (UTF-16
// with surrogate pairs and emoticons), the target carried by the line and
// never the mention, send validity, the unread count and re-titling.
#include "screens/people/chatviewmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/chatfakes.h"

namespace {

using people::AttributedText;
using people::CharRange;
using people::ChatViewModel;
using testing_support::FakeChatRoom;
using testing_support::SentChatLine;

std::u16string ChatU16(std::string_view s) { return people::Utf8ToUtf16(s); }

// The input box as the chat screen drives it: every edit asked first, the
// published texts shown with their caret.
class ChatBox {
 public:
  explicit ChatBox(const std::shared_ptr<ChatViewModel>& vm) : vm_(vm) {
    sub_ = vm->attributedText.Subscribe([this](const ChatViewModel::PublishedText& p) {
      text = p.text;
      caret = p.caret;
      selection = 0;
      vm_->setContent(text);
    });
  }
  // Replaces the selection by the text (typing, paste, an emoticon key).
  bool Type(const AttributedText& what) {
    const CharRange range{static_cast<int64_t>(caret), static_cast<int64_t>(selection)};
    if (!vm_->changeTextInRange(range, what)) return false;
    text.replace({caret, selection}, what);
    caret += what.length();
    selection = 0;
    vm_->setContent(text);
    return true;
  }
  bool Type(std::string_view s) { return Type(AttributedText(ChatU16(s))); }
  // Backspace: the selection, else the unit (or surrogate pair) before the caret.
  bool Backspace() {
    size_t from = caret, len = selection;
    if (len == 0) {
      if (caret == 0) return false;
      from = caret - 1;
      len = 1;
      if (from > 0 && (text.string()[from] & 0xFC00) == 0xDC00) {
        --from;
        len = 2;
      }
    }
    if (!vm_->changeTextInRange({static_cast<int64_t>(from), static_cast<int64_t>(len)}, AttributedText())) return false;
    text.erase({from, len});
    caret = from;
    selection = 0;
    vm_->setContent(text);
    return true;
  }
  void Select(size_t from, size_t length) {
    caret = from;
    selection = length;
  }
  void End() {
    caret = text.length();
    selection = 0;
  }

  AttributedText text;
  size_t caret = 0;
  size_t selection = 0;

 private:
  std::shared_ptr<ChatViewModel> vm_;
  platform::reactive::Disposable sub_;
};

AttributedText ChatEmoticon(const std::string& code) {
  people::TextAttachment a;
  a.isEmoticon = true;
  a.serverStr = code;
  return AttributedText::WithAttachment(a);
}

class ChatViewModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<ChatViewModel> Make() {
    vm = shell::ViewModel::Create<ChatViewModel>(room.Sources());
    box = std::make_unique<ChatBox>(vm);
    validity.clear();
    validSub = vm->validSendSignal().Subscribe([this](const int& v) { validity.push_back(v); });
    return vm;
  }
  // "@" typed, then the participant list picks the user.
  void Pick(uint64_t userId) {
    ASSERT_TRUE(box->Type("@"));
    ASSERT_NE(vm->insertIndex.Get(), -1) << "the participant list opens";
    vm->setInsertIndex(-1);  // the screen, as it opens the list
    vm->setChatToUserID(userId);
    vm->setInsertIndex(0);
  }

  FakeChatRoom room;
  std::shared_ptr<ChatViewModel> vm;
  std::unique_ptr<ChatBox> box;
  std::vector<int> validity;
  platform::reactive::Disposable validSub;
};

TEST_F(ChatViewModelTest, ChatSwitchesDecideWhetherTheUserMayChat) {
  struct Case {
    std::string what;
    std::optional<people::ChatRoomSwitches> room;
    std::optional<uint8_t> user;
    bool canChat;
  };
  const std::vector<Case> cases = {
      {"all on, the user's switch as the core writes it (1)", people::ChatRoomSwitches{true, true}, 1, true},
      {"all on, the user's switch 2", people::ChatRoomSwitches{true, true}, 2, true},
      {"private chat off", people::ChatRoomSwitches{true, false}, 1, true},
      {"public chat off", people::ChatRoomSwitches{false, true}, 1, false},
      {"the user's chat off", people::ChatRoomSwitches{true, true}, 0, false},
      {"no local record", people::ChatRoomSwitches{true, true}, std::nullopt, false},
      {"no room", std::nullopt, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    room.room = c.room;
    room.userChat = c.user;
    Make();
    EXPECT_EQ(vm->isCanChat.Get(), c.canChat);
    EXPECT_EQ(box->Type("x"), c.canChat) << "an edit is refused while chat is not allowed";
  }
}

TEST_F(ChatViewModelTest, APickInsertsTheMentionAndTheLineCarriesTheTargetNotTheMention) {
  Make();
  ASSERT_TRUE(box->Type("hi "));
  Pick(7);
  EXPECT_EQ(box->text.string(), ChatU16("hi @Bob"));
  EXPECT_EQ(box->caret, 7u) << "the caret right after the name";
  EXPECT_EQ(vm->privateChatCharRange(), (CharRange{3, 4}));
  EXPECT_EQ(vm->chatToUserID(), 7u);
  ASSERT_TRUE(box->Type(" yes"));
  vm->send();
  ASSERT_EQ(room.sent.size(), 1u);
  EXPECT_EQ(room.sent[0], (SentChatLine{1, 7, 0x1E1E1E, "hi  yes"}));
  EXPECT_EQ(vm->chatToUserID(), 0u) << "a private line ends the private mode";
  EXPECT_TRUE(vm->content().empty());
  ASSERT_EQ(vm->dataSource.Get().size(), 1u);
  EXPECT_EQ(vm->dataSource.Get()[0]->toUserId, 7u);
  EXPECT_EQ(vm->dataSource.Get()[0]->type, 0);
  EXPECT_EQ(room.events.back(), "chat_send");

  box->text = AttributedText();
  box->caret = 0;
  vm->setContent(box->text);
  ASSERT_TRUE(box->Type("next"));
  vm->send();
  ASSERT_EQ(room.sent.size(), 2u);
  EXPECT_EQ(room.sent[1].to, 0u) << "the next line goes to everybody";
}

TEST_F(ChatViewModelTest, TheMentionFollowsEditsBeforeItAndATypedNameElsewhereStaysText) {
  Make();
  // A typed "@Bob" first: the list opens and closes without a pick.
  ASSERT_TRUE(box->Type("@"));
  vm->setInsertIndex(-1);
  ASSERT_TRUE(box->Type("Bob said "));
  EXPECT_EQ(vm->chatToUserID(), 0u);
  Pick(7);
  EXPECT_EQ(box->text.string(), ChatU16("@Bob said @Bob"));
  EXPECT_EQ(vm->privateChatCharRange(), (CharRange{10, 4})) << "where the pick put it, not the first match";
  // Edits before the mention move it.
  box->Select(0, 0);
  ASSERT_TRUE(box->Type(ChatEmoticon("/:E1(SMILE)")));
  box->Select(1, 1);
  ASSERT_TRUE(box->Backspace());  // the typed "@" goes
  EXPECT_EQ(box->text.string(), u"\uFFFCBob said @Bob");
  EXPECT_EQ(vm->privateChatCharRange(), (CharRange{10, 4}));
  box->End();
  ASSERT_TRUE(box->Type(" ok"));
  vm->send();
  ASSERT_EQ(room.sent.size(), 1u);
  EXPECT_EQ(room.sent[0].to, 7u);
  EXPECT_EQ(room.sent[0].text, "/:E1(SMILE)Bob said  ok");
}

TEST_F(ChatViewModelTest, EveryEditTouchingTheMentionTakesItOutWholeAndEndsThePrivateMode) {
  struct Case {
    std::string what;
    size_t from, length;      // the selection in "ab @Bob cd"
    std::string replacement;  // "" a deletion; "*" an emoticon
    std::u16string text;      // the text afterwards
    size_t caret;
  };
  const std::vector<Case> cases = {
      {"backspace on its last character", 6, 1, "", u"ab  cd", 3},
      {"a cut over its middle", 4, 2, "", u"ab  cd", 3},
      {"a cut from before it into it", 1, 4, "", u"a cd", 1},
      {"a paste over its start", 3, 1, "xy", u"ab xy cd", 5},
      {"an emoticon key over all of it and more", 2, 6, "*", u"ab\uFFFCcd", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    ASSERT_TRUE(box->Type("ab "));
    Pick(7);
    ASSERT_TRUE(box->Type(" cd"));
    ASSERT_EQ(box->text.string(), ChatU16("ab @Bob cd"));
    box->Select(c.from, c.length);
    if (c.replacement.empty())
      EXPECT_FALSE(box->Backspace()) << "the view model publishes the text instead";
    else
      EXPECT_FALSE(box->Type(c.replacement == "*" ? ChatEmoticon("/:E12(SMILE)") : AttributedText(ChatU16(c.replacement))));
    EXPECT_EQ(box->text.string(), c.text);
    EXPECT_EQ(box->caret, c.caret);
    EXPECT_EQ(vm->chatToUserID(), 0u);
    EXPECT_EQ(vm->privateChatCharRange(), (CharRange{}));
    vm->send();
    ASSERT_FALSE(room.sent.empty());
    EXPECT_EQ(room.sent.back().to, 0u);
  }
}

TEST_F(ChatViewModelTest, TypingInsideTheMentionIsRefusedAndRightBeforeItMovesIt) {
  Make();
  Pick(7);
  box->Select(2, 0);
  EXPECT_FALSE(box->Type("x"));
  EXPECT_EQ(box->text.string(), ChatU16("@Bob"));
  box->Select(0, 0);
  EXPECT_TRUE(box->Type("so "));
  EXPECT_EQ(vm->privateChatCharRange(), (CharRange{3, 4}));
  EXPECT_EQ(vm->chatToUserID(), 7u);
}

TEST_F(ChatViewModelTest, NamesWithSurrogatePairsAndEmoticonsCountInUtf16Units) {
  room.nickNames[9] = "A😀n";
  Make();
  ASSERT_TRUE(box->Type("😀"));
  ASSERT_TRUE(box->Type(ChatEmoticon("/:E1(SMILE)")));
  Pick(9);
  EXPECT_EQ(vm->privateChatCharRange(), (CharRange{3, 5})) << "😀 is two units, the emoticon one";
  EXPECT_EQ(box->caret, 8u);
  box->End();
  ASSERT_TRUE(box->Type("!"));
  // The first backspace takes the "!", the second the mention whole.
  ASSERT_TRUE(box->Backspace());
  EXPECT_FALSE(box->Backspace());
  EXPECT_EQ(box->text.string(), u"\U0001F600\uFFFC");
  EXPECT_EQ(box->caret, 3u);
  EXPECT_EQ(vm->chatToUserID(), 0u);
}

TEST_F(ChatViewModelTest, AtOpensTheListOnlyWhenPrivateChatIsOnAndNoMentionExists) {
  room.room = people::ChatRoomSwitches{true, false};
  Make();
  ASSERT_TRUE(box->Type("@"));
  EXPECT_EQ(vm->insertIndex.Get(), -1) << "private chat off: plain text";
  room.room = people::ChatRoomSwitches{true, true};
  Make();
  Pick(7);
  vm->setInsertIndex(-1);
  box->End();
  ASSERT_TRUE(box->Type("@"));
  EXPECT_EQ(vm->insertIndex.Get(), -1) << "a mention exists already";
}

TEST_F(ChatViewModelTest, SendValidity) {
  struct Case {
    std::string what;
    std::vector<std::string> steps;  // "@" + digit: a pick of that user
    int valid;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"blanks and line breaks", {" \n\t "}, 0},
      {"a word", {"hi"}, 1},
      {"only a mention", {"@7"}, 0},
      {"a mention and a blank", {"@7", " "}, 0},
      {"a mention and a word", {"@7", " hi"}, 1},
      {"one emoticon", {"*"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    for (const std::string& s : c.steps) {
      if (s == "@7")
        Pick(7);
      else if (s == "*")
        ASSERT_TRUE(box->Type(ChatEmoticon("/:E1(SMILE)")));
      else
        ASSERT_TRUE(box->Type(s));
    }
    ASSERT_FALSE(validity.empty());
    EXPECT_EQ(validity.back(), c.valid);
    for (size_t i = 1; i < validity.size(); ++i) EXPECT_NE(validity[i], validity[i - 1]) << "no repeats";
    const size_t before = room.sent.size();
    vm->send();
    EXPECT_EQ(room.sent.size(), before + (c.valid ? 1u : 0u));
  }
}

TEST_F(ChatViewModelTest, PrivateChatTurnedOffKeepsTheTextAndSendsItToEverybody) {
  Make();
  Pick(7);
  ASSERT_TRUE(box->Type(" hi"));
  room.room = people::ChatRoomSwitches{true, false};
  room.p2pChat.OnNext(false);
  EXPECT_TRUE(vm->isCanChat.Get());
  EXPECT_EQ(vm->chatToUserID(), 0u);
  EXPECT_EQ(vm->content().string(), ChatU16("@Bob hi"));
  vm->send();
  ASSERT_EQ(room.sent.size(), 1u);
  EXPECT_EQ(room.sent[0], (SentChatLine{1, 0, 0x1E1E1E, "@Bob hi"}));
}

TEST_F(ChatViewModelTest, PublicOrOwnChatTurnedOffClearsTheTextAndForbidsChat) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "the room's public chat" : "the local user's chat");
    room.room = people::ChatRoomSwitches{true, true};
    room.userChat = 1;
    Make();
    Pick(7);
    if (which == 0) {
      room.room = people::ChatRoomSwitches{false, true};
      room.pubChat.OnNext(false);
    } else {
      room.userChat = 0;
      room.userEnableChat.OnNext({9, false});
      EXPECT_TRUE(vm->isCanChat.Get()) << "another user's switch changes nothing";
      room.userEnableChat.OnNext({1, false});
    }
    EXPECT_FALSE(vm->isCanChat.Get());
    EXPECT_TRUE(vm->content().empty());
    EXPECT_EQ(vm->chatToUserID(), 0u);
    vm->send();
    EXPECT_TRUE(room.sent.empty());
  }
}

TEST_F(ChatViewModelTest, APickAfterChatWasForbiddenIsDropped) {
  Make();
  ASSERT_TRUE(box->Type("@"));
  room.room = people::ChatRoomSwitches{true, false};
  room.p2pChat.OnNext(false);
  vm->setChatToUserID(7);
  vm->setInsertIndex(0);
  EXPECT_EQ(vm->chatToUserID(), 0u);
  EXPECT_EQ(vm->content().string(), u"@");
}

TEST_F(ChatViewModelTest, UnreadCountsWhileTheScreenIsAway) {
  Make();
  for (int i = 0; i < 10; ++i) room.Receive(7, "line " + std::to_string(i));
  EXPECT_EQ(vm->unreadMessageCount.Get(), 10);
  EXPECT_EQ(vm->dataSource.Get().size(), 10u);
  vm->willAppearSignal()->OnNext({});
  EXPECT_EQ(vm->unreadMessageCount.Get(), 0);
  room.Receive(7, "seen", 1);
  EXPECT_EQ(vm->unreadMessageCount.Get(), 0) << "private lines count the same; none while shown";
  vm->willDisappearSignal()->OnNext({});
  room.Receive(9, "again");
  EXPECT_EQ(vm->unreadMessageCount.Get(), 1);
  EXPECT_EQ(room.events, (std::vector<std::string>{"chat_load", "chat_back"}));
}

TEST_F(ChatViewModelTest, ANickNameChangeRetitlesThatSendersMessagesOnly) {
  Make();
  room.Receive(7, "one");
  room.Receive(9, "two");
  box->Type("mine");
  vm->send();
  bridge::RoomUserInfoObj bob;
  bob.dwUserID = 7;
  bob.strNickName = "Robert";
  room.userUpdate.OnNext(bob);
  bridge::RoomUserInfoObj me;
  me.dwUserID = 1;
  me.strNickName = "Renamed";
  room.userUpdate.OnNext(me);
  const auto list = vm->dataSource.Get();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->title.Get().utf8(), "Robert 09:05");
  EXPECT_EQ(list[1]->title.Get().utf8(), "Ann 09:05");
  EXPECT_EQ(list[2]->title.Get().utf8(), "09:05 Me");
}

TEST_F(ChatViewModelTest, EachAppendGivesObserversANewList) {
  Make();
  std::vector<ChatViewModel::MessageList> seen;
  auto sub = vm->dataSource.Signal().Subscribe([&](const ChatViewModel::MessageList& l) { seen.push_back(l); });
  room.Receive(7, "a");
  room.Receive(7, "b");
  room.Receive(7, "c");
  ASSERT_EQ(seen.size(), 4u);
  // Each list keeps the messages it had: later appends do not show in it.
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].size(), i);
    std::string texts;
    for (const auto& m : seen[i]) texts += m->content.utf8();
    EXPECT_EQ(texts, std::string("abc").substr(0, i));
  }
  // Appending to an older list leaves the newer ones alone.
  const ChatViewModel::MessageList branch = seen[1].appended(seen[3][2]);
  EXPECT_EQ(branch.size(), 2u);
  EXPECT_EQ(branch[1]->content.utf8(), "c");
  EXPECT_EQ(seen[3][1]->content.utf8(), "b");
  EXPECT_EQ(vm->dataSource.Get().size(), 3u);
}

}  // namespace
