/*
 * Provides the network peers for proxy tests, all on loopback: echo servers inside the process, a
 * port that refuses connections, and real proxy programs as child processes. Each echo peer runs
 * one thread that polls in short slices and checks stop_; its destructor sets the flag, joins the
 * thread and then closes the socket. ProxyServerProcess::Start chooses a port, lets the derived
 * class write its configuration and command line in Prepare, forks, and waits until the port
 * accepts. Stop signals the server's whole process group and reaps the server. Two further helpers
 * count the process's descriptors and threads.
 */
#include "testing/proxyservers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temphome.h"

namespace testing_support {
namespace {

// The echo loops look at stop_ at least this often while idle, so joining an idle thread takes
// about 50 ms at most.
constexpr int kPollMs = 50;
constexpr auto kStartBound = std::chrono::seconds(30);
constexpr auto kStopBound = std::chrono::seconds(10);

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Port and address go in network byte order. Port 0, as BindLoopback passes it, lets the kernel
  // choose a free port at bind.
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// Binds a socket of the type to 127.0.0.1:0; answers it and its port.
int BindLoopback(int type, uint16_t* port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = Loopback(0);
  socklen_t len = sizeof sa;
  // getsockname overwrites sa with the address really bound, so sin_port changes from 0 to the
  // kernel's choice.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

bool PortAccepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa = Loopback(port);
  // On loopback a port without a listener refuses at once. A successful connection is closed
  // straight away, so a server sees a short connection without data for a successful probe.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

std::string Tail(const std::string& text, size_t max) {
  // With max 3000, a text of 5000 characters becomes "..." and its last 3000, 3003 in all.
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Runs a command line (no shell) with optional standard input; answers its exit status.
int RunCommand(const std::vector<std::string>& argv, const std::string& input) {
  // O_CLOEXEC removes both original pipe ends when the child executes its program, leaving just
  // the copy at descriptor 0. Without it the child would hold the write end of its own input and
  // never see the end of it.
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  if (pid == 0) {
    ::dup2(in[0], 0);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // The write end has to be closed before this wait: a program that reads its input to the end
  // would otherwise wait for us while we wait for it.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives -1, the same as a failed pipe or fork; 127 comes from a
  // failed execv.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Entries of a /proc directory, -1 when it cannot be read.
static int CountEntries(const char* path) {
  int count = 0;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) {
    // This leaves out "." and ".."; the entries that count in these folders have numbers for
    // names.
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

int CountOpenDescriptors() {
  const int count = CountEntries("/proc/self/fd");
  // With descriptors 0, 1 and 2 open, opendir adds a fourth that is listed as well, so 4 entries
  // give the answer 3.
  return count < 0 ? -1 : count - 1;  // the directory's own descriptor
}

int CountThreads() {
#if defined(__SANITIZE_THREAD__)
  // The sanitizer starts its thread with the process's first new thread.
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
#endif
  return CountEntries("/proc/self/task");
}

// The kernel picks the port, and the socket is closed before returning so that a server started
// next can bind the number. Zero means that no port could be bound.
uint16_t FreeLoopbackPort(bool udp) {
  uint16_t port = 0;
  int fd = BindLoopback(udp ? SOCK_DGRAM : SOCK_STREAM, &port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

// The socket is bound but never listens, so TCP connections to it are refused. Holding it open
// keeps the port from being handed to another process while the object lives.
RefusingPort::RefusingPort() { fd_ = BindLoopback(SOCK_STREAM, &port_); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

// ------------------------------------------------------------ echo peers

TcpEchoServer::TcpEchoServer() {
  listen_fd_ = BindLoopback(SOCK_STREAM, &port_);
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns; the kernel queues it until Run accepts. After a failure port_ is 0 and no thread
  // exists.
  if (listen_fd_ >= 0 && ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    port_ = 0;
  }
  if (listen_fd_ >= 0) thread_ = std::thread([this] { Run(); });
}

TcpEchoServer::~TcpEchoServer() {
  stop_ = true;
  // The thread must be gone before the socket is closed, since Run still polls that descriptor and
  // its number could be reused.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TcpEchoServer::Run() {
  // Slot 0 is the listening socket and the clients follow from slot 1; the clean-up at the end of
  // Run relies on this.
  std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
  while (!stop_) {
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    // Going from the back lets a client be erased without skipping another, because only slots
    // already visited move. The listener comes last, so a client it adds waits for the next poll.
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      if (i == 0) {
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++accepted_;
          fds.push_back({c, POLLIN, 0});
        }
        continue;
      }
      char buf[16384];
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      // A result of 0 means the peer has closed its side. EAGAIN and EINTR only mean there is no
      // data now, so the client stays.
      bool drop = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      // Echo everything back (blocking with a bound: the peer reads as it sends).
      for (ssize_t off = 0; !drop && n > 0 && off < n;) {
        pollfd w{fds[i].fd, POLLOUT, 0};
        if (::poll(&w, 1, 5000) <= 0) {
          drop = true;
          break;
        }
        ssize_t s = ::send(fds[i].fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (s < 0 && errno != EAGAIN && errno != EINTR) drop = true;
        if (s > 0) off += s;
      }
      if (drop) {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
    for (auto& p : fds) p.revents = 0;
  }
  for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
}

UdpEchoPeer::UdpEchoPeer() {
  fd_ = BindLoopback(SOCK_DGRAM, &port_);
  if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
}

UdpEchoPeer::~UdpEchoPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void UdpEchoPeer::Run() {
  // Larger than any UDP payload over IPv4, so a datagram is not cut short.
  char buf[65536];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    // Unlike TCP, a length of 0 is a valid empty datagram here; it is counted and sent back too.
    if (n < 0) continue;
    ++received_;
    ::sendto(fd_, buf, static_cast<size_t>(n), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// ------------------------------------------------------------ server processes

ProxyServerProcess::ProxyServerProcess(const char* name) : name_(name) {
  char tmpl[] = "/tmp/korvana-proxy-XXXXXX";
  if (char* d = ::mkdtemp(tmpl)) {
    // dir_ ends in a slash, so callers append bare file names. It stays empty when the folder
    // could not be made, and Start then fails.
    dir_ = std::string(d) + "/";
    // The servers drop root for an unprivileged account that writes its logs here.
    ::chmod(d, 0777);
  }
}

ProxyServerProcess::~ProxyServerProcess() {
  Stop();
  if (!dir_.empty()) RemoveTree(dir_);
}

::testing::AssertionResult ProxyServerProcess::Start() {
  // Starting a running server changes nothing and counts as success.
  if (pid_ > 0) return ::testing::AssertionSuccess();
  if (dir_.empty()) return ::testing::AssertionFailure() << name_ << ": cannot create a temporary folder";
  // With keepPort_ set, a restart uses the earlier port again, so clients configured with it can
  // reconnect; otherwise each start takes a new one. The choice has to precede Prepare, which
  // writes port_ into the configuration.
  if (!keepPort_ || port_ == 0) port_ = FreeLoopbackPort();
  if (port_ == 0) return ::testing::AssertionFailure() << name_ << ": no free loopback port";
  std::vector<std::string> argv;
  std::string error;
  if (!Prepare(&argv, &error)) return ::testing::AssertionFailure() << name_ << ": " << error;
  if (!IsExecutable(argv[0]))
    return ::testing::AssertionFailure() << name_ << ": " << argv[0]
                                         << " is missing (install the Debian package listed in scripts/deps.txt)";
  std::string out = dir_ + "console.log";
  pid_ = ::fork();
  if (pid_ < 0) return ::testing::AssertionFailure() << name_ << ": fork failed: " << std::strerror(errno);
  if (pid_ == 0) {
    // Own process group, so that Stop reaches the server's helpers and children too.
    ::setpgid(0, 0);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // Input is empty so that the server cannot read the test's terminal. The close_range after it
    // drops whatever else was inherited, so the server does not keep the test's sockets or pipes
    // open.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::close_range(3, ~0U, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);  // also from here, so that Stop never races the child's own call
  bool exited = false;
  int status = 0;
  bool ready = WaitUntil(
      [&] {
        // Checking for an exit before the port reports a server with a bad configuration at once
        // instead of after 30 seconds. It also keeps the success of another listener on that port
        // from hiding a server that has already ended.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          exited = true;
          return true;
        }
        return PortAccepts(port_);
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kStartBound));
  if (exited) {
    // waitpid has reaped the process, so its number must be forgotten before a later Stop could
    // signal it.
    pid_ = -1;
    return ::testing::AssertionFailure() << name_ << " exited at start (status " << status << "):\n" << LogTail();
  }
  if (!ready) {
    // The log is taken before Stop, so it shows the state that led to the time-out without the
    // shutdown messages.
    std::string log = LogTail();
    Stop();
    return ::testing::AssertionFailure() << name_ << " did not accept connections on 127.0.0.1:" << port_
                                         << " within " << kStartBound.count() << " s:\n"
                                         << log;
  }
  return ::testing::AssertionSuccess();
}

void ProxyServerProcess::Stop() {
  // The kills below negate pid_ to address its process group, so they need the positive pid of a
  // started server.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // waitpid covers the main process only. Its group lives on while helpers remain in it, which is
  // why the group is killed even after a clean end; for an empty group that kill merely fails.
  bool gone = WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                        std::chrono::duration_cast<std::chrono::milliseconds>(kStopBound));
  if (!gone) {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  } else {
    // Children that outlive the main process (helpers) go too.
    ::kill(-pid_, SIGKILL);
  }
  pid_ = -1;
}

// The server's own logs come first and the console last, each cut to its last 3000 characters.
// Empty ones are left out, so a server that wrote nothing gives an empty text.
std::string ProxyServerProcess::LogTail() const {
  std::string text;
  std::vector<std::string> files = LogFiles();
  files.push_back("console.log");
  for (const auto& f : files) {
    std::string content = ReadFile(dir_ + f);
    if (!content.empty()) text += "--- " + f + ":\n" + Tail(content, 3000) + "\n";
  }
  return text;
}

// ------------------------------------------------------------ tinyproxy

TinyproxyServer::TinyproxyServer(std::string user, std::string password)
    : ProxyServerProcess("tinyproxy"), user_(std::move(user)), password_(std::move(password)) {}
// This runs before the base destructor, which then finds pid_ at -1 and has just the folder left
// to remove.
TinyproxyServer::~TinyproxyServer() { Stop(); }

bool TinyproxyServer::Prepare(std::vector<std::string>* argv, std::string* error) {
  // The -d in the command line keeps tinyproxy in the foreground. If it went into the background,
  // the forked process would end and Start would report an exit.
  std::ostringstream conf;
  conf << "User nobody\nGroup nogroup\n"
       << "Port " << port_ << "\nListen 127.0.0.1\nBind 127.0.0.1\n"
       << "Timeout 60\nMaxClients 50\n"
       << "LogFile \"" << dir_ << "tinyproxy.log\"\nLogLevel Info\n"
       << "PidFile \"" << dir_ << "tinyproxy.pid\"\n"
       << "Allow 127.0.0.1\n";
  // No ConnectPort line: CONNECT is allowed to every port.
  if (!user_.empty()) conf << "BasicAuth " << user_ << " " << password_ << "\n";
  if (!WriteFile(dir_ + "tinyproxy.conf", conf.str())) {
    *error = "cannot write " + dir_ + "tinyproxy.conf";
    return false;
  }
  *argv = {"/usr/bin/tinyproxy", "-d", "-c", dir_ + "tinyproxy.conf"};
  return true;
}

std::vector<std::string> TinyproxyServer::LogFiles() const { return {"tinyproxy.log"}; }

// ------------------------------------------------------------ squid

SquidServer::SquidServer(bool ntlm) : ProxyServerProcess("squid"), ntlm_(ntlm) {}
SquidServer::~SquidServer() { Stop(); }

bool SquidServer::Prepare(std::vector<std::string>* argv, std::string* error) {
  std::ostringstream conf;
  conf << "http_port 127.0.0.1:" << port_ << "\n"
       << "pid_filename " << dir_ << "squid.pid\n"
       << "cache_log " << dir_ << "cache.log\n"
       << "access_log stdio:" << dir_ << "access.log\n"
       << "cache_store_log none\n"
       << "coredump_dir " << dir_ << "\n"
       << "cache deny all\ncache_mem 8 MB\n"
       << "cache_effective_user proxy\n"
       << "visible_hostname korvana-test\n"
       << "shutdown_lifetime 0 seconds\n"
       << "dns_nameservers 127.0.0.1\n"
       << "pinger_enable off\n"
       << "workers 1\n"
       << "acl loopback src 127.0.0.0/8\n";
  if (ntlm_) {
    conf << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
         << "auth_param ntlm children 2 startup=1\n"
         << "acl authed proxy_auth REQUIRED\n"
         << "http_access deny !authed\n";
  }
  conf << "http_access allow loopback\nhttp_access deny all\n";
  if (!WriteFile(dir_ + "squid.conf", conf.str())) {
    *error = "cannot write " + dir_ + "squid.conf";
    return false;
  }
  // -N: stay in the foreground as one process; -d 1: start-up problems on the
  // console; -n: a service name of its own, so that parallel instances share
  // no named resources.
  *argv = {"/usr/sbin/squid", "-N", "-d", "1", "-n", "korvana" + std::to_string(port_), "-f", dir_ + "squid.conf"};
  return true;
}

std::vector<std::string> SquidServer::LogFiles() const { return {"cache.log", "access.log"}; }

// ------------------------------------------------------------ dante

DanteServer::DanteServer(Auth auth) : ProxyServerProcess("danted"), auth_(auth) {}
DanteServer::~DanteServer() { Stop(); }

namespace {

// The user name/password method checks the system's accounts: make sure ours
// exists with its password. Serialised between parallel test processes.
bool EnsureSocksUser(std::string* error) {
  // The lock file stays in place after use: removing it could leave two processes holding locks on
  // different files of the same name. O_CLOEXEC keeps the lock's descriptor out of the commands
  // run below.
  int lock = ::open("/tmp/korvana-socks-user.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    *error = "cannot lock /tmp/korvana-socks-user.lock";
    return false;
  }
  bool ok = true;
  // The account gets no home folder and no login shell, as it serves just for the password check.
  if (::getpwnam(DanteServer::user()) == nullptr) {
    int rc = RunCommand({"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin", DanteServer::user()}, "");
    if (rc != 0 && rc != 9) {  // 9: it exists already
      *error = "useradd " + std::string(DanteServer::user()) + " failed (" + std::to_string(rc) +
               "); the tests need root";
      ok = false;
    }
  }
  // The password is set even when the account already existed, so one left with another password
  // works again. chpasswd reads "user:password" lines from standard input, which keeps the
  // password out of the process list.
  if (ok) {
    std::string line = std::string(DanteServer::user()) + ":" + DanteServer::password() + "\n";
    int rc = RunCommand({"/usr/sbin/chpasswd"}, line);
    if (rc != 0) {
      *error = "chpasswd for " + std::string(DanteServer::user()) + " failed (" + std::to_string(rc) + ")";
      ok = false;
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

}  // namespace

bool DanteServer::Prepare(std::vector<std::string>* argv, std::string* error) {
  // The system account is needed for both methods that include "username"; without authentication
  // this step, and with it the need for root in useradd, falls away.
  if (auth_ != Auth::kNone && !EnsureSocksUser(error)) return false;
  // The last case lists both methods, so a client may log in or connect without a name.
  const char* method = auth_ == Auth::kNone ? "none" : auth_ == Auth::kUserPassword ? "username" : "username none";
  std::ostringstream conf;
  conf << "logoutput: " << dir_ << "danted.log\n"
       << "errorlog: " << dir_ << "danted.err\n"
       << "internal: 127.0.0.1 port = " << port_ << "\n"
       << "external: 127.0.0.1\n"
       << "clientmethod: none\n"
       << "socksmethod: " << method << "\n"
       << "user.privileged: root\nuser.unprivileged: nobody\n"
       << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: error\n}\n"
       << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
       << "  command: connect udpassociate bindreply udpreply\n  log: error connect disconnect\n}\n"
       << "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  log: connect error\n}\n";
  // The command line has no -D, so danted stays in the foreground and pid_ remains the server's
  // main process.
  if (!WriteFile(dir_ + "danted.conf", conf.str())) {
    *error = "cannot write " + dir_ + "danted.conf";
    return false;
  }
  *argv = {"/usr/sbin/danted", "-f", dir_ + "danted.conf", "-p", dir_ + "danted.pid"};
  return true;
}

std::vector<std::string> DanteServer::LogFiles() const { return {"danted.log", "danted.err"}; }

}  // namespace testing_support
