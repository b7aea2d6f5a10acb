#pragma once
// What takes the meeting's audio away from the app: audio interruptions
// (the sound server that carries the audio devices leaving and coming back)
// and telephone calls. Each source tells its observers on the process's main
// loop, in the order the events happened, whatever thread noticed them.
//
// A desktop has no telephone beside it, so the call source has no real
// feed: the product's one stays silent and tests report calls through the
// injectable one. Interruptions have a real feed, the PulseAudio (or
// PipeWire's pulse) sound server watched through libpulse.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/observerlist.h"

namespace platform::audio {

// Kept as the numbers the interruption notices carry: 1 began, 0 ended.
enum class AudioInterruptionType : uint32_t { kEnded = 0, kBegan = 1 };

// The states of a telephone call as the call observer reports them.
enum class CallState { kDialing, kIncoming, kConnected, kDisconnected };

// Observers added here hear each reported event on the main loop. An
// observer removed before the main loop reaches an event does not hear it;
// one added after the event was reported does.
template <typename Event>
class MainLoopEventSource {
 public:
  using Handler = std::function<void(Event)>;
  MainLoopEventSource() : observers_(std::make_shared<platform::ObserverList<Event>>()) {}
  virtual ~MainLoopEventSource() = default;
  MainLoopEventSource(const MainLoopEventSource&) = delete;
  MainLoopEventSource& operator=(const MainLoopEventSource&) = delete;

  // Answers an id for RemoveObserver (0 for an empty handler).
  uint64_t AddObserver(Handler handler) { return observers_->Add(std::move(handler)); }
  void RemoveObserver(uint64_t id) { observers_->Remove(id); }

 protected:
  // Callable from any thread; never waits.
  void Report(Event event) { PostToMainLoop(std::weak_ptr<platform::ObserverList<Event>>(observers_), event); }

 private:
  static void PostToMainLoop(std::weak_ptr<platform::ObserverList<Event>> observers, Event event);
  std::shared_ptr<platform::ObserverList<Event>> observers_;
};

// Defined for these two events in interruptions.cpp.
extern template class MainLoopEventSource<AudioInterruptionType>;
extern template class MainLoopEventSource<CallState>;

using AudioInterruptions = MainLoopEventSource<AudioInterruptionType>;

// Telephone calls. This base never reports anything: there is no telephone
// on a desktop.
class CallCenter : public MainLoopEventSource<CallState> {};

// Interruptions a test reports.
class InjectedAudioInterruptions : public AudioInterruptions {
 public:
  void Began() { Report(AudioInterruptionType::kBegan); }
  void Ended() { Report(AudioInterruptionType::kEnded); }
};

// Calls a test reports.
class InjectedCallCenter : public CallCenter {
 public:
  void ReportCall(CallState state) { Report(state); }
};

// The sound server watch: a libpulse client connection whose loss is an
// interruption that began and whose return (a new connection once the
// server answers again) is its end. While the server is away the watch
// tries again every retry interval. A server that is absent when the watch
// starts begins nothing; once it comes, the watch follows it.
class PulseAudioInterruptions : public AudioInterruptions {
 public:
  // server: a libpulse server string ("unix:/run/user/1000/pulse/native");
  // empty: libpulse's default (PULSE_SERVER, then the user's server).
  explicit PulseAudioInterruptions(std::string server = {}, uint32_t retryMs = 1000);
  // Stops the watch.
  ~PulseAudioInterruptions() override;

  // Starts the client thread and the first connection attempt; false when
  // libpulse's main loop could not be started. A second call does nothing.
  bool Start();
  // Ends the watch; no event is reported after it returns (one reported
  // just before may still reach the observers on the main loop).
  void Stop();
  // Whether the watch is connected to the server now.
  bool Connected() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
