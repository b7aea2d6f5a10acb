/*
 * Runs a private D-Bus daemon in a temporary folder, plus service programs connected to it, so
 * that tests have a bus of their own. Start writes the configuration, spawns the daemon and reads
 * its address from a pipe; NameOwned and RunService need that address and answer false while it is
 * empty. The children's pids live in pid_ and services_, and Stop ends the services before the
 * daemon. Methods that go through Fail leave the reason in error_. The destructor stops the
 * children first, then puts the environment variable back and removes the folder.
 */
#include "testing/privatebus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "testing/temphome.h"

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// A bus for tests only: one user, everything allowed, no activation of
// services from the system's folders.
std::string BusConfig(const std::string& socket) {
  // EXTERNAL identifies a client by the user id of its socket peer, so no keys or cookies have to
  // be set up. The listen path lies in the test's own folder, which keeps parallel buses apart.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path=" +
         socket +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_type=\"method_call\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Our environment with the given variables replaced.
std::vector<std::string> BusChildEnv(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The comparison takes in the "=" after the name. Replacing "PATH" therefore drops "PATH=/bin"
    // but keeps "PATHEXT=1".
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& kv) {
      return entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

// Starts a program (no shell): stdin and stdout from /dev/null unless
// out_fd is given (then it becomes descriptor out_target), stderr appended
// to err_path. Answers its pid or -1.
pid_t SpawnOnBus(std::vector<std::string> argv, std::vector<std::string> env, const std::string& err_path,
                 int out_fd = -1, int out_target = 1) {
  // posix_spawn wants arrays of char* that end in a null pointer. The pointers refer to the
  // by-value parameters argv and env, so those strings must not be changed or moved before the
  // call.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added, so a target of 1 replaces the /dev/null opened just
  // above, while 3 is an extra descriptor. The duplicate does not inherit close-on-exec, which is
  // how it survives into a program although the pipe was made with O_CLOEXEC.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, out_target);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number, so pid counts only when rc is 0.
  return rc == 0 ? pid : -1;
}

// Whether the child has ended (reaped then).
bool Ended(pid_t pid) {
  int status = 0;
  // With WNOHANG a running child gives 0 and an error gives -1, so both count as not ended.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// SIGTERM, then SIGKILL when it has not ended within two seconds (a
// stopped child is continued so it can take the SIGTERM).
void Terminate(pid_t pid) {
  // kill treats 0 and -1 as whole groups of processes, so a pid that was never started must stop
  // here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  const auto end = Clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (Clock::now() < end) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD for a child already reaped, means there is nothing
    // left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait has no time limit; it repeats only when a signal
  // interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string DBusFakeProgram(const std::string& name) { return std::string(KORVANA_DBUS_FAKES_DIR) + "/" + name; }

PrivateBus::PrivateBus() {
  char tmpl[] = "/tmp/korvana-bus-XXXXXX";
  // On failure dir_ stays empty, which Start reports and the destructor takes as nothing to
  // remove.
  if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

PrivateBus::~PrivateBus() {
  Stop();
  if (exported_) {
    if (had_previous_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  if (!dir_.empty()) RemoveTree(dir_);
}

bool PrivateBus::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool PrivateBus::Start(std::chrono::milliseconds bound) {
  if (dir_.empty()) return Fail("no temporary folder");
  if (pid_ > 0) return Fail("already started");
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return Fail("dbus-daemon is not installed (Debian dbus-daemon)");
  const std::string config = dir_ + "/bus.conf";
  if (!WriteFile(config, BusConfig(dir_ + "/bus"))) return Fail("cannot write " + config);

  int fds[2];
  // The parent closes its write end right after the spawn. The daemon then holds the remaining
  // one, so its early death shows up as end of file instead of using up the whole bound.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe failed");
  // dbus-daemon writes its address, one line, to descriptor 3.
  pid_ = SpawnOnBus({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                     "--nosyslog", "--print-address=3"},
                    BusChildEnv({}), dir_ + "/bus.log", fds[1], 3);
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return Fail("cannot start dbus-daemon");
  }
  std::string line;
  const auto end = Clock::now() + bound;
  // The address may arrive in pieces, so reading goes on until a newline. The deadline is fixed:
  // with a bound of 5000 ms and 1200 ms used, the next poll waits at most 3800 ms. A time-out or
  // an interrupted poll returns to the deadline check.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const size_t nl = line.find('\n');
  // A time-out, an early end of file and an empty first line all land here. Stop also resets pid_,
  // so Start can be tried again.
  if (nl == std::string::npos || nl == 0) {
    Stop();
    return Fail("dbus-daemon gave no address: " + Log());
  }
  address_ = line.substr(0, nl);
  return true;
}

void PrivateBus::ExportAsSystemBus(const std::string& address) {
  // Only the first call saves the old value. Saving again on a second call would record our own
  // address, and the destructor would put that back. had_previous_ tells an unset variable from an
  // empty one.
  if (!exported_) {
    const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    had_previous_ = old != nullptr;
    if (old != nullptr) previous_ = old;
    exported_ = true;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

// False also covers a question that could not be asked, because of a missing address, a failed
// pipe or a failed spawn.
bool PrivateBus::NameOwned(const std::string& name) {
  if (address_.empty()) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid =
      SpawnOnBus({"/usr/bin/dbus-send", "--bus=" + address_, "--print-reply", "--reply-timeout=2000",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                  "string:" + name},
                 BusChildEnv({}), "/dev/null", fds[1], 1);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return false;
  }
  // The reply ends in "boolean true" or "boolean false"; the exit status
  // alone cannot tell them apart. dbus-send ends within its reply time-out,
  // so reading to the end is bounded.
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // The answer has been read by now, so the exit status is not needed; this call mainly reaps the
  // child.
  Terminate(pid);
  return out.find("boolean true") != std::string::npos;
}

bool PrivateBus::RunService(const std::vector<std::string>& argv, const std::string& name,
                            std::chrono::milliseconds bound) {
  if (address_.empty()) return Fail("the bus is not started");
  if (argv.empty()) return Fail("no program");
  // Both variables name the private bus, so a program ends up here whether it asks for the system
  // or the session bus.
  const pid_t pid = SpawnOnBus(argv,
                               BusChildEnv({{"DBUS_SYSTEM_BUS_ADDRESS", address_},
                                            {"DBUS_SESSION_BUS_ADDRESS", address_}}),
                               dir_ + "/services.log");
  if (pid < 0) return Fail("cannot start " + argv[0]);
  // Recorded before the wait. Success leaves the pid for Stop to end; both failure paths below
  // take it out again.
  services_.push_back(pid);
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    if (NameOwned(name)) return true;
    // Ended has reaped the child, so its pid must leave services_: the system may reuse the
    // number, and a later Stop would signal a stranger.
    if (Ended(pid)) {
      services_.erase(std::remove(services_.begin(), services_.end(), pid), services_.end());
      return Fail(argv[0] + " ended before owning " + name + ": " + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Terminate(pid);
  services_.erase(std::remove(services_.begin(), services_.end(), pid), services_.end());
  return Fail(argv[0] + " did not own " + name + " in time: " + Log());
}

void PrivateBus::Stop() {
  // Services go first, while their bus still runs. With the list empty and pid_ at -1, a second
  // Stop does nothing.
  for (pid_t pid : services_) Terminate(pid);
  services_.clear();
  Terminate(pid_);
  pid_ = -1;
}

std::string PrivateBus::Log() const {
  return ReadFile(dir_ + "/bus.log") + ReadFile(dir_ + "/services.log");
}

}  // namespace testing_support
