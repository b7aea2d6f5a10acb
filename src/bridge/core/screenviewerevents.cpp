/*
 * Reports the kind of each screen viewer event on the conference's message hub to a receiver, and
 * starts viewers that report to that hub. watch registers a handler and unwatch, which the
 * destructor also runs, removes it; a second watch before unwatch returns false.
 * startViewReportingToRoom does not set the adaptor's delegate.
 */
#include "bridge/screenviewerevents.h"

#include <utility>

#include "bridge/screenshareviewadaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "wvncmp/vncviewmp.h"

namespace bridge {

// The handler passes the engine's event number on unchanged, so both sets of constants must agree;
// a mismatch stops the build.
static_assert(kViewerLoginOk == kVncEventLoginOk && kViewerRefused == kVncEventLoginFailed &&
              kViewerEnded == kVncEventViewEnded && kViewerDrew == kVncEventViewSize &&
              kViewerStreamBroke == kVncEventBadData);

// Reads the kind only: the record's data belongs to the room's own handler.
class ScreenViewerEvents::Handler final : public MsgHandler {
 public:
  explicit Handler(Receiver receiver) : receiver_(std::move(receiver)) {}
  int OnMsg(HandlerMsg& msg) override {
    if (msg.id != hubmsg::kVncEvent || !receiver_) return 0;
    receiver_(static_cast<uint32_t>(msg.type));
    return 1;
  }

 private:
  Receiver receiver_;
};

ScreenViewerEvents::ScreenViewerEvents() = default;

ScreenViewerEvents::~ScreenViewerEvents() { unwatch(); }

bool ScreenViewerEvents::watch(Receiver receiver) {
  if (handler_) return false;
  MsgMgr* hub = CConfDataContainer::GetInstance()->GetHub();
  if (hub == nullptr) return false;
  handler_ = std::make_unique<Handler>(std::move(receiver));
  // The hub gets a raw pointer while handler_ keeps ownership, so unwatch must remove it from the
  // hub before freeing it.
  hub->AddHandler(handler_.get());
  hub_ = hub;
  return true;
}

void ScreenViewerEvents::unwatch() {
  if (!handler_) return;
  // The container may hold another hub by now, and the remembered one may be gone, so it is called
  // only if it is still the container's.
  if (CConfDataContainer::GetInstance()->GetHub() == hub_) hub_->RemoveHandler(handler_.get());
  hub_ = nullptr;
  handler_.reset();
}

bool VncViewMPAdaptor::startViewReportingToRoom(uint64_t userId, const VNCViewConfigObj* config) {
  vncview::VNCViewConfig record;
  if (!OCTOCPP(config, &record)) return false;
  // No notification record: the container gives the viewer its hub's.
  vncViewMP_ = CConfDataContainer::GetInstance()->StartVncViewEx(static_cast<uint32_t>(userId), record, nullptr);
  return vncViewMP_ != nullptr;
}

}  // namespace bridge
