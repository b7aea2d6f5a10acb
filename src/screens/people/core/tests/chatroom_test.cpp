// The chat view model over the room's own services in a room of the
// loopback conference server, with a participant the server plays: the
// local user may chat with the switches the core writes (1, not 2); a line
// reaches the server with the colour 0x1E1E1E and emoticons as codes; a
// private line carries the target's id and not the mention; the
// participant's lines arrive with pictures for their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "screens/people/chatviewmodel.h"
#include "screens/people/emoticon.h"
#include "services/usersservice.h"
#include "testing/loopbackroom.h"

namespace {

constexpr uint32_t kChatRoomId = 1621;
constexpr uint32_t kChatGuestId = 7621;

class ChatRoomTest : public ::testing::Test {
 protected:
  bool Pump(const std::function<bool()>& until) { return loop_.Pump(until); }

  void SetUp() override {
    loop_.hub = bridge::MeetingInsideManager::instance();
    loop_.destroyNetworkUse = true;
    servers::conference::ScriptedUser guest;
    guest.userId = kChatGuestId;
    guest.name = "guest";
    guest.displayName = "Guest";
    ASSERT_NO_FATAL_FAILURE(loop_.Start(kChatRoomId, "Chat", guest));
  }

  void TearDown() override {
    vm_.reset();
    loop_.Stop();
  }

  // The chat command the server received holding all the parts, if any.
  bool ReceivedChat(const std::vector<std::string>& parts) {
    return Pump([&] {
      for (const std::string& cmd : loop_.Server().RoomCommands(kChatRoomId)) {
        bool all = true;
        for (const std::string& p : parts) all = all && cmd.find(p) != std::string::npos;
        if (all) return true;
      }
      return false;
    });
  }
  // Types as the screen does: asked first, then reported.
  void Type(const people::AttributedText& what) {
    people::AttributedText text = vm_->content();
    const people::CharRange at{static_cast<int64_t>(text.length()), 0};
    ASSERT_TRUE(vm_->changeTextInRange(at, what));
    text.append(what);
    vm_->setContent(text);
  }

  testing_support::LoopbackRoom loop_;
  std::shared_ptr<people::ChatViewModel> vm_;
};

TEST_F(ChatRoomTest, LinesGoToTheRoomWithTheirColourTargetAndCodes) {
  vm_ = shell::ViewModel::Create<people::ChatViewModel>(people::ServiceChatSources());
  EXPECT_TRUE(vm_->isCanChat.Get()) << "the core writes the user's switch as 1";
  const uint64_t local = vm_->localUserID();
  ASSERT_NE(local, 0u);

  Type(people::AttributedText::FromUtf8("hello "));
  Type(people::EmoticonPackage::AttributedStrWithStr("/:E12(SMILE)"));
  ASSERT_EQ(vm_->content().length(), 7u) << "the code is one picture";
  vm_->send();
  EXPECT_TRUE(ReceivedChat({"<SrcUserID val=\"" + std::to_string(local) + "\" />", "<DstUserID val=\"0\" />",
                            "<Color val=\"1973790\" />", "<Text val=\"hello /:E12(SMILE)\" />"}))
      << ::testing::PrintToString(loop_.Server().RoomCommands(kChatRoomId));

  Type(people::AttributedText(u"@"));
  ASSERT_NE(vm_->insertIndex.Get(), -1);
  vm_->setInsertIndex(-1);
  vm_->setChatToUserID(kChatGuestId);
  vm_->setInsertIndex(0);
  EXPECT_EQ(vm_->content().utf8(), "@Guest");
  Type(people::AttributedText::FromUtf8(" just you"));
  vm_->send();
  EXPECT_TRUE(ReceivedChat({"<DstUserID val=\"" + std::to_string(kChatGuestId) + "\" />", "<Color val=\"1973790\" />",
                            "<Text val=\" just you\" />"}))
      << ::testing::PrintToString(loop_.Server().RoomCommands(kChatRoomId));
  const std::vector<std::string> texts = loop_.Server().ChatTexts(kChatRoomId);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("@Guest") != std::string::npos; }), 0)
      << "the mention is never sent";
  ASSERT_EQ(vm_->dataSource.Get().size(), 2u);
  EXPECT_EQ(vm_->dataSource.Get()[1]->toUserId, kChatGuestId);
}

TEST_F(ChatRoomTest, TheParticipantsLinesArriveWithPicturesAndCountWhileAway) {
  vm_ = shell::ViewModel::Create<people::ChatViewModel>(people::ServiceChatSources());
  ASSERT_TRUE(loop_.Server().ScriptedChat(kChatRoomId, kChatGuestId, "hi /:e12(smile)"));
  ASSERT_TRUE(loop_.Server().ScriptedChat(kChatRoomId, kChatGuestId, "just you", static_cast<uint32_t>(vm_->localUserID())));
  ASSERT_TRUE(Pump([&] { return vm_->dataSource.Get().size() == 2; }));
  const auto list = vm_->dataSource.Get();
  EXPECT_EQ(list[0]->fromUserId, kChatGuestId);
  EXPECT_EQ(list[0]->type, 1);
  EXPECT_EQ(list[0]->content.length(), 4u);
  ASSERT_NE(list[0]->content.attachmentAt(3), nullptr);
  EXPECT_EQ(list[0]->content.attachmentAt(3)->serverStr.value_or(""), "/:E12(SMILE)");
  EXPECT_EQ(list[0]->title.Get().utf8().substr(0, 6), "Guest ");
  EXPECT_EQ(list[1]->toUserId, vm_->localUserID());
  EXPECT_EQ(vm_->unreadMessageCount.Get(), 2);
}

}  // namespace
