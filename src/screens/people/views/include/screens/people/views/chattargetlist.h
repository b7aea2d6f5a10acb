#pragma once
// The participant list the chat opens on "@": the list in chat-target
// mode, whose pick becomes the chat's target. The list holds the chat only
// weakly: a chat screen gone before the pick takes nothing.
#include <memory>

#include "screens/people/chatviewmodel.h"
#include "screens/people/participantviewmodel.h"
#include "screens/people/views/participantviewcontroller.h"

namespace people::views {

// The chat's side of the participant list's pick.
class ChatPickTarget : public people::ParticipantChatTarget {
 public:
  explicit ChatPickTarget(std::weak_ptr<people::ChatViewModel> chat) : chat_(std::move(chat)) {}
  void setChatToUserID(uint64_t userId) override {
    if (auto chat = chat_.lock()) chat->setChatToUserID(userId);
  }
  void setInsertIndex(int64_t index) override {
    if (auto chat = chat_.lock()) chat->setInsertIndex(index);
  }

 private:
  std::weak_ptr<people::ChatViewModel> chat_;
};

// The meeting's participant list in chat-target mode over the chat's view
// model (the chat screen's makeParticipantList).
std::shared_ptr<ParticipantViewController> MakeChatTargetList(const std::shared_ptr<people::ChatViewModel>& chat);

}  // namespace people::views
