#include "platform/audio/interruptions.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <atomic>

#include "platform/audio/audiocoredevice.h"
#include "platform/audio/audioroutes.h"
#include "platform/mainloop.h"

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

// Everything below runs on libpulse's client thread or under its lock.
struct PulseAudioInterruptions::Impl {
  Impl(PulseAudioInterruptions* owner, std::string server, uint32_t retryMs)
      : owner(owner), server(std::move(server)), retryMs(retryMs == 0 ? 1 : retryMs) {}

  PulseAudioInterruptions* owner;
  const std::string server;
  const uint32_t retryMs;
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  pa_time_event* retry = nullptr;
  std::atomic<bool> connected{false};
  // The server was there and left: its return ends the interruption.
  bool away = false;
  bool stopping = false;

  pa_mainloop_api* Api() { return pa_threaded_mainloop_get_api(ml); }

  void DropContext() {
    if (ctx == nullptr) return;
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
    ctx = nullptr;
  }

  // Opens a new connection; its outcome arrives in OnState.
  void Connect() {
    DropContext();
    ctx = pa_context_new(Api(), "korvana-interruptions");
    if (ctx == nullptr) {
      AudioLog("ERR:PulseAudioInterruptions pa_context_new failed; the watch stops");
      return;
    }
    pa_context_set_state_callback(ctx, &Impl::OnState, this);
    if (pa_context_connect(ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // The failed state has been reported already, or will be.
      if (pa_context_get_state(ctx) != PA_CONTEXT_FAILED) ScheduleRetry();
    }
  }

  void ScheduleRetry() {
    if (stopping || retry != nullptr || ctx == nullptr) return;
    // On the monotonic clock; the event belongs to the main loop, not to
    // the (dead) context that creates it.
    retry = pa_context_rttime_new(ctx, pa_rtclock_now() + static_cast<pa_usec_t>(retryMs) * PA_USEC_PER_MSEC,
                                  &Impl::OnRetry, this);
  }

  static void OnRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    api->time_free(e);
    self->retry = nullptr;
    if (!self->stopping) self->Connect();
  }

  static void OnState(pa_context* c, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (c != self->ctx) return;
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        self->connected = true;
        if (self->away) {
          self->away = false;
          self->owner->Report(AudioInterruptionType::kEnded);
        }
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        if (self->connected.exchange(false)) {
          AudioLog("INF:PulseAudioInterruptions the sound server left: %s", pa_strerror(pa_context_errno(c)));
          self->away = true;
          self->owner->Report(AudioInterruptionType::kBegan);
        }
        // The context cannot be used again; the retry makes a new one.
        self->ScheduleRetry();
        break;
      default:
        break;
    }
  }
};

PulseAudioInterruptions::PulseAudioInterruptions(std::string server, uint32_t retryMs)
    : impl_(std::make_unique<Impl>(this, std::move(server), retryMs)) {}

PulseAudioInterruptions::~PulseAudioInterruptions() { Stop(); }

bool PulseAudioInterruptions::Start() {
  if (impl_->ml != nullptr) return true;
  impl_->ml = pa_threaded_mainloop_new();
  if (impl_->ml == nullptr) return false;
  pa_threaded_mainloop_set_name(impl_->ml, "pa-interrupts");
  if (pa_threaded_mainloop_start(impl_->ml) < 0) {
    pa_threaded_mainloop_free(impl_->ml);
    impl_->ml = nullptr;
    AudioLog("ERR:PulseAudioInterruptions cannot start the client main loop");
    return false;
  }
  pa_threaded_mainloop_lock(impl_->ml);
  impl_->stopping = false;
  impl_->Connect();
  pa_threaded_mainloop_unlock(impl_->ml);
  return true;
}

void PulseAudioInterruptions::Stop() {
  if (impl_->ml == nullptr) return;
  pa_threaded_mainloop_lock(impl_->ml);
  impl_->stopping = true;
  if (impl_->retry != nullptr) {
    impl_->Api()->time_free(impl_->retry);
    impl_->retry = nullptr;
  }
  impl_->DropContext();
  impl_->connected = false;
  impl_->away = false;
  pa_threaded_mainloop_unlock(impl_->ml);
  pa_threaded_mainloop_stop(impl_->ml);
  pa_threaded_mainloop_free(impl_->ml);
  impl_->ml = nullptr;
}

bool PulseAudioInterruptions::Connected() const { return impl_->connected.load(); }

}  // namespace platform::audio
