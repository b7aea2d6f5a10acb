#include "platform/audio/interruptions.h"

#include <pulse/context.h>
#include <pulse/error.h>

#include <atomic>
#include <utility>

#include "platform/audio/audiocoredevice.h"
#include "platform/audio/audioroutes.h"
#include "platform/mainloop.h"
#include "pulsewatch.h"

namespace platform::audio {

template <typename Event>
void MainLoopEventSource<Event>::PostToMainLoop(std::weak_ptr<platform::ObserverList<Event>> observers, Event event) {
  platform::MainLoop::Main().Post([observers = std::move(observers), event] {
    if (auto list = observers.lock()) list->Notify(event);
  });
}

template class MainLoopEventSource<AudioInterruptionType>;
template class MainLoopEventSource<CallState>;
template class MainLoopEventSource<AudioRouteChange>;

// The callbacks run on libpulse's client thread, under its lock.
struct PulseAudioInterruptions::Impl : PulseWatch {
  Impl(PulseAudioInterruptions* owner, std::string server, uint32_t retryMs)
      : PulseWatch(std::move(server), retryMs, "korvana-interruptions", "pa-interrupts", "PulseAudioInterruptions"),
        owner(owner) {}
  ~Impl() override { PulseWatch::Stop(); }

  void OnReady(pa_context*) override {
    connected = true;
    if (away) {
      away = false;
      owner->Report(AudioInterruptionType::kEnded);
    }
  }
  void OnLost(pa_context* c) override {
    if (connected.exchange(false)) {
      AudioLog("INF:PulseAudioInterruptions the sound server left: %s", pa_strerror(pa_context_errno(c)));
      away = true;
      owner->Report(AudioInterruptionType::kBegan);
    }
  }

  PulseAudioInterruptions* owner;
  std::atomic<bool> connected{false};
  // The server was there and left: its return ends the interruption.
  bool away = false;
};

PulseAudioInterruptions::PulseAudioInterruptions(std::string server, uint32_t retryMs)
    : impl_(std::make_unique<Impl>(this, std::move(server), retryMs)) {}

PulseAudioInterruptions::~PulseAudioInterruptions() { Stop(); }

bool PulseAudioInterruptions::Start() { return impl_->PulseWatch::Start(); }

void PulseAudioInterruptions::Stop() {
  impl_->PulseWatch::Stop();
  impl_->connected = false;
  impl_->away = false;
}

bool PulseAudioInterruptions::Connected() const { return impl_->connected.load(); }

}  // namespace platform::audio
