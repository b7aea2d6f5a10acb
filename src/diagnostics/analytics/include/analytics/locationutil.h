#pragma once
// The position the analytics kit reports: asked of the system's location
// service (GeoClue, on the system bus) at city accuracy, and only while the
// user's location setting (kLocationEnabledKey, off by default) is on. Each
// position is stored with SetLocation as "%f" texts; a failure (no bus, no
// service, access refused) stores "unknow" for both coordinates.
//
// The service is spoken to on a GLib main context running on a thread of
// the utility's own, so no call blocks its caller for long.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/userdefaults.h"

namespace analytics {

// The coordinate text of a position value: "%f" in the C locale.
std::string CoordinateText(double degrees);

class LocationUtil {
 public:
  // The distance (metres) the device must move before a new position is
  // delivered.
  static constexpr unsigned kDistanceThresholdMetres = 1000;

  // desktop_id: the application's desktop file name without ".desktop",
  // which the location service shows the user and checks its permissions
  // against.
  explicit LocationUtil(platform::UserDefaults& defaults, std::string desktop_id = "korvana");
  ~LocationUtil();
  LocationUtil(const LocationUtil&) = delete;
  LocationUtil& operator=(const LocationUtil&) = delete;

  // Starts the location updates when the setting is on and they are not
  // running yet; otherwise does nothing. Answers whether they run.
  bool GetLocation();
  // Stops the updates (telling the service) and waits for the utility's
  // thread; nothing is stored once this returns. Safe to call repeatedly.
  void Stop();
  // Whether updates have been started and not stopped.
  bool Running() const;

 private:
  struct Session;
  void Run(Session* session);

  platform::UserDefaults& defaults_;
  const std::string desktop_id_;
  uint64_t observer_id_ = 0;

  mutable std::mutex mu_;   // guards session_ and thread_ (start and stop)
  std::mutex store_mu_;     // orders stores against Stop
  Session* session_ = nullptr;
  std::thread thread_;
};

}  // namespace analytics
