#pragma once
// The command families the parser hands a decoded "cmd" element to. Each
// family answers true when the id is one of its commands (handled or dropped
// for a missing field) and false when the id is not its own.
#include <cstdint>

class TiXmlElement;
class IConfEventCallback;

namespace confparse {

struct ParseContext {
  uint16_t cmdId = 0;
  TiXmlElement* cmd = nullptr;   // the decoded "cmd" element
  const char* text = nullptr;    // the frame's XML text, zero-terminated
  uint32_t textLen = 0;
  IConfEventCallback* sink = nullptr;  // never null here
};

// Entrance and front-server replies (1100, 30001, 30003, 30005, 30009, 30011).
bool ParseFrontFamily(const ParseContext& ctx);
// Room login reply and user lists (6601, 6602, 6603, 6628).
bool ParseLoginFamily(const ParseContext& ctx);
// Chat message and window layout (6612, 6613).
bool ParseSharedRecordFamily(const ParseContext& ctx);
// Room notifications (6504, 6604 to 6611, 6614 to 6620, 6622 to 6626, 6629, 6633, 6650).
bool ParseRoomNotifyFamily(const ParseContext& ctx);
// User data (6700 and its inner messages).
bool ParseUserDataFamily(const ParseContext& ctx);
// Phone calls and the invitation code (6634, 6742, 6744, 6745, 6747).
bool ParsePhoneFamily(const ParseContext& ctx);

}  // namespace confparse
