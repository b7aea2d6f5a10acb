#include "analytics/locationutil.h"

#include <geoclue.h>

#include <charconv>
#include <cmath>

#include "analytics/deviceinfo.h"

namespace analytics {

namespace {

// How long the utility's thread waits, once told to stop, for a start that
// is still under way to end, and for the service to answer the stop.
constexpr unsigned kShutdownBoundMs = 2000;

}  // namespace

std::string CoordinateText(double degrees) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, degrees, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return kUnknownCoordinate;
  return std::string(buf, r.ptr);
}

// What the utility's thread works with; made by GetLocation, freed by Stop
// after the thread ended.
struct LocationUtil::Session {
  LocationUtil* owner = nullptr;
  GMainContext* context = nullptr;
  GCancellable* cancellable = nullptr;
  std::atomic<bool> stop{false};
  bool starting = false;  // the service's start has not answered yet
  GClueSimple* simple = nullptr;

  // Stores the texts unless the utility has been told to stop.
  void Store(const std::string& latitude, const std::string& longitude) {
    std::lock_guard<std::mutex> g(owner->store_mu_);
    if (stop.load()) return;
    SetLocation(owner->defaults_, latitude, longitude);
  }
  void StoreFailure() { Store(kUnknownCoordinate, kUnknownCoordinate); }
  void StorePosition(GClueLocation* location) {
    if (location == nullptr) return;
    double lat = gclue_location_get_latitude(location);
    double lon = gclue_location_get_longitude(location);
    // A position that is no number is dropped, not stored as text.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return;
    Store(CoordinateText(lat), CoordinateText(lon));
  }

  static void OnLocation(GObject* object, GParamSpec*, gpointer data) {
    static_cast<Session*>(data)->StorePosition(gclue_simple_get_location(GCLUE_SIMPLE(object)));
  }

  static void OnStarted(GObject*, GAsyncResult* result, gpointer data) {
    auto* s = static_cast<Session*>(data);
    s->starting = false;
    GError* error = nullptr;
    GClueSimple* simple = gclue_simple_new_with_thresholds_finish(result, &error);
    if (simple == nullptr) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) s->StoreFailure();
      g_clear_error(&error);
      return;
    }
    s->simple = simple;
    if (s->stop.load()) return;
    g_signal_connect(simple, "notify::location", G_CALLBACK(OnLocation), s);
    s->StorePosition(gclue_simple_get_location(simple));
  }

  static gboolean OnBound(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }
  static gboolean OnTick(gpointer) { return G_SOURCE_CONTINUE; }

  // Runs the context until cond holds or the shutdown bound passed; cond is
  // also looked at every few milliseconds, since what it watches may change
  // on the bus connection's own thread without waking this context.
  template <typename Cond>
  void IterateBounded(Cond cond) {
    bool expired = false;
    GSource* timer = g_timeout_source_new(kShutdownBoundMs);
    g_source_set_callback(timer, OnBound, &expired, nullptr);
    g_source_attach(timer, context);
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(tick, OnTick, nullptr, nullptr);
    g_source_attach(tick, context);
    while (!cond() && !expired) g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  ~Session() {
    if (cancellable != nullptr) g_object_unref(cancellable);
    if (context != nullptr) g_main_context_unref(context);
  }
};

LocationUtil::LocationUtil(platform::UserDefaults& defaults, std::string desktop_id)
    : defaults_(defaults), desktop_id_(std::move(desktop_id)) {
  observer_id_ = defaults_.AddObserver(kLocationEnabledKey, [this](const std::string&, const std::optional<platform::Value>&) {
    if (!defaults_.GetBool(kLocationEnabledKey)) Stop();
  });
}

LocationUtil::~LocationUtil() {
  defaults_.RemoveObserver(observer_id_);
  Stop();
}

bool LocationUtil::GetLocation() {
  std::lock_guard<std::mutex> g(mu_);
  if (session_ != nullptr) return true;
  if (!defaults_.GetBool(kLocationEnabledKey)) return false;
  auto* s = new Session;
  s->owner = this;
  s->context = g_main_context_new();
  s->cancellable = g_cancellable_new();
  session_ = s;
  thread_ = std::thread([this, s] { Run(s); });
  return true;
}

void LocationUtil::Stop() {
  std::lock_guard<std::mutex> g(mu_);
  if (session_ == nullptr) return;
  {
    std::lock_guard<std::mutex> sg(store_mu_);
    session_->stop.store(true);
  }
  g_cancellable_cancel(session_->cancellable);
  g_main_context_wakeup(session_->context);
  thread_.join();
  delete session_;
  session_ = nullptr;
}

bool LocationUtil::Running() const {
  std::lock_guard<std::mutex> g(mu_);
  return session_ != nullptr;
}

void LocationUtil::Run(Session* s) {
  g_main_context_push_thread_default(s->context);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, s->cancellable, &error);
  if (bus == nullptr) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) s->StoreFailure();
    g_clear_error(&error);
    g_main_context_pop_thread_default(s->context);
    return;
  }
  // The system bus connection is shared by the whole process: the bus going
  // away must end the position updates, not the program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);

  s->starting = true;
  gclue_simple_new_with_thresholds(desktop_id_.c_str(), GCLUE_ACCURACY_LEVEL_CITY, 0, kDistanceThresholdMetres,
                                   s->cancellable, &Session::OnStarted, s);
  while (!s->stop.load()) g_main_context_iteration(s->context, TRUE);

  // A start still under way ends with the cancellation; should the library
  // not answer in time, its late answer is never dispatched (this context is
  // not run again) and the session is not touched by it.
  if (s->starting) s->IterateBounded([s] { return !s->starting; });
  if (s->simple != nullptr) {
    g_signal_handlers_disconnect_by_data(s->simple, s);
    if (GClueClient* client = gclue_simple_get_client(s->simple)) {
      g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(client), static_cast<gint>(kShutdownBoundMs));
      gclue_client_call_stop_sync(client, nullptr, nullptr);
    }
    g_object_unref(s->simple);
    s->simple = nullptr;
  }
  // Answers still due to the released objects hold the shared connection
  // until they are dispatched here; left undispatched they would keep it,
  // and with it a connection to a bus that may have gone away, forever.
  // (Should something else in the process hold the connection too, this
  // waits out the bound.)
  s->IterateBounded([bus] { return G_OBJECT(bus)->ref_count <= 1; });
  // Released proxies free their signal subscriptions' data in idle calls on
  // this context: run them, or that data is lost with the context.
  while (g_main_context_iteration(s->context, FALSE)) {
  }
  g_object_unref(bus);
  g_main_context_pop_thread_default(s->context);
}

}  // namespace analytics
