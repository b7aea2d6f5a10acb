#pragma once
// A libpulse client connection kept to the sound server on its own threaded
// main loop: connects, and while the server is away tries again every retry
// interval. What the connection is for (following the server's presence or
// its outputs) is the subclass's: it hears the connection become ready and
// get lost, on libpulse's client thread under the loop's lock.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <string>

namespace platform::audio {

class PulseWatch {
 public:
  // server: a libpulse server string; empty: libpulse's default. The names
  // are the client's (as the server lists it), its thread's and the log's.
  PulseWatch(std::string server, uint32_t retryMs, const char* clientName, const char* threadName, const char* logName);
  // The subclass stops the watch in its own destructor, before its parts go.
  virtual ~PulseWatch() = default;
  PulseWatch(const PulseWatch&) = delete;
  PulseWatch& operator=(const PulseWatch&) = delete;

  // Starts the client thread and the first connection attempt; false when
  // libpulse's main loop could not be started. A second call does nothing.
  bool Start();
  // Ends the connection and the thread; no callback runs after it returns.
  void Stop();

 protected:
  // Libpulse's client thread, under the loop's lock.
  virtual void OnReady(pa_context* c) = 0;
  // The connection failed or ended (a retry follows unless stopping).
  virtual void OnLost(pa_context* c) = 0;
  // The context is about to go (a new connection or the stop).
  virtual void OnDrop(pa_context*) {}
  pa_context* context() const { return ctx_; }
  const char* logName() const { return logName_; }

 private:
  pa_mainloop_api* Api() { return pa_threaded_mainloop_get_api(ml_); }
  void DropContext();
  void Connect();
  void ScheduleRetry();
  static void OnRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud);
  static void OnState(pa_context* c, void* ud);

  const std::string server_;
  const uint32_t retryMs_;
  const char* const clientName_;
  const char* const threadName_;
  const char* const logName_;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_time_event* retry_ = nullptr;
  bool stopping_ = false;
};

}  // namespace platform::audio
