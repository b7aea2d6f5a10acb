/*
 * Supplies the room-notify command family as a stub that leaves commands unhandled.
 */
#include "conference/confparse.h"

namespace confparse {

bool ParseRoomNotifyFamily(const ParseContext&) { return false; }

}  // namespace confparse
