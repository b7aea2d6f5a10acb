#pragma once
// Another participant's shared screen on screen: one view (a window of its
// own under an X display, else an off-screen view whose pictures can be read
// back and dumped) that the room's screen-share viewer draws into, the
// screen fitted into the view. Also counts the pictures drawn and learns the
// screen's size once the viewer reports that it drew.
//
// Used on the main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/screenshareviewadaptor.h"

namespace platform::video {
class NativeView;
}

namespace host {

class RemoteScreen {
 public:
  // How the room starts its viewer on a user's share with a configuration,
  // stops it, and reads the running viewer's configuration.
  using StartViewer = std::function<bool(uint32_t userId, const bridge::VNCViewConfigObj& config)>;
  using StopViewer = std::function<void()>;
  using ReadConfig = std::function<bool(bridge::VNCViewConfigObj* config)>;

  // The size of the view, in pixels.
  static constexpr int kViewWidth = 1024;
  static constexpr int kViewHeight = 768;
  // How many looks after the viewer's report the size may stay unknown
  // before the picture is announced without it.
  static constexpr int kSizeLooks = 10;
  // The largest side a shared screen can have (its sizes travel in 16
  // bits); a rectangle read back that is larger tells no size.
  static constexpr int kMaxScreenSide = 65535;

  RemoteScreen(StartViewer start, StopViewer stop, ReadConfig read);
  ~RemoteScreen();
  RemoteScreen(const RemoteScreen&) = delete;
  RemoteScreen& operator=(const RemoteScreen&) = delete;

  // Shows a user's screen: makes the view and starts the viewer on it (the
  // screen shown before goes first). False when the viewer did not start
  // (nothing is left shown then).
  bool Show(uint32_t userId);
  // Stops the viewer and removes the view.
  void Hide();
  // The user shown, 0 for none.
  uint32_t Shown() const { return userId_; }

  // The viewer said its view changed size: it drew its first picture.
  void OnViewerDrew();
  // True once, when the shown screen's first picture is on the view and its
  // size is known (0 x 0 when it never became known).
  bool TakeFirstPicture(int* width, int* height);
  // The viewer broke: true once per shown screen, at the second break with
  // nothing drawn yet (the screen cannot be shown; the room keeps trying).
  bool BrokeUnshown();
  // Whether the first picture is still to be announced.
  bool Awaiting() const { return userId_ != 0 && !announced_; }

  // The pictures drawn of the shown screen so far, and the size shown (0
  // when not known).
  uint64_t Drawn();
  int width() const { return width_; }
  int height() const { return height_; }
  // Whether the size known is that of a screen shrunk to fit the view (the
  // screen itself is as large or larger).
  bool shrunk() const { return width_ >= kViewWidth || height_ >= kViewHeight; }

 private:
  // Adds up the pictures each view the viewer made inside ours presented;
  // a view the viewer dropped keeps its last count.
  void Count();
  // The configuration the viewer starts with: the view, and as the
  // rectangle a pixel in its middle (see Config).
  bridge::VNCViewConfigObj Config() const;

  StartViewer start_;
  StopViewer stop_;
  ReadConfig read_;
  uint32_t userId_ = 0;
  std::shared_ptr<platform::video::NativeView> view_;
  std::vector<std::pair<std::weak_ptr<platform::video::NativeView>, uint64_t>> drawers_;
  bool reported_ = false;
  bool announced_ = false;
  int looks_ = 0;
  int breaks_ = 0;  // breaks with nothing drawn; -1 once told
  int width_ = 0;
  int height_ = 0;
};

}  // namespace host
