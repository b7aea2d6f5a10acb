#pragma once
// The kinds of the reports that the room's screen-share viewer sends to the
// room's event hub (record 207), for a client that tells the user when a
// viewer was refused, when its stream broke and when it drew. The room
// acts on the same reports itself (it restarts a broken viewer); the watch
// only reads them. See VncViewMPAdaptor::startViewReportingToRoom.
//
// Main thread only: the hub delivers there.
#include <cstdint>
#include <functional>
#include <memory>

class MsgMgr;

namespace bridge {

// Report kinds of the viewer.
inline constexpr uint32_t kViewerLoginOk = 1;
inline constexpr uint32_t kViewerRefused = 2;     // the server refused the viewer, or was not reached
inline constexpr uint32_t kViewerEnded = 3;
inline constexpr uint32_t kViewerDrew = 5;        // the view's size changed: the viewer drew
inline constexpr uint32_t kViewerStreamBroke = 6;  // the room restarts the viewer

class ScreenViewerEvents {
 public:
  using Receiver = std::function<void(uint32_t kind)>;

  ScreenViewerEvents();
  // Stops watching.
  ~ScreenViewerEvents();
  ScreenViewerEvents(const ScreenViewerEvents&) = delete;
  ScreenViewerEvents& operator=(const ScreenViewerEvents&) = delete;

  // Watches the container's hub; false (nothing kept) without a hub or
  // when the watch runs already.
  bool watch(Receiver receiver);
  // Leaves the hub when the container still holds it; the receiver is not
  // called again. Safe to repeat.
  void unwatch();
  bool watching() const { return handler_ != nullptr; }

 private:
  class Handler;
  std::unique_ptr<Handler> handler_;
  MsgMgr* hub_ = nullptr;  // the hub watched; not owned
};

}  // namespace bridge
