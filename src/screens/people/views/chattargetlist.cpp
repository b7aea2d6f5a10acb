/*
 * Builds a participant list for choosing whom to chat with, by setting its entrance and giving its
 * view model the chat wrapped in a ChatPickTarget.
 */
#include "screens/people/views/chattargetlist.h"

namespace people::views {

std::shared_ptr<ParticipantViewController> MakeChatTargetList(const std::shared_ptr<people::ChatViewModel>& chat) {
  auto list = ParticipantViewController::Create();
  list->participantViewModel()->entrance = people::kEntranceChatTarget;
  list->participantViewModel()->chatViewModel = std::make_shared<ChatPickTarget>(chat);
  return list;
}

}  // namespace people::views
