// Chat messages and window layouts received from the room server.
#include <tinyxml.h>

#include <vector>

#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "conference/confrecords.h"

namespace {

constexpr uint16_t kChatMsg = 6612;
constexpr uint16_t kWndState = 6613;

}  // namespace

namespace confparse {

// The result tells whether the command id belongs here, not whether the sink was called: a chat
// message or layout that cannot be read still returns true.
bool ParseSharedRecordFamily(const ParseContext& ctx) {
  switch (ctx.cmdId) {
    case kChatMsg: {
      ChatMsgInfo msg;
      if (confrecords::ReadChatMsg(ctx.cmd, &msg)) {
        ctx.sink->OnChatMsg(msg);
      } else {
        CONF_LOG(3, "ParseChatMsg: incomplete chat message dropped.\n");
      }
      return true;
    }
    case kWndState: {
      std::vector<WndLayout> layouts;
      bool validFullMode = false;
      uint8_t v3Form = 0;
      // Whatever the reader accepts goes to the sink, with no test for an empty list, whereas user
      // data message 6754 also requires at least one layout.
      if (confrecords::ReadWndLayouts(ctx.cmd, &layouts, &validFullMode, &v3Form)) {
        ctx.sink->OnWndState(layouts, validFullMode, v3Form);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace confparse
