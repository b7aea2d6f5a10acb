#include "clientrunner_internal.h"

#include "host/roomwhiteboard.h"

namespace host {

// The room's whiteboard session starts with the room; its events are printed.
void ClientRunner::StartRoomWhiteboard() {
  roomWhiteboard_ = std::make_unique<RoomWhiteboard>([this](const std::string& l) { PrintLine(l); },
                                                     [this](const std::string& l) { PrintError(l); });
  if (container_->GetWhiteBoard() != nullptr && container_->CreateWhiteBoard(roomWhiteboard_.get()) == nullptr)
    PrintLine("whiteboard unavailable: the whiteboard did not start; chat still works");
}

}  // namespace host
