#pragma once
// Whether the media server still carries this processor's streams: each
// media session says when its connection breaks (the session layer starts
// reconnecting, or the session closes or cannot be made again) and when it
// is whole again (reconnected, or a new session logged in). The first break
// is told as lost; once no broken session is left and one is whole again,
// the link is told as back. Sessions that never logged in count for
// nothing: a stream that never reached the server has not lost it.
#include <mutex>
#include <set>

#include "wmultiavmp/multiavmp.h"

namespace wmultiavmp {

class CMediaLinkWatch {
 public:
  // The listener, or null for none. Called under the watch's lock, in the
  // order of the events; once this returns, the old listener is not called
  // any more.
  void SetNotify(IMediaLinkNotify* notify);
  // A session logged in, or its session layer reconnected.
  void Up(const void* session);
  // A session that had logged in lost its connection.
  void Down(const void* session);
  // A session goes away: it is no longer waited for.
  void Forget(const void* session);
  bool Lost() const;

 private:
  mutable std::mutex mu_;
  IMediaLinkNotify* notify_ = nullptr;
  std::set<const void*> down_;
  bool lost_ = false;
};

}  // namespace wmultiavmp
