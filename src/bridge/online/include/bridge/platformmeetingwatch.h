#pragma once
// What a client shows of its platform login besides the presence adaptors:
// which connection a reconnection is about (the presence adaptor's messages
// leave it out), and the meeting's group on the platform login's own
// tunnel: joining the current room's group, its join result, and who joins
// and leaves it.
//
// Made and dropped on the main thread. The engine reports on its own
// threads; each report fires its signal there, and observers move to the
// main thread themselves. Once the watch is destroyed no signal fires.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/paasonlineadaptor.h"
#include "platform/reactive/signal.h"

namespace bridge {

class PlatformMeetingWatch {
 public:
  // Connections a reconnection is about.
  static constexpr int32_t kPlatformConnection = 1;
  static constexpr int32_t kGatewayConnection = 2;

  // Registers with the login's presence object and its meeting tunnel (those
  // it has). A missing login gives a watch that reports nothing.
  explicit PlatformMeetingWatch(std::shared_ptr<PaasOnlineAdaptor> login);
  // Unregisters from the engine objects the login still has; once it
  // returns no report reaches the signals.
  ~PlatformMeetingWatch();
  PlatformMeetingWatch(const PlatformMeetingWatch&) = delete;
  PlatformMeetingWatch& operator=(const PlatformMeetingWatch&) = delete;

  // Whether the current room reached its meeting through the platform
  // login (then the room's own join put the login in the meeting's group).
  static bool roomJoinedThroughPlatform();
  // The current room's meeting on the platform: its GUID's comma text.
  static std::string roomMeetingGuid();
  // Joins the group of the meeting of this GUID text through the login's
  // tunnel. True when the join started; its result comes as
  // joinMeetingResult. False without a tunnel or when the tunnel refuses.
  bool joinMeeting(const std::string& meetingGuid);

  // Reconnections, with the connection they are about.
  platform::reactive::Signal<int32_t> reconnectStart;
  platform::reactive::Signal<int32_t> reconnectSucess;
  platform::reactive::Signal<int32_t, uint32_t> reconnectFail;
  // The meeting's group: 0 joined, else the engine's code.
  platform::reactive::Signal<int32_t> joinMeetingResult;
  platform::reactive::Signal<uint32_t> groupUserJoined;
  platform::reactive::Signal<uint32_t> groupUserLeaved;

 private:
  class Notify;

  std::shared_ptr<PaasOnlineAdaptor> login_;
  std::unique_ptr<Notify> notify_;
  bool tunnelWatched_ = false;
};

}  // namespace bridge
