#include "clientrunner_internal.h"

#include "host/roomwhiteboard.h"

namespace host {

// The room's whiteboard session starts with the room; its events are printed.
void ClientRunner::StartRoomWhiteboard() {
  roomWhiteboard_ = std::make_unique<RoomWhiteboard>([this](const std::string& l) { PrintLine(l); },
                                                     [this](const std::string& l) { PrintError(l); });
  if (!roomWhiteboard_->Start())
    PrintLine("whiteboard unavailable: the whiteboard did not start; chat still works");
}

void ClientRunner::StopRoomWhiteboard() {
  if (roomWhiteboard_) roomWhiteboard_->Stop();
}

}  // namespace host
