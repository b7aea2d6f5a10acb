#pragma once
// The participant list screen's rules apart from its widgets: the throttled
// reload (a request within 500 ms of the one before is folded into one
// reload 0.3 s later, on a monotonic clock), the list each mode shows, the
// nick-name search, the title, the action sheet's entries, the rename
// field's limit, and what the screen asks of the meeting beyond its view
// model (ParticipantScreenSources). Qt-free; main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/observable.h"
#include "services/usersservice.h"

namespace people {

// ---- the throttled reload

inline constexpr double kReloadWindowMs = 500;
inline constexpr uint32_t kDeferredReloadMs = 300;

// One screen's reload throttle. The time of the last request is shared by
// every throttle on the same timer (all screens share the room's timer);
// a throttle on another timer starts afresh, since its clock is another.
class ReloadThrottle {
 public:
  // reload runs the reload itself: at once, or from the deferred post.
  ReloadThrottle(std::shared_ptr<services::RoomTimer> timer, std::function<void()> reload);
  // A deferred reload not yet run is dropped.
  ~ReloadThrottle();
  ReloadThrottle(const ReloadThrottle&) = delete;
  ReloadThrottle& operator=(const ReloadThrottle&) = delete;

  // A reload request: at once when the last request is 500 ms or more
  // ago, else one deferred reload 0.3 s later unless one is pending.
  void Request();
  // No deferred reload is pending (further requests may schedule one).
  bool canReloadData() const { return canReloadData_; }
  // The screen comes on screen again: deferred reloads are possible.
  void SetCanReloadData(bool can) { canReloadData_ = can; }
  const std::shared_ptr<services::RoomTimer>& timer() const { return timer_; }

 private:
  void Deferred();

  std::shared_ptr<services::RoomTimer> timer_;
  std::function<void()> reload_;
  bool canReloadData_ = true;
  uint64_t pending_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- the list

// The list of a mode. Management: every user, in the user list's order.
// Chat-target: everybody but the local user (told by user id); when the
// local user is neither chair nor presenter and the room's chat check is
// on, only the chairs and the presenter among them.
services::UserList ParticipantScreenList(const services::UserList& users, int64_t entrance, uint64_t localUserId,
                                         const services::BaseUser* localUser, bool roomChatCheck);

// The users whose nick name contains text (literal and case-sensitive), in
// order; every user for an empty text.
services::UserList FilterByNickName(const services::UserList& users, const std::string& text);

// Chat-target mode: "SelectChatUser"'s text; management: "%@(%lu)" of
// "ConfRoomUsers"'s text and the user count.
std::string ParticipantScreenTitle(int64_t entrance, const std::function<std::string(const std::string&)>& text,
                                   uint64_t userCount);

// ---- the action sheet and the rename

enum class SheetEntry { kRename, kPresenter, kCancel };
struct SheetAction {
  SheetEntry entry;
  // The text key of the entry's title.
  std::string key;
};
// The entries of a sheet kind (0 rename, 1 presenter, 2 both), cancel
// last; the presenter entry withdraws the role from a presenter, else
// awards it. An unknown kind has only cancel.
std::vector<SheetAction> SheetActionsFor(int64_t kind, bool selectedIsPresenter);

// The rename field's limit in UTF-16 units: 20 on the public service, 64
// on a private server.
inline constexpr size_t kRenamePublicLimit = 20;
inline constexpr size_t kRenamePrivateLimit = 64;
size_t RenameLimit(bool publicLogin);

// ---- what the screen asks of the meeting

struct ParticipantScreenSources {
  // The room service's "isLandscape": the value now, then each change.
  std::function<platform::reactive::Observable<bool>()> isLandscape;
  // The room's chat-check switch events.
  std::function<platform::reactive::Observable<bool>()> roomEnableChatCheck;
  // The current room's chat check.
  std::function<bool()> roomChatCheck;
  // The user service's count (a listener's: the audience).
  std::function<uint64_t()> currentUserNumber;
  // The user service keeps its list sorted while this is set.
  std::function<void(bool)> setNeedSort;
  std::function<void()> sortUserList;
  // The login server is the public service.
  std::function<bool()> publicLogin;
  // The cached login parameters get the name as the last nick name.
  std::function<void(const std::string&)> saveLastNickName;
  // Posts "refreshCurrentRoomOnlineCount".
  std::function<void()> postOnlineCount;
  // The room command asking to open (2) or close (0) a user's camera.
  std::function<void(uint64_t userId, uint8_t channelId, uint8_t state)> userVideoState;
  // The reload's clock and posts; null: the room's timer.
  std::shared_ptr<services::RoomTimer> timer;
};
// The meeting's own: the room, user and front services, the room event hub
// and the default notification centre.
ParticipantScreenSources RoomParticipantScreenSources();

inline constexpr char kRefreshOnlineCountNotification[] = "refreshCurrentRoomOnlineCount";

}  // namespace people
