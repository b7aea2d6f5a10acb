#include "pulsewatch.h"

#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <utility>

#include "platform/audio/audiocoredevice.h"

namespace platform::audio {

PulseWatch::PulseWatch(std::string server, uint32_t retryMs, const char* clientName, const char* threadName,
                       const char* logName)
    : server_(std::move(server)),
      retryMs_(retryMs == 0 ? 1 : retryMs),
      clientName_(clientName),
      threadName_(threadName),
      logName_(logName) {}

bool PulseWatch::Start() {
  if (ml_ != nullptr) return true;
  ml_ = pa_threaded_mainloop_new();
  if (ml_ == nullptr) return false;
  pa_threaded_mainloop_set_name(ml_, threadName_);
  if (pa_threaded_mainloop_start(ml_) < 0) {
    pa_threaded_mainloop_free(ml_);
    ml_ = nullptr;
    AudioLog("ERR:%s cannot start the client main loop", logName_);
    return false;
  }
  pa_threaded_mainloop_lock(ml_);
  stopping_ = false;
  Connect();
  pa_threaded_mainloop_unlock(ml_);
  return true;
}

void PulseWatch::Stop() {
  if (ml_ == nullptr) return;
  pa_threaded_mainloop_lock(ml_);
  stopping_ = true;
  if (retry_ != nullptr) {
    Api()->time_free(retry_);
    retry_ = nullptr;
  }
  DropContext();
  pa_threaded_mainloop_unlock(ml_);
  pa_threaded_mainloop_stop(ml_);
  pa_threaded_mainloop_free(ml_);
  ml_ = nullptr;
}

void PulseWatch::DropContext() {
  if (ctx_ == nullptr) return;
  OnDrop(ctx_);
  pa_context_set_state_callback(ctx_, nullptr, nullptr);
  // Pending operations are cancelled with the context: their callbacks never run.
  pa_context_disconnect(ctx_);
  pa_context_unref(ctx_);
  ctx_ = nullptr;
}

// Opens a new connection; its outcome arrives in OnState.
void PulseWatch::Connect() {
  DropContext();
  ctx_ = pa_context_new(Api(), clientName_);
  if (ctx_ == nullptr) {
    AudioLog("ERR:%s pa_context_new failed; the watch stops", logName_);
    return;
  }
  pa_context_set_state_callback(ctx_, &PulseWatch::OnState, this);
  if (pa_context_connect(ctx_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // The failed state has been reported already, or will be.
    if (pa_context_get_state(ctx_) != PA_CONTEXT_FAILED) ScheduleRetry();
  }
}

void PulseWatch::ScheduleRetry() {
  if (stopping_ || retry_ != nullptr || ctx_ == nullptr) return;
  // On the monotonic clock; the event belongs to the main loop, not to the
  // (dead) context that creates it.
  retry_ = pa_context_rttime_new(ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(retryMs_) * PA_USEC_PER_MSEC,
                                 &PulseWatch::OnRetry, this);
}

void PulseWatch::OnRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud) {
  auto* self = static_cast<PulseWatch*>(ud);
  api->time_free(e);
  self->retry_ = nullptr;
  if (!self->stopping_) self->Connect();
}

void PulseWatch::OnState(pa_context* c, void* ud) {
  auto* self = static_cast<PulseWatch*>(ud);
  if (c != self->ctx_) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      self->OnReady(c);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      self->OnLost(c);
      // The context cannot be used again; the retry makes a new one.
      self->ScheduleRetry();
      break;
    default:
      break;
  }
}

}  // namespace platform::audio
