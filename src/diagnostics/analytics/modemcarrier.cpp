#include "analytics/modemcarrier.h"

#include <libmm-glib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace analytics {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Cancels a cancellable once the time-out passes, unless Done() came first.
// The synchronous GDBus calls below all take the cancellable, so none of
// them can outlast the time-out (their own default is 25 seconds).
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : cancellable_(cancellable), thread_([this, timeout] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A private connection to the system bus (never GLib's shared one, which
// would keep the first address it saw for the life of the process).
GPtr<GDBusConnection> ConnectSystemBus(GCancellable* cancellable) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  g_free(address);
  g_clear_error(&error);
  if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return GPtr<GDBusConnection>(connection);
}

std::optional<CarrierCodes> AskModemManager(GDBusConnection* connection, GCancellable* cancellable) {
  GError* error = nullptr;
  GPtr<MMManager> manager(
      mm_manager_new_sync(connection, G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START, cancellable, &error));
  g_clear_error(&error);
  if (!manager) return std::nullopt;

  // The modems in object-path order, so "first" does not depend on a hash.
  GList* objects = g_dbus_object_manager_get_objects(G_DBUS_OBJECT_MANAGER(manager.get()));
  std::vector<GPtr<MMObject>> modems;
  for (GList* l = objects; l != nullptr; l = l->next) modems.emplace_back(MM_OBJECT(l->data));
  g_list_free(objects);
  std::sort(modems.begin(), modems.end(), [](const GPtr<MMObject>& a, const GPtr<MMObject>& b) {
    return g_strcmp0(mm_object_get_path(a.get()), mm_object_get_path(b.get())) < 0;
  });

  for (const GPtr<MMObject>& object : modems) {
    GPtr<MMModem> modem(mm_object_get_modem(object.get()));
    if (!modem) continue;
    const gchar* sim_path = mm_modem_get_sim_path(modem.get());
    if (sim_path == nullptr || g_strcmp0(sim_path, "/") == 0) return std::nullopt;
    GPtr<MMSim> sim(mm_modem_get_sim_sync(modem.get(), cancellable, &error));
    g_clear_error(&error);
    if (!sim) return std::nullopt;
    const gchar* identifier = mm_sim_get_operator_identifier(sim.get());
    return identifier == nullptr ? std::nullopt : SplitOperatorIdentifier(identifier);
  }
  return std::nullopt;
}

}  // namespace

std::optional<CarrierCodes> SplitOperatorIdentifier(const std::string& identifier) {
  if (identifier.size() < 5 || identifier.size() > 6) return std::nullopt;
  if (!std::all_of(identifier.begin(), identifier.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return CarrierCodes{identifier.substr(0, 3), identifier.substr(3)};
}

std::optional<CarrierCodes> ModemCarrier(std::chrono::milliseconds timeout) {
  GPtr<GCancellable> cancellable(g_cancellable_new());
  Deadline deadline(cancellable.get(), timeout);
  GPtr<GDBusConnection> connection = ConnectSystemBus(cancellable.get());
  if (!connection) return std::nullopt;
  std::optional<CarrierCodes> codes = AskModemManager(connection.get(), cancellable.get());
  // Closing waits for the connection's worker, so nothing of it outlives
  // this call; a bus gone away only makes the close fail.
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return codes;
}

}  // namespace analytics
