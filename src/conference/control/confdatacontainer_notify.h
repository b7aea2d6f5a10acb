#pragma once
// The notify targets the conference data container hands to components:
// the file list's dispatcher (public: the app registers its own file-list
// notify there) and the meeting tunnel's target.
#include <vector>

#include "conference/filenotifydispatcher.h"
#include "onlinemanager/onlinemanager.h"

class MsgMgr;

// The online manager's meeting tunnel reports its join result here; it
// travels to the main thread as message 220 with the result as type. The
// tunnel's other events concern nobody in the conference.
class MeetingTunnelNotify : public onlinemanager::IMeetingTunnelNotify {
 public:
  explicit MeetingTunnelNotify(MsgMgr* hub) : hub_(hub) {}
  void OnJoinMeetingResult(int32_t result) override;
  void OnLeaveMeetingResult(int32_t) override {}
  void OnGroupUserJoined(uint32_t) override {}
  void OnGroupUserLeaved(uint32_t) override {}

 private:
  MsgMgr* hub_;
};
