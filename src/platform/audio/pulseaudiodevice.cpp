#include "platform/audio/pulseaudiodevice.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

namespace platform::audio {

namespace {

// Holds the threaded main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(ml_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* ml_;
};

// Play queue beyond two frame intervals: how late a play call may return
// before the server runs out of sound.
constexpr uint32_t kPlayHeadroomMs = 40;

const char* ContextError(pa_context* ctx) {
  return ctx != nullptr ? pa_strerror(pa_context_errno(ctx)) : "no context";
}

}  // namespace

struct PulseAudioDevice::Impl {
  explicit Impl(PulseAudioDevice* owner, std::string server) : owner(owner), server(std::move(server)) {
    ml = pa_threaded_mainloop_new();
    if (ml != nullptr && pa_threaded_mainloop_start(ml) < 0) {
      pa_threaded_mainloop_free(ml);
      ml = nullptr;
    }
  }

  ~Impl() {
    if (ml == nullptr) return;
    {
      LoopLock lock(ml);
      TearDownStreamsLocked();
      DropContextLocked();
    }
    pa_threaded_mainloop_stop(ml);
    pa_threaded_mainloop_free(ml);
  }

  // Waits (lock held) until pred holds, the context fails or the bound
  // passes; answers whether pred held.
  bool WaitLocked(const std::function<bool()>& pred) {
    if (pred()) return true;
    if (ctx == nullptr) return false;
    struct Timer {
      bool fired = false;
      pa_threaded_mainloop* ml = nullptr;
    } timer;
    timer.ml = ml;
    pa_time_event* ev = pa_context_rttime_new(
        ctx, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
          auto* t = static_cast<Timer*>(ud);
          t->fired = true;
          pa_threaded_mainloop_signal(t->ml, 0);
        },
        &timer);
    bool ok = pred();
    while (!ok && !timer.fired) {
      pa_threaded_mainloop_wait(ml);
      ok = pred();
    }
    if (ev != nullptr) pa_threaded_mainloop_get_api(ml)->time_free(ev);
    return ok;
  }

  // Runs an operation to its end (lock held); false when it failed or timed
  // out (then it is cancelled so its callback never runs).
  bool RunOperationLocked(pa_operation* op) {
    if (op == nullptr) return false;
    const bool done = WaitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok;
  }

  void DropContextLocked() {
    if (ctx == nullptr) return;
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
    ctx = nullptr;
  }

  bool EnsureConnectedLocked() {
    if (ml == nullptr) {
      AudioLog("ERR:PulseAudioDevice cannot start the client main loop");
      return false;
    }
    if (ctx != nullptr && pa_context_get_state(ctx) == PA_CONTEXT_READY) return true;
    DropContextLocked();
    ctx = pa_context_new(pa_threaded_mainloop_get_api(ml), "korvana");
    if (ctx == nullptr) {
      AudioLog("ERR:PulseAudioDevice pa_context_new failed");
      return false;
    }
    pa_context_set_state_callback(ctx, &Impl::OnContextState, this);
    if (pa_context_connect(ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      AudioLog("ERR:PulseAudioDevice connect to the sound server failed: %s", ContextError(ctx));
      DropContextLocked();
      return false;
    }
    pa_context* c = ctx;
    const bool settled = WaitLocked([c] {
      const pa_context_state_t s = pa_context_get_state(c);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled || pa_context_get_state(ctx) != PA_CONTEXT_READY) {
      AudioLog("ERR:PulseAudioDevice connect to the sound server failed: %s",
               settled ? ContextError(ctx) : "timed out");
      DropContextLocked();
      return false;
    }
    return true;
  }

  static void OnContextState(pa_context* c, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    const pa_context_state_t s = pa_context_get_state(c);
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) {
      self->FailLocked("connection to the sound server lost");
    }
    pa_threaded_mainloop_signal(self->ml, 0);
  }

  static void OnStreamState(pa_stream* s, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
      self->FailLocked(s == self->rec ? "capture stream ended" : "play stream ended");
    }
    pa_threaded_mainloop_signal(self->ml, 0);
  }

  // The device stopped on its own: no more delegate data, one report.
  void FailLocked(const char* reason) {
    const AudioDeviceState st = state.load();
    if (st != AudioDeviceState::kOpen && st != AudioDeviceState::kRunning &&
        st != AudioDeviceState::kStopped) {
      return;
    }
    running = false;
    state = AudioDeviceState::kFailed;
    AudioLog("ERR:PulseAudioDevice %s: %s", reason, ContextError(ctx));
    if (AudioDataCallback* cb = owner->delegate()) cb->OnDeviceError(reason);
  }

  static void OnRead(pa_stream* s, size_t, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
      if (self->running) {
        AudioDataCallback* cb = self->owner->delegate();
        if (data != nullptr) {
          self->blocker.Push(static_cast<const uint8_t*>(data), n, cb);
        } else {
          self->blocker.PushSilence(n, cb);  // a hole in the stream
        }
      }
      pa_stream_drop(s);
    }
  }

  static void OnWrite(pa_stream* s, size_t nbytes, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    const size_t frame = self->frameBytes;
    while (frame != 0 && nbytes >= frame) {
      void* buf = nullptr;
      size_t n = nbytes;
      if (pa_stream_begin_write(s, &buf, &n) < 0 || buf == nullptr) break;
      n -= n % frame;
      if (n == 0) {
        pa_stream_cancel_write(s);
        break;
      }
      AudioDataCallback* cb = self->owner->delegate();
      if (self->running && cb != nullptr) {
        cb->OnPlayData(buf, static_cast<uint32_t>(n));
      } else {
        std::memset(buf, 0, n);
      }
      if (pa_stream_write(s, buf, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      nbytes -= n;
    }
  }

  static void DropStream(pa_stream*& s) {
    if (s == nullptr) return;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
    pa_stream_unref(s);
    s = nullptr;
  }

  void TearDownStreamsLocked() {
    running = false;
    DropStream(rec);
    DropStream(play);
  }

  bool StreamsReady() const {
    return rec != nullptr && play != nullptr && pa_stream_get_state(rec) == PA_STREAM_READY &&
           pa_stream_get_state(play) == PA_STREAM_READY;
  }

  // Corks (true) or uncorks both streams and waits for the server's answer.
  bool CorkLocked(bool cork) {
    if (rec == nullptr || play == nullptr) return false;
    struct Result {
      int done = 0;
      int ok = 0;
      pa_threaded_mainloop* ml = nullptr;
    } result;
    result.ml = ml;
    auto cb = [](pa_stream*, int success, void* ud) {
      auto* r = static_cast<Result*>(ud);
      r->done++;
      if (success) r->ok++;
      pa_threaded_mainloop_signal(r->ml, 0);
    };
    pa_operation* a = pa_stream_cork(rec, cork ? 1 : 0, cb, &result);
    pa_operation* b = pa_stream_cork(play, cork ? 1 : 0, cb, &result);
    const bool okA = RunOperationLocked(a);
    const bool okB = RunOperationLocked(b);
    return okA && okB && result.ok == 2;
  }

  // Reads the server's defaults and device lists (lock held); false when
  // the server cannot answer. changed tells whether anything differs.
  bool ReadListsLocked(bool* changed) {
    if (!EnsureConnectedLocked()) return false;
    struct Lists {
      std::vector<AudioDeviceInfo> sources, sinks;
      std::string defSource, defSink;
      bool failed = false;
      pa_threaded_mainloop* ml = nullptr;
    } lists;
    lists.ml = ml;
    const bool okServer = RunOperationLocked(pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* ud) {
          auto* l = static_cast<Lists*>(ud);
          if (i != nullptr) {
            l->defSource = i->default_source_name != nullptr ? i->default_source_name : "";
            l->defSink = i->default_sink_name != nullptr ? i->default_sink_name : "";
          }
          pa_threaded_mainloop_signal(l->ml, 0);
        },
        &lists));
    const bool okSources = RunOperationLocked(pa_context_get_source_info_list(
        ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
          auto* l = static_cast<Lists*>(ud);
          if (eol < 0) l->failed = true;
          // Monitors of sinks are what is played, not a microphone.
          if (eol == 0 && i != nullptr && i->monitor_of_sink == PA_INVALID_INDEX) {
            l->sources.push_back({i->index, i->name ? i->name : "", i->description ? i->description : ""});
          }
          pa_threaded_mainloop_signal(l->ml, 0);
        },
        &lists));
    const bool okSinks = RunOperationLocked(pa_context_get_sink_info_list(
        ctx,
        [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
          auto* l = static_cast<Lists*>(ud);
          if (eol < 0) l->failed = true;
          if (eol == 0 && i != nullptr) {
            l->sinks.push_back({i->index, i->name ? i->name : "", i->description ? i->description : ""});
          }
          pa_threaded_mainloop_signal(l->ml, 0);
        },
        &lists));
    if (!okServer || !okSources || !okSinks || lists.failed) {
      AudioLog("ERR:PulseAudioDevice reading the device lists failed: %s", ContextError(ctx));
      return false;
    }
    auto same = [](const std::vector<AudioDeviceInfo>& a, const std::vector<AudioDeviceInfo>& b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.index == y.index && x.name == y.name && x.description == y.description;
             });
    };
    const bool differs = !listsRead || !same(lists.sources, sources) || !same(lists.sinks, sinks) ||
                         lists.defSource != defaultSource || lists.defSink != defaultSink;
    sources = std::move(lists.sources);
    sinks = std::move(lists.sinks);
    defaultSource = std::move(lists.defSource);
    defaultSink = std::move(lists.defSink);
    listsRead = true;
    if (changed != nullptr) *changed = differs;
    return true;
  }

  void EnsureListsLocked() {
    if (!listsRead) ReadListsLocked(nullptr);
  }

  static int Position(const std::vector<AudioDeviceInfo>& list, const std::string& name) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  // Volume of a source (capture) or sink, 0..1; negative when unreadable.
  float GetVolume(bool source) {
    LoopLock lock(ml);
    if (!EnsureConnectedLocked()) return -1.0f;
    struct Vol {
      float value = -1.0f;
      pa_threaded_mainloop* ml = nullptr;
    } vol;
    vol.ml = ml;
    pa_operation* op = nullptr;
    if (source) {
      const std::string name = captureName.empty() ? "@DEFAULT_SOURCE@" : captureName;
      op = pa_context_get_source_info_by_name(
          ctx, name.c_str(),
          [](pa_context*, const pa_source_info* i, int eol, void* ud) {
            auto* v = static_cast<Vol*>(ud);
            if (eol == 0 && i != nullptr) v->value = static_cast<float>(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM;
            pa_threaded_mainloop_signal(v->ml, 0);
          },
          &vol);
    } else {
      const std::string name = playName.empty() ? "@DEFAULT_SINK@" : playName;
      op = pa_context_get_sink_info_by_name(
          ctx, name.c_str(),
          [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
            auto* v = static_cast<Vol*>(ud);
            if (eol == 0 && i != nullptr) v->value = static_cast<float>(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM;
            pa_threaded_mainloop_signal(v->ml, 0);
          },
          &vol);
    }
    if (!RunOperationLocked(op) || vol.value < 0) {
      AudioLog("ERR:PulseAudioDevice reading the %s volume failed: %s", source ? "input" : "output",
               ContextError(ctx));
      return -1.0f;
    }
    return vol.value;
  }

  bool SetVolume(bool source, float volume) {
    if (!(volume >= 0.0f && volume <= 1.0f)) {
      AudioLog("ERR:PulseAudioDevice volume %f outside 0..1", static_cast<double>(volume));
      return false;
    }
    LoopLock lock(ml);
    if (!EnsureConnectedLocked()) return false;
    // The volume is given for every channel of the device.
    struct Chans {
      int channels = 0;
      pa_threaded_mainloop* ml = nullptr;
    } chans;
    chans.ml = ml;
    const std::string name = source ? (captureName.empty() ? "@DEFAULT_SOURCE@" : captureName)
                                    : (playName.empty() ? "@DEFAULT_SINK@" : playName);
    pa_operation* op = nullptr;
    if (source) {
      op = pa_context_get_source_info_by_name(
          ctx, name.c_str(),
          [](pa_context*, const pa_source_info* i, int eol, void* ud) {
            auto* c = static_cast<Chans*>(ud);
            if (eol == 0 && i != nullptr) c->channels = i->volume.channels;
            pa_threaded_mainloop_signal(c->ml, 0);
          },
          &chans);
    } else {
      op = pa_context_get_sink_info_by_name(
          ctx, name.c_str(),
          [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
            auto* c = static_cast<Chans*>(ud);
            if (eol == 0 && i != nullptr) c->channels = i->volume.channels;
            pa_threaded_mainloop_signal(c->ml, 0);
          },
          &chans);
    }
    if (!RunOperationLocked(op) || chans.channels <= 0) {
      AudioLog("ERR:PulseAudioDevice no %s device to set the volume of", source ? "input" : "output");
      return false;
    }
    pa_cvolume cv;
    pa_cvolume_set(&cv, static_cast<unsigned>(chans.channels),
                   static_cast<pa_volume_t>(std::lround(volume * PA_VOLUME_NORM)));
    struct Res {
      int ok = 0;
      pa_threaded_mainloop* ml = nullptr;
    } res;
    res.ml = ml;
    auto done = [](pa_context*, int success, void* ud) {
      auto* r = static_cast<Res*>(ud);
      r->ok = success;
      pa_threaded_mainloop_signal(r->ml, 0);
    };
    op = source ? pa_context_set_source_volume_by_name(ctx, name.c_str(), &cv, done, &res)
                : pa_context_set_sink_volume_by_name(ctx, name.c_str(), &cv, done, &res);
    if (!RunOperationLocked(op) || !res.ok) {
      AudioLog("ERR:PulseAudioDevice setting the %s volume failed: %s", source ? "input" : "output",
               ContextError(ctx));
      return false;
    }
    return true;
  }

  PulseAudioDevice* owner;
  std::string server;
  uint32_t timeoutMs = 3000;
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* rec = nullptr;
  pa_stream* play = nullptr;
  std::atomic<AudioDeviceState> state{AudioDeviceState::kClosed};
  bool running = false;  // delegate calls allowed (main loop lock)
  uint32_t frameBytes = 0;
  CaptureBlocker blocker;
  std::string captureName, playName;  // empty: the server's default
  bool listsRead = false;
  std::vector<AudioDeviceInfo> sources, sinks;
  std::string defaultSource, defaultSink;
};

PulseAudioDevice::PulseAudioDevice(std::string server)
    : impl_(std::make_unique<Impl>(this, std::move(server))) {}

PulseAudioDevice::~PulseAudioDevice() = default;

void PulseAudioDevice::setTimeoutMs(uint32_t ms) { impl_->timeoutMs = std::max<uint32_t>(ms, 1); }

bool PulseAudioDevice::Connect() {
  if (impl_->ml == nullptr) return false;
  LoopLock lock(impl_->ml);
  return impl_->EnsureConnectedLocked();
}

AudioDeviceState PulseAudioDevice::state() const { return impl_->state.load(); }

bool PulseAudioDevice::open() {
  Impl& d = *impl_;
  if (d.ml == nullptr) {
    AudioLog("ERR:PulseAudioDevice::open no client main loop");
    return false;
  }
  LoopLock lock(d.ml);
  if (d.rec != nullptr || d.play != nullptr) {
    AudioLog("ERR:PulseAudioDevice::open already open");
    return false;
  }
  if (!CheckFormat("PulseAudioDevice")) return false;
  if (!d.EnsureConnectedLocked()) {
    AudioLog("ERR:PulseAudioDevice::open no sound server");
    return false;
  }
  pa_sample_spec ss;
  ss.format = PA_SAMPLE_S16LE;
  ss.rate = static_cast<uint32_t>(sampleRate());
  ss.channels = static_cast<uint8_t>(channels());
  pa_channel_map map;
  if (!pa_sample_spec_valid(&ss) || pa_channel_map_init_auto(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
    AudioLog("ERR:PulseAudioDevice::open the server cannot take %u Hz, %u channels", ss.rate, ss.channels);
    return false;
  }
  const uint32_t block = IntervalBytes();
  d.frameBytes = FrameBytes();
  d.blocker.Configure(block, d.frameBytes);

  d.rec = pa_stream_new(d.ctx, "korvana capture", &ss, &map);
  d.play = pa_stream_new(d.ctx, "korvana play", &ss, &map);
  if (d.rec == nullptr || d.play == nullptr) {
    AudioLog("ERR:PulseAudioDevice::open pa_stream_new failed: %s", ContextError(d.ctx));
    d.TearDownStreamsLocked();
    return false;
  }
  pa_stream_set_state_callback(d.rec, &Impl::OnStreamState, &d);
  pa_stream_set_read_callback(d.rec, &Impl::OnRead, &d);
  pa_stream_set_state_callback(d.play, &Impl::OnStreamState, &d);
  pa_stream_set_write_callback(d.play, &Impl::OnWrite, &d);

  // Capture comes in fragments of one frame interval. Play is asked for one
  // interval at a time and keeps two queued (with a single one nothing would
  // be left to play while the next is asked for), plus room for one slow
  // call: a call that reaches a new packet decodes all of it (two 20 ms
  // frames of a 40 ms packet) before it returns.
  const uint32_t playQueue = 2 * block + kPlayHeadroomMs * static_cast<uint32_t>(sampleRate()) / 1000 * d.frameBytes;
  pa_buffer_attr recAttr;
  recAttr.maxlength = static_cast<uint32_t>(-1);
  recAttr.tlength = static_cast<uint32_t>(-1);
  recAttr.prebuf = static_cast<uint32_t>(-1);
  recAttr.minreq = static_cast<uint32_t>(-1);
  recAttr.fragsize = block;
  pa_buffer_attr playAttr;
  playAttr.maxlength = static_cast<uint32_t>(-1);
  playAttr.tlength = playQueue;
  // Play keeps the server's clock: without a prebuffer the stream goes on
  // through an underrun and what came too late is dropped. With one, every
  // underrun would pause the stream until it refilled, and each pause would
  // add its length to the delay of everything played after it.
  playAttr.prebuf = 0;
  playAttr.minreq = block;
  playAttr.fragsize = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
  const char* source = d.captureName.empty() ? nullptr : d.captureName.c_str();
  const char* sink = d.playName.empty() ? nullptr : d.playName.c_str();
  // The device counts as open while the streams come up, so that a failure
  // during set-up is seen; it is reported through open's result only.
  if (pa_stream_connect_record(d.rec, source, &recAttr, flags) < 0 ||
      pa_stream_connect_playback(d.play, sink, &playAttr, flags, nullptr, nullptr) < 0) {
    AudioLog("ERR:PulseAudioDevice::open connecting the streams failed: %s", ContextError(d.ctx));
    d.TearDownStreamsLocked();
    return false;
  }
  const bool settled = d.WaitLocked([&d] {
    if (d.StreamsReady()) return true;
    return !PA_STREAM_IS_GOOD(pa_stream_get_state(d.rec)) || !PA_STREAM_IS_GOOD(pa_stream_get_state(d.play));
  });
  if (!settled || !d.StreamsReady()) {
    AudioLog("ERR:PulseAudioDevice::open the streams did not come up: %s",
             settled ? ContextError(d.ctx) : "timed out");
    d.TearDownStreamsLocked();
    return false;
  }
  d.state = AudioDeviceState::kOpen;
  return true;
}

bool PulseAudioDevice::start() {
  Impl& d = *impl_;
  if (d.ml == nullptr) return false;
  LoopLock lock(d.ml);
  const AudioDeviceState st = d.state.load();
  if (st == AudioDeviceState::kRunning) return true;
  if (st != AudioDeviceState::kOpen && st != AudioDeviceState::kStopped) {
    AudioLog("ERR:PulseAudioDevice::start the device is not open");
    return false;
  }
  d.blocker.Reset();
  d.running = true;
  if (!d.CorkLocked(false)) {
    d.running = false;
    AudioLog("ERR:PulseAudioDevice::start the server did not start the streams: %s", ContextError(d.ctx));
    return false;
  }
  if (d.state.load() != st) {  // failed while starting
    d.running = false;
    AudioLog("ERR:PulseAudioDevice::start the device failed while starting");
    return false;
  }
  d.state = AudioDeviceState::kRunning;
  return true;
}

void PulseAudioDevice::stop() {
  Impl& d = *impl_;
  if (d.ml == nullptr) return;
  LoopLock lock(d.ml);
  d.running = false;
  if (d.state.load() != AudioDeviceState::kRunning) return;
  if (!d.CorkLocked(true)) AudioLog("WAR:PulseAudioDevice::stop the server did not pause the streams");
  if (d.state.load() == AudioDeviceState::kRunning) d.state = AudioDeviceState::kStopped;
}

void PulseAudioDevice::close() {
  Impl& d = *impl_;
  if (d.ml == nullptr) return;
  LoopLock lock(d.ml);
  d.TearDownStreamsLocked();
  d.state = AudioDeviceState::kClosed;
}

std::vector<AudioDeviceInfo> PulseAudioDevice::captureDevices() {
  if (impl_->ml == nullptr) return {};
  LoopLock lock(impl_->ml);
  impl_->EnsureListsLocked();
  return impl_->sources;
}

std::vector<AudioDeviceInfo> PulseAudioDevice::playDevices() {
  if (impl_->ml == nullptr) return {};
  LoopLock lock(impl_->ml);
  impl_->EnsureListsLocked();
  return impl_->sinks;
}

int PulseAudioDevice::defaultCaptureDevice() {
  if (impl_->ml == nullptr) return -1;
  LoopLock lock(impl_->ml);
  impl_->EnsureListsLocked();
  return Impl::Position(impl_->sources, impl_->defaultSource);
}

int PulseAudioDevice::defaultPlayDevice() {
  if (impl_->ml == nullptr) return -1;
  LoopLock lock(impl_->ml);
  impl_->EnsureListsLocked();
  return Impl::Position(impl_->sinks, impl_->defaultSink);
}

bool PulseAudioDevice::setCaptureDevice(int position) {
  if (impl_->ml == nullptr) return false;
  LoopLock lock(impl_->ml);
  if (position == -1) {
    impl_->captureName.clear();
    return true;
  }
  impl_->EnsureListsLocked();
  if (position < 0 || static_cast<size_t>(position) >= impl_->sources.size()) return false;
  impl_->captureName = impl_->sources[static_cast<size_t>(position)].name;
  return true;
}

bool PulseAudioDevice::setPlayDevice(int position) {
  if (impl_->ml == nullptr) return false;
  LoopLock lock(impl_->ml);
  if (position == -1) {
    impl_->playName.clear();
    return true;
  }
  impl_->EnsureListsLocked();
  if (position < 0 || static_cast<size_t>(position) >= impl_->sinks.size()) return false;
  impl_->playName = impl_->sinks[static_cast<size_t>(position)].name;
  return true;
}

bool PulseAudioDevice::NotifyAudioDeviceChange() {
  if (impl_->ml == nullptr) return false;
  LoopLock lock(impl_->ml);
  bool changed = false;
  return impl_->ReadListsLocked(&changed) && changed;
}

float PulseAudioDevice::getInputVolume() { return impl_->ml ? impl_->GetVolume(true) : -1.0f; }
bool PulseAudioDevice::setInputVolume(float v) { return impl_->ml && impl_->SetVolume(true, v); }
float PulseAudioDevice::getOutputVolume() { return impl_->ml ? impl_->GetVolume(false) : -1.0f; }
bool PulseAudioDevice::setOutputVolume(float v) { return impl_->ml && impl_->SetVolume(false, v); }

}  // namespace platform::audio
