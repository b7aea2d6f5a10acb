#pragma once
// Whether the media server still carries this processor's streams: each
// media session says when its connection breaks (the session layer starts
// reconnecting, or the session closes or cannot be made again) and when it
// is whole again (reconnected, or a new session logged in). The first break
// is told as lost; once no broken session is left and one is whole again,
// the link is told as back. Sessions that never logged in count for
// nothing: a stream that never reached the server has not lost it.
//
// One outage often reaches the sessions one after another: a session whose
// thread runs late notices its break only after the others are whole again.
// With a settle time, back waits until no session has broken for that long
// (told from Tick); a break within it belongs to the same outage and is not
// told again. Without one, back is told at once.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "wmultiavmp/multiavmp.h"

namespace wmultiavmp {

class CMediaLinkWatch {
 public:
  using Clock = std::function<uint32_t()>;  // monotonic milliseconds

  CMediaLinkWatch();

  // The listener, or null for none. Called under the watch's lock, in the
  // order of the events; once this returns, the old listener is not called
  // any more.
  void SetNotify(IMediaLinkNotify* notify);
  // How long the link must stay whole before back is told (0: at once), and
  // the clock that measures it.
  void SetSettle(uint32_t ms, Clock clock = nullptr);
  // A session logged in, or its session layer reconnected.
  void Up(const void* session);
  // A session that had logged in lost its connection.
  void Down(const void* session);
  // A session goes away: it is no longer waited for.
  void Forget(const void* session);
  // Tells back once the settle time has passed without a break.
  void Tick();
  bool Lost() const;

 private:
  void TellBackLocked();

  mutable std::mutex mu_;
  IMediaLinkNotify* notify_ = nullptr;
  std::set<const void*> down_;
  bool lost_ = false;
  uint32_t settleMs_ = 0;
  Clock clock_;
  bool backPending_ = false;  // whole again, waiting out the settle time
  uint32_t wholeSince_ = 0;
};

}  // namespace wmultiavmp
