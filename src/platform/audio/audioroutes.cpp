#include "platform/audio/audioroutes.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <atomic>
#include <utility>

#include "platform/audio/audiocoredevice.h"
#include "pulsewatch.h"

namespace platform::audio {

// MainLoopEventSource<AudioRouteChange> is instantiated with the other
// event sources, in interruptions.cpp.

namespace {

using Ports = std::map<std::string, bool>;

const Ports* FindSink(const AudioRouteSnapshot& s, const std::string& name) {
  if (name.empty()) return nullptr;
  const auto it = s.sinks.find(name);
  return it == s.sinks.end() ? nullptr : &it->second;
}

// A port that is missing counts as unusable: it went with its device.
bool Usable(const Ports& ports, const std::string& port) {
  const auto it = ports.find(port);
  return it != ports.end() && it->second;
}

const char* Name(AudioRouteChange change) {
  return change == AudioRouteChange::kNewDeviceAvailable ? "new device available" : "old device unavailable";
}

}  // namespace

std::optional<AudioRouteChange> DecideAudioRouteChange(const AudioRouteSnapshot& before,
                                                       const AudioRouteSnapshot& after) {
  const Ports* oldBefore = FindSink(before, before.defaultSink);
  // Without a route in use nothing can go away, and nothing that comes is
  // "new while the old one remains".
  if (oldBefore == nullptr) return std::nullopt;

  // The route in use went away: its sink, or its port that was usable.
  const Ports* oldAfter = FindSink(after, before.defaultSink);
  if (oldAfter == nullptr) return AudioRouteChange::kOldDeviceUnavailable;
  if (!before.activePort.empty() && Usable(*oldBefore, before.activePort) && !Usable(*oldAfter, before.activePort)) {
    return AudioRouteChange::kOldDeviceUnavailable;
  }

  // The old route is still there: a new one taking over is a new device.
  const Ports* newAfter = FindSink(after, after.defaultSink);
  if (newAfter == nullptr) return std::nullopt;
  const bool newPortUsable = after.activePort.empty() || Usable(*newAfter, after.activePort);
  if (after.defaultSink != before.defaultSink) {
    return newPortUsable ? std::optional(AudioRouteChange::kNewDeviceAvailable) : std::nullopt;
  }
  if (after.activePort != before.activePort && !after.activePort.empty() && newPortUsable) {
    return AudioRouteChange::kNewDeviceAvailable;
  }
  // A port of the sink in use became usable (plugged in), whether or not the
  // server switched to it.
  for (const auto& [port, usable] : *newAfter) {
    const auto was = oldBefore->find(port);
    if (usable && was != oldBefore->end() && !was->second) return AudioRouteChange::kNewDeviceAvailable;
  }
  return std::nullopt;
}

// The callbacks run on libpulse's client thread, under its lock.
struct PulseAudioRoutes::Impl : PulseWatch {
  Impl(PulseAudioRoutes* owner, std::string server, uint32_t retryMs)
      : PulseWatch(std::move(server), retryMs, "korvana-audioroutes", "pa-routes", "PulseAudioRoutes"), owner(owner) {}
  ~Impl() override { PulseWatch::Stop(); }

  PulseAudioRoutes* owner;
  std::atomic<bool> following{false};

  // One read of the server's outputs at a time; changes announced during a
  // read make one more read after it, so a burst of announcements costs at
  // most two reads and the last state is always read.
  bool reading = false;
  bool again = false;
  bool readFailed = false;
  AudioRouteSnapshot next;
  std::map<std::string, std::string> activePorts;  // of every sink in the read
  bool haveBaseline = false;
  AudioRouteSnapshot last;

  void Forget() {
    following = false;
    haveBaseline = false;
    reading = false;
    again = false;
    last = {};
    next = {};
    activePorts.clear();
  }

  void OnDrop(pa_context* c) override {
    pa_context_set_subscribe_callback(c, nullptr, nullptr);
    Forget();
  }

  void OnReady(pa_context* c) override {
    // Subscribed before the baseline is asked for: the server answers in
    // order, so no change after the baseline goes unannounced.
    pa_context_set_subscribe_callback(c, &Impl::OnEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) {
      pa_operation_unref(op);
    } else {
      AudioLog("ERR:PulseAudioRoutes cannot subscribe: %s", pa_strerror(pa_context_errno(c)));
    }
    Read();
  }

  // The retry's new connection reads a new baseline.
  void OnLost(pa_context*) override { Forget(); }

  static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (c != self->context()) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER) self->Read();
  }

  void Read() {
    if (reading) {
      again = true;
      return;
    }
    reading = true;
    again = false;
    readFailed = false;
    next = {};
    activePorts.clear();
    pa_operation* info = pa_context_get_server_info(context(), &Impl::OnServerInfo, this);
    pa_operation* list = info == nullptr ? nullptr : pa_context_get_sink_info_list(context(), &Impl::OnSink, this);
    if (list == nullptr) {
      // The context is failing; its state callback follows.
      AudioLog("ERR:PulseAudioRoutes cannot read the sinks: %s", pa_strerror(pa_context_errno(context())));
      if (info != nullptr) pa_operation_cancel(info);
      reading = false;
    }
    if (info != nullptr) pa_operation_unref(info);
    if (list != nullptr) pa_operation_unref(list);
  }

  // The server answers the two queries in order: the server info first.
  static void OnServerInfo(pa_context* c, const pa_server_info* i, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (c != self->context() || !self->reading) return;
    if (i == nullptr) {
      self->readFailed = true;
    } else if (i->default_sink_name != nullptr) {
      self->next.defaultSink = i->default_sink_name;
    }
  }

  static void OnSink(pa_context* c, const pa_sink_info* i, int eol, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (c != self->context() || !self->reading) return;
    if (eol < 0) self->readFailed = true;
    if (eol != 0) {
      self->Finish();
      return;
    }
    if (i == nullptr || i->name == nullptr) return;
    auto& ports = self->next.sinks[i->name];
    for (uint32_t p = 0; p < i->n_ports && i->ports != nullptr; ++p) {
      const pa_sink_port_info* port = i->ports[p];
      if (port == nullptr || port->name == nullptr) continue;
      ports[port->name] = port->available != PA_PORT_AVAILABLE_NO;
    }
    if (i->active_port != nullptr && i->active_port->name != nullptr) {
      self->activePorts[i->name] = i->active_port->name;
    }
  }

  void Finish() {
    reading = false;
    if (readFailed) {
      // Left to the next announcement (or the next connection) to read again.
      AudioLog("ERR:PulseAudioRoutes reading the sinks failed: %s", pa_strerror(pa_context_errno(context())));
    } else {
      const auto port = activePorts.find(next.defaultSink);
      if (port != activePorts.end()) next.activePort = port->second;
      if (haveBaseline) {
        if (const auto change = DecideAudioRouteChange(last, next)) {
          AudioLog("INF:PulseAudioRoutes %s: default sink \"%s\" port \"%s\", was \"%s\" port \"%s\"", Name(*change),
                   next.defaultSink.c_str(), next.activePort.c_str(), last.defaultSink.c_str(),
                   last.activePort.c_str());
          owner->Report(*change);
        }
      }
      last = std::move(next);
      next = {};
      haveBaseline = true;
      following = true;
    }
    if (again) Read();
  }
};

PulseAudioRoutes::PulseAudioRoutes(std::string server, uint32_t retryMs)
    : impl_(std::make_unique<Impl>(this, std::move(server), retryMs)) {}

PulseAudioRoutes::~PulseAudioRoutes() { Stop(); }

bool PulseAudioRoutes::Start() { return impl_->PulseWatch::Start(); }

void PulseAudioRoutes::Stop() {
  impl_->PulseWatch::Stop();
  impl_->Forget();
}

bool PulseAudioRoutes::Connected() const { return impl_->following.load(); }

}  // namespace platform::audio
