#include "host/remotescreen.h"

#include "platform/video/nativeview.h"

namespace host {

RemoteScreen::RemoteScreen(StartViewer start, StopViewer stop, ReadConfig read)
    : start_(std::move(start)), stop_(std::move(stop)), read_(std::move(read)) {}

RemoteScreen::~RemoteScreen() { Hide(); }

bridge::VNCViewConfigObj RemoteScreen::Config() const {
  bridge::VNCViewConfigObj c;
  // The engine draws into the view it is handed untouched.
  c.hWndParent = view_.get();
  // The viewer lays the screen out on the rectangle and notes where it put
  // it (the view draws the screen fitted into itself whatever the
  // rectangle). On a rectangle smaller than the screen the layout keeps
  // the screen's own size, shrunk only when it does not fit the view: so the
  // rectangle noted tells the screen's size.
  c.rcView = {kViewWidth / 2, kViewHeight / 2, 1, 1};
  // Watching only: nothing typed or pointed here reaches the sharer.
  c.bSendKeyboardEvent = false;
  c.bSendPointerEvent = false;
  c.bSendClipboard = false;
  c.bServerCutText = false;
  c.nZoomPercent = 100;
  return c;
}

bool RemoteScreen::Show(uint32_t userId) {
  Hide();
  if (userId == 0 || !start_) return false;
  // Without a view the viewer still runs (with no parent it draws nowhere).
  view_ = platform::video::NativeView::Create({0, 0, kViewWidth, kViewHeight});
  if (!start_(userId, Config())) {
    // The room may hold a viewer that failed to start; it goes too.
    if (stop_) stop_();
    view_.reset();
    return false;
  }
  userId_ = userId;
  return true;
}

void RemoteScreen::Hide() {
  if (userId_ == 0 && !view_) return;
  Count();
  // The viewer lets go of the view before the view goes (it may still hold
  // it until its stop has run; the view lives on as long as it does).
  if (userId_ != 0 && stop_) stop_();
  view_.reset();
  userId_ = 0;
  drawers_.clear();
  reported_ = false;
  announced_ = false;
  looks_ = 0;
  breaks_ = 0;
  width_ = 0;
  height_ = 0;
}

void RemoteScreen::Count() {
  if (!view_) return;
  for (const auto& sub : view_->subviews()) {
    bool known = false;
    for (auto& [seen, count] : drawers_) {
      if (seen.lock() != sub) continue;
      count = sub->layer().presentCount();
      known = true;
      break;
    }
    if (!known) drawers_.emplace_back(sub, sub->layer().presentCount());
  }
}

uint64_t RemoteScreen::Drawn() {
  Count();
  uint64_t n = 0;
  for (const auto& d : drawers_) n += d.second;
  return n;
}

void RemoteScreen::OnViewerDrew() {
  if (userId_ != 0) reported_ = true;
}

bool RemoteScreen::BrokeUnshown() {
  if (userId_ == 0 || breaks_ < 0 || Drawn() > 0) return false;
  if (++breaks_ < 2) return false;
  breaks_ = -1;
  return true;
}

bool RemoteScreen::TakeFirstPicture(int* width, int* height) {
  if (!Awaiting() || !reported_ || Drawn() == 0) return false;
  // The viewer's configuration carries the rectangle the screen is drawn
  // in; until the viewer has noted it there, it is still the one-pixel one
  // given at the start.
  bridge::VNCViewConfigObj c;
  const bridge::RectValue given = Config().rcView;
  if (read_ && read_(&c) && !(c.rcView == given) && c.rcView.width >= 1 && c.rcView.height >= 1 &&
      c.rcView.width <= kMaxScreenSide && c.rcView.height <= kMaxScreenSide) {
    width_ = static_cast<int>(c.rcView.width);
    height_ = static_cast<int>(c.rcView.height);
  } else if (++looks_ < kSizeLooks) {
    return false;
  }
  announced_ = true;
  *width = width_;
  *height = height_;
  return true;
}

}  // namespace host
