#pragma once
// A private D-Bus message bus for tests: dbus-daemon from Debian's package,
// run in the foreground as our child with a system-like configuration
// written into a temporary folder, listening only on a socket there. Fake
// services (programs that talk to the bus named by DBUS_SYSTEM_BUS_ADDRESS
// or DBUS_SESSION_BUS_ADDRESS) run on it as further children. The machine's
// own buses are never touched.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// The path of a fake service program kept in testing/dbusfakes/.
std::string DBusFakeProgram(const std::string& name);

class PrivateBus {
 public:
  PrivateBus();
  // Stops the programs and the bus, restores the environment and removes
  // the folder.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Starts the bus and waits (bounded) for its address; false with the
  // reason in error().
  bool Start(std::chrono::milliseconds bound = std::chrono::seconds(10));
  const std::string& error() const { return error_; }
  // The bus's address ("unix:path=…,guid=…"); empty before Start.
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }
  const std::string& folder() const { return dir_; }

  // Points DBUS_SYSTEM_BUS_ADDRESS of this process at the bus (or at any
  // other address, such as one where nothing listens); the earlier value
  // comes back on destruction.
  void ExportAsSystemBus() { ExportAsSystemBus(address_); }
  void ExportAsSystemBus(const std::string& address);

  // Runs a program (no shell; argv[0] a path) with both bus variables set to
  // this bus and waits (bounded) until it owns the name; false with the
  // reason in error() when it ended or the bound passed (it is stopped
  // then). Its standard error goes to a file in folder().
  bool RunService(const std::vector<std::string>& argv, const std::string& name,
                  std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Whether the name has an owner on the bus now.
  bool NameOwned(const std::string& name);
  // The pids of the programs started by RunService that still run.
  const std::vector<pid_t>& services() const { return services_; }

  // Stops the services, then the bus: SIGTERM, SIGKILL after a bound.
  void Stop();
  // The standard error of the bus and its services so far.
  std::string Log() const;

 private:
  bool Fail(const std::string& why);

  std::string dir_;
  std::string address_;
  std::string error_;
  pid_t pid_ = -1;
  std::vector<pid_t> services_;
  bool exported_ = false;
  bool had_previous_ = false;
  std::string previous_;
};

}  // namespace testing_support
