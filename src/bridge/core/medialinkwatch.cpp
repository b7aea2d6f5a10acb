#include "bridge/medialinkwatch.h"

#include <utility>

#include "conference/confdatacontainer.h"
#include "platform/mainloop.h"
#include "wmultiavmp/multiavmp.h"

namespace bridge {

// Called by the processor's session threads; only the receiver, shared with
// the posted calls, crosses to the main loop, so a call that runs after the
// listener went finds the receiver gone and does nothing.
class MediaLinkWatch::Listener final : public IMediaLinkNotify {
 public:
  explicit Listener(Receiver receiver) : receiver_(std::make_shared<Receiver>(std::move(receiver))) {}
  void OnMediaLinkLost() override { Post(false); }
  void OnMediaLinkBack() override { Post(true); }

 private:
  void Post(bool back) {
    std::weak_ptr<Receiver> receiver = receiver_;
    platform::MainLoop::Main().Post([receiver, back] {
      if (std::shared_ptr<Receiver> r = receiver.lock(); r && *r) (*r)(back);
    });
  }
  std::shared_ptr<Receiver> receiver_;
};

MediaLinkWatch::MediaLinkWatch() = default;

MediaLinkWatch::~MediaLinkWatch() { stop(); }

bool MediaLinkWatch::start(Receiver receiver) {
  if (listener_) return false;
  IMultiAVMP* processor = CConfDataContainer::GetInstance()->GetMultiAVMP();
  if (processor == nullptr) return false;
  auto listener = std::make_unique<Listener>(std::move(receiver));
  if (FAILED(processor->SetMediaLinkNotify(listener.get()))) return false;
  listener_ = std::move(listener);
  processor_ = processor;
  return true;
}

void MediaLinkWatch::stop() {
  if (!listener_) return;
  // A processor the container no longer holds has been destroyed with its
  // threads: nobody calls the listener any more.
  if (CConfDataContainer::GetInstance()->GetMultiAVMP() == processor_) processor_->SetMediaLinkNotify(nullptr);
  processor_ = nullptr;
  listener_.reset();
}

}  // namespace bridge
