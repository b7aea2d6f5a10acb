#pragma once
// The app's view of presence and invitations: who is online on which
// terminals with which custom status, and the meeting an invitation is
// about. Plain values, made by the presence callbacks or by the app.
//
// The custom status of a terminal is the decimal text of an unsigned 32-bit
// set of flags; flag 1 means the terminal is in a meeting, an empty text
// means no flags.
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// One terminal of an online user.
struct UserTerminalInfoObj {
  std::string mutexTerminal;  // as the platform reports it
  int32_t terminalType = 0;
  uint64_t status = 0;        // this terminal's online status
  std::string customInfo;     // custom status text
};

// Presence of one user.
struct UserOnlineInfoObj {
  int32_t userId = 0;
  uint64_t status = 0;  // 0 offline
  uint64_t terminalHash = 0;
  std::vector<UserTerminalInfoObj> terminalInfos;

  // False for an offline user; else whether any terminal's custom status
  // carries the in-meeting flag.
  bool isInMeeting() const;
};

// Who sent an invitation.
struct InviterObj {
  int32_t userId = 0;
  std::string userName;
  std::string terminal;
};

// The meeting an invitation is about.
struct InviteDataObj {
  InviterObj inviter;
  int32_t inviteCode = 0;  // the id of the room to join
  int32_t roomCreateTime = 0;
  int32_t roomCompanyId = 0;
  int32_t isForce = 0;
  int32_t proxyUserId = 0;
};

// The custom-status flag operations of the online manager, over app strings.
class PaasStatusUtilAdaptor {
 public:
  // Whether the flag is set: the text must be a non-negative decimal number
  // with that bit; an empty text has no flags.
  static bool existWithCustomInfo(const std::string& customInfo, int64_t status);
  // Replaces the text by the decimal text of the status alone; true.
  static bool makeWithStatus(int64_t status, std::string* customInfo);
  // Leaves the text as it is; false.
  static bool makeForPrivateWithStatus(int64_t status, std::string* customInfo);
  // Empty the text; true.
  static bool removeWithStatus(int64_t status, std::string* customInfo);
  static bool removeForPrivateWithStatus(int64_t status, std::string* customInfo);
};

}  // namespace bridge
