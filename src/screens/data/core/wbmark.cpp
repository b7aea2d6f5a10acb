/*
 * Decides whether a user may mark the shared content, and runs the marking tool bar while it is
 * open. DecideMark turns the active block's type and the user's rights into a decision, and
 * MarkDecisionHintKey turns that into a message key. The view model's open() subscribes to
 * orientation, layout and user-state signals, tells the data-area service that marking is on and
 * arms the pen; taps then write tool and colour to the same service. done() or a watched signal
 * leads to close(), which takes effect once, resets the service and drops the subscriptions.
 */
#include "screens/data/wbmark.h"

#include "bridge/meetinginsidemanager.h"
#include "screens/data/datablocktypes.h"
#include "services/dataareaservice.h"
#include "services/layoutmodel.h"
#include "services/roomservice.h"
#include "services/roomservices.h"

namespace dataarea {

// The range test guards the table index and also serves tapColor as the test for a valid tag.
// Colours are stored as 0xRRGGBB: 0xFF8000 would give 1.0, about 0.502 and 0.
std::optional<bridge::Color> MarkPenColor(uint64_t tag) {
  if (tag < kMarkFirstColorTag || tag > kMarkLastColorTag) return std::nullopt;
  const uint32_t rgb = kMarkPenColors[tag - kMarkFirstColorTag];
  return bridge::Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

// Tag 101 gives "penColor_selected_1". The subtraction is unsigned, so a tag below 100 would wrap
// to a huge number.
std::string MarkPenSelectedImage(uint64_t tag) { return "penColor_selected_" + std::to_string(tag - 100); }

std::string MarkPenNormalImage(uint64_t tag) { return "penColor_normal_" + std::to_string(tag - 100); }

// The order carries the rules. The block's type is tested before the user's rights, so even a
// presenter cannot mark a screen share, and a pending application is tested before a new one would
// be offered.
MarkDecision DecideMark(std::optional<int32_t> activeBlockType, const MarkUser& user) {
  if (!activeBlockType) return MarkDecision::kNoBlock;
  if (*activeBlockType == kBlockScreenShare) return MarkDecision::kScreenShare;
  if (*activeBlockType == kBlockMediaShare) return MarkDecision::kMediaShare;
  if (*activeBlockType == kBlockVote) return MarkDecision::kVote;
  if (user.presenter || user.enabelMark) return MarkDecision::kOpen;
  if (user.applying) return MarkDecision::kWaitForPresent;
  if (!user.listener) return MarkDecision::kApplyPresent;
  return MarkDecision::kNoPermission;
}

// An empty key means that there is nothing to tell the user: marking opens, or an application is
// made.
std::string MarkDecisionHintKey(MarkDecision decision) {
  switch (decision) {
    case MarkDecision::kNoBlock:
      return "MarkUnEnableHint";
    case MarkDecision::kScreenShare:
      return "VNCMarkUnEnableHint";
    case MarkDecision::kMediaShare:
      return "MediaMarkUnEnableHint";
    case MarkDecision::kVote:
      return "VoteMarkUnableHint";
    case MarkDecision::kWaitForPresent:
      return "waitformainspeakerright";
    case MarkDecision::kNoPermission:
      return "noapplicationforpermission";
    case MarkDecision::kOpen:
    case MarkDecision::kApplyPresent:
      break;
  }
  return "";
}

WBMarkViewModel::WBMarkViewModel(WBMarkLinks links) : links_(std::move(links)) {}

WBMarkViewModel::~WBMarkViewModel() {
  // Subscriptions go first, so that no signal calls into the object while it is being destroyed.
  // Unlike close(), this does not call onClose.
  subscriptions_.Dispose();
  // Released while open (the room torn down under it): the pages must not
  // stay frozen nor the tool armed.
  if (open_ && !closed_) {
    if (services::DataAreaService* s = service()) {
      s->isInMaringVc = false;
      s->markTool = kMarkToolNone;
    }
  }
}

// A layout handed in through the links wins over the room's. Without either the result is null,
// which open() checks for.
services::LocalLayoutModel* WBMarkViewModel::layout() const {
  if (links_.layout) return links_.layout;
  auto room = services::MeetingRoomService::existing();
  return room ? &room->layoutModel() : nullptr;
}

services::DataAreaService* WBMarkViewModel::service() const {
  if (links_.service) return links_.service;
  return services::DataAreaService::current().get();
}

// With no known local user the signal handlers in open() match nobody, so they do not close the
// bar.
std::optional<uint64_t> WBMarkViewModel::localUserID() const {
  if (links_.localUserID) return links_.localUserID();
  if (auto hub = services::RoomServicesHub()) {
    if (auto user = hub->getLocalUser()) return user->dwUserID;
  }
  return std::nullopt;
}

void WBMarkViewModel::setMarkTool(uint32_t tool) {
  if (services::DataAreaService* s = service()) s->markTool = tool;
}

void WBMarkViewModel::setPenColor(uint64_t tag) {
  auto color = MarkPenColor(tag);
  if (!color) return;
  if (services::DataAreaService* s = service()) s->currentPenColor = *color;
}

// Subscribes first and arms the tool afterwards, with ready_ false until the end so that an early
// orientation report is only stored. Nothing here clears open_, so a model that was closed does
// not open again.
void WBMarkViewModel::open() {
  if (open_) return;
  open_ = true;
  selectedColorTag_ = kMarkFirstColorTag;
  setPenColor(selectedColorTag_);

  auto onLandscape = [this](bool landscape) {
    // A repeated report of the same orientation is dropped, which spares the view a needless new
    // layout.
    if (lastLandscape_ && *lastLandscape_ == landscape) return;
    lastLandscape_ = landscape;
    landscape_ = landscape;
    // The value current at opening is applied by the opening itself.
    if (ready_) orientationChanged();
  };
  if (links_.observeLandscape) {
    subscriptions_.Add(links_.observeLandscape(onLandscape));
  } else if (auto room = services::MeetingRoomService::existing()) {
    subscriptions_.Add(room->isLandscape.Observe([onLandscape](const bool& landscape) { onLandscape(landscape); }));
  }

  if (services::LocalLayoutModel* model = layout()) {
    // Either assignment closes the bar, whatever the new value is, because the page being marked
    // may no longer be the one shown.
    subscriptions_.Add(
        model->dataActiveBlockObj.assigned().Subscribe([this](const services::OptionalBlock&) { forcedClose(); }));
    subscriptions_.Add(model->mainViewLayout.assigned().Subscribe([this](const int64_t&) { forcedClose(); }));
  }
  auto hub = services::RoomServicesHub();
  platform::reactive::Subject<bridge::insideOnUserDataState>* dataState = links_.userDataState;
  if (!dataState && hub) dataState = &hub->signalUserDataState;
  if (dataState) {
    subscriptions_.Add(dataState->Subscribe([this](const bridge::insideOnUserDataState& e) {
      const auto local = localUserID();
      if (local && static_cast<uint64_t>(e.dwStateUserID) == *local) forcedClose();
    }));
  }
  platform::reactive::Subject<bridge::insideOnUserWBMarkState>* markState = links_.userWBMarkState;
  if (!markState && hub) markState = &hub->signalUserWBMarkState;
  if (markState) {
    subscriptions_.Add(markState->Subscribe([this](const bridge::insideOnUserWBMarkState& e) {
      const auto local = localUserID();
      // Only the withdrawal of the local user's marking right (state 0) closes the bar; being
      // granted it does not.
      if (local && static_cast<uint64_t>(e.dwStateUserID) == *local && e.bWBMarkState == 0) forcedClose();
    }));
  }

  if (services::DataAreaService* s = service()) s->isInMaringVc = true;
  eraserSelected_ = false;
  // tapPen() toggles, so calling it with the pen already selected would switch the pen off.
  if (penSelected_) {
    setMarkTool(kMarkToolPen);
  } else {
    tapPen();
  }
  ready_ = true;
  orientationChanged();
}

void WBMarkViewModel::orientationChanged() {
  if (closed_) return;
  if (penSelected_) setPenColor(selectedColorTag_);
  if (onOrientation) onOrientation(landscape_);
  changed();
}

// Pen and eraser exclude each other, and a second tap on the pen leaves no tool armed. The eraser
// is unselected in both cases.
void WBMarkViewModel::tapPen() {
  if (closed_) return;
  penSelected_ = !penSelected_;
  penOpacity_ = penSelected_ ? 1.0 : 0.5;
  setMarkTool(penSelected_ ? kMarkToolPen : kMarkToolNone);
  eraserSelected_ = false;
  changed();
}

void WBMarkViewModel::tapEraser() {
  if (closed_) return;
  eraserSelected_ = !eraserSelected_;
  setMarkTool(eraserSelected_ ? kMarkToolEraser : kMarkToolNone);
  if (penSelected_) {
    penSelected_ = false;
    penOpacity_ = 0.5;
  }
  changed();
}

void WBMarkViewModel::tapColor(uint64_t tag) {
  // Colours answer only while the pen is selected; with the eraser or no tool armed the tap is
  // ignored.
  if (closed_ || !penSelected_) return;
  if (tag == selectedColorTag_ || !MarkPenColor(tag)) return;
  selectedColorTag_ = tag;
  setPenColor(tag);
  changed();
}

std::string WBMarkViewModel::penImage() const {
  return penSelected_ ? MarkPenSelectedImage(selectedColorTag_) : MarkPenNormalImage(selectedColorTag_);
}

void WBMarkViewModel::done() { close(); }

// The unfinished stroke is dropped before close() resets the tool and calls onClose. done() closes
// without dropping it.
void WBMarkViewModel::forcedClose() {
  if (closed_) return;
  if (onDropCurrentStroke) onDropCurrentStroke();
  close();
}

void WBMarkViewModel::close() {
  if (closed_) return;
  // Set before anything else, so that a signal or callback that leads back here during the closing
  // returns at once.
  closed_ = true;
  if (services::DataAreaService* s = service()) {
    s->isInMaringVc = false;
    s->markTool = kMarkToolNone;
  }
  subscriptions_.Dispose();
  // Called last: the service is reset and the subscriptions are gone by then, and no member is
  // used afterwards.
  if (onClose) onClose();
}

void WBMarkViewModel::changed() {
  if (onStateChanged) onStateChanged();
}

}  // namespace dataarea
