#pragma once
// The media processor's link to its media server, for the app: the
// processor tells on its sessions' threads when the link is lost and when
// it is back; the watch hands each change to a receiver on the main loop,
// for as long as it runs. A change still on its way when the watch stops
// (or goes) is dropped.
//
// The processor has one listener slot, which the watch takes while it
// runs. start and stop run on the main thread; stop (or the destructor)
// runs before the room is left, while the container still holds the
// processor the watch was given to.
#include <functional>
#include <memory>

struct IMultiAVMP;

namespace bridge {

class MediaLinkWatch {
 public:
  // back: false when the link was lost, true when it is back.
  using Receiver = std::function<void(bool back)>;

  MediaLinkWatch();
  // Stops.
  ~MediaLinkWatch();
  MediaLinkWatch(const MediaLinkWatch&) = delete;
  MediaLinkWatch& operator=(const MediaLinkWatch&) = delete;

  // Listens to the container's current media processor. False (nothing
  // kept) when there is none, the processor cannot tell of its link, or
  // the watch runs already.
  bool start(Receiver receiver);
  // Takes the listener off the processor when the container still holds
  // it; once this returns the processor calls no more and the receiver is
  // not called again. Safe to repeat.
  void stop();
  bool running() const { return listener_ != nullptr; }

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
  IMultiAVMP* processor_ = nullptr;  // the processor listened to; not owned
};

}  // namespace bridge
