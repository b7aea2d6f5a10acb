#pragma once
// Reachability of the internet, for any number of observers: one watch of
// the kernel's routing table (an rtnetlink socket for link and IPv4/IPv6
// route events, read by a thread of its own) that re-evaluates the default
// route after each burst of events and posts each change of status to the
// main loop. The environment variable KORVANA_NETWORK ("none", "cellular" or
// "wifi") scripts the status instead: no socket is opened, and a test may
// change the scripted status at run time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linelog.h"
#include "platform/network/routetable.h"

namespace platform {
class MainLoop;
}

namespace platform::network {

// Where the monitor's log lines go (standard error until set).
void SetReachabilityLog(LineLogFunction fn);

class ReachabilityMonitor {
 public:
  // The environment variable that scripts the status.
  static constexpr const char* kScriptVariable = "KORVANA_NETWORK";

  struct Options {
    // Set: no socket; this status until SetScriptedStatus changes it.
    std::optional<ReachabilityStatus> scripted;
    // Where each link's "uevent" is read ("<folder>/<name>/uevent").
    std::string sysClassNet = "/sys/class/net";
    // Where observers are called (null: the process's main loop).
    MainLoop* loop = nullptr;
  };

  // The process's monitor, made on first use from KORVANA_NETWORK: scripted
  // by a valid value, watching the kernel otherwise (a value that is none of
  // the three is logged and ignored).
  static std::shared_ptr<ReachabilityMonitor> Shared();
  // A monitor of its own (tests; the app uses Shared()).
  static std::shared_ptr<ReachabilityMonitor> Create(Options options);
  // "none" 0, "cellular" 1, "wifi" 2; nothing for any other text.
  static std::optional<ReachabilityStatus> ParseScript(const char* text);

  ~ReachabilityMonitor();
  ReachabilityMonitor(const ReachabilityMonitor&) = delete;
  ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

  // The status now (any thread). A monitor that watches the kernel knows it
  // from its creation on; unknown when the routes cannot be watched.
  ReachabilityStatus Status() const;
  bool Scripted() const { return scripted_; }
  // Whether the kernel's route events are being read.
  bool Watching() const { return watch_ != nullptr; }

  // Calls fn on the main loop with the status current when the call runs
  // (posted at once), then with each change, until RemoveObserver; every
  // observer is kept, however many there are. An observer is never given
  // the same status twice in a row. Answers an id (never 0; 0 for an empty
  // fn).
  uint64_t AddObserver(std::function<void(ReachabilityStatus)> fn);
  // Once this returns fn is not called again (a call running on another
  // thread has ended; an observer may remove itself from inside its call).
  bool RemoveObserver(uint64_t id);
  size_t ObserverCount() const;

  // Scripted monitors only: posts a change to status, as the kernel's watch
  // would. Answers false (and does nothing) for a watching monitor.
  bool SetScriptedStatus(ReachabilityStatus status);

  struct State;
  class Watch;

 private:
  explicit ReachabilityMonitor(Options options);

  bool scripted_ = false;
  std::shared_ptr<State> state_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace platform::network
