#pragma once
// Audio route changes, as a phone reports them: the output in use went away
// (headphones unplugged) or a new output came while the old one is still
// there (headphones plugged in). The meeting silences received audio on the
// first and restores its previous silence state on the second.
//
// On a desktop the route is the sound server's default sink together with
// that sink's active port (speakers, headphones, line out). The real feed
// watches the PulseAudio (or PipeWire's pulse) server through libpulse.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/interruptions.h"

namespace platform::audio {

// Kept as the numbers route change notices carry.
enum class AudioRouteChange : int64_t { kNewDeviceAvailable = 1, kOldDeviceUnavailable = 2 };

// Defined with the other event sources in interruptions.cpp.
extern template class MainLoopEventSource<AudioRouteChange>;

using AudioRoutes = MainLoopEventSource<AudioRouteChange>;

// Route changes a test reports.
class InjectedAudioRoutes : public AudioRoutes {
 public:
  void Report(AudioRouteChange change) { AudioRoutes::Report(change); }
};

// What the sound server's outputs looked like at one moment.
struct AudioRouteSnapshot {
  // The default sink's name; empty when the server names none.
  std::string defaultSink;
  // The default sink's active port; empty for a sink without ports.
  std::string activePort;
  // Every sink by name: its ports by name, each with whether it is usable
  // (a port whose availability is unknown counts as usable, as the server
  // treats it).
  std::map<std::string, std::map<std::string, bool>> sinks;

  bool operator==(const AudioRouteSnapshot&) const = default;
};

// The route change between two snapshots, if any. The old route going away
// outweighs anything new in the same step. A route that was not there before
// (no default sink, or one the sink list did not hold yet) makes nothing of
// what follows: a new device is only news while the old one remains.
std::optional<AudioRouteChange> DecideAudioRouteChange(const AudioRouteSnapshot& before,
                                                       const AudioRouteSnapshot& after);

// The sound server watch. Once connected it reads the server's outputs as
// its baseline (reporting nothing), then re-reads them after every change
// the server announces to its sinks or its defaults and reports what
// DecideAudioRouteChange makes of the two. While the server is away the
// watch tries again every retry interval; a server that comes back gives a
// new baseline, and the reconnection itself reports nothing (the
// interruption watch tells of the server's loss and return).
class PulseAudioRoutes : public AudioRoutes {
 public:
  // server: a libpulse server string ("unix:/run/user/1000/pulse/native");
  // empty: libpulse's default (PULSE_SERVER, then the user's server).
  explicit PulseAudioRoutes(std::string server = {}, uint32_t retryMs = 1000);
  // Stops the watch.
  ~PulseAudioRoutes() override;

  // Starts the client thread and the first connection attempt; false when
  // libpulse's main loop could not be started. A second call does nothing.
  bool Start();
  // Ends the watch; no change is reported after it returns (one reported
  // just before may still reach the observers on the main loop).
  void Stop();
  // Whether the watch follows the server now: connected, with its baseline
  // read.
  bool Connected() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
