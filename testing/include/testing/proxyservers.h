#pragma once
// Loopback peers and real proxy servers for socket tests.
//
// TcpEchoServer and UdpEchoPeer answer every byte / datagram they receive on
// 127.0.0.1 from a thread of their own, on a port the system chose. The proxy
// servers are the Debian packages (tinyproxy, squid, danted) started on a
// free 127.0.0.1 port with a configuration written into a temporary folder
// (pid file, logs and any cache live there too) and stopped (kill + wait) by
// Stop or the destructor. Start answers an AssertionResult, so a test writes
// ASSERT_TRUE(server.Start()) and a server that cannot start fails the test
// with its reason and the tail of its log.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Entries of /proc/self/fd: compare before/after to find leaked descriptors.
int CountOpenDescriptors();

// Threads of this process (entries of /proc/self/task). Under ThreadSanitizer
// the sanitizer's own background thread is started before the first count, so
// that counts taken before and after some work compare alike.
int CountThreads();

// A 127.0.0.1 port that was free a moment ago (TCP, or UDP when udp is true).
uint16_t FreeLoopbackPort(bool udp = false);

// A 127.0.0.1 TCP port held bound but not listening while the object lives:
// a connect to it is refused. A port merely free a moment ago may meanwhile
// be taken by a listener of a test running beside, or be handed out by the
// kernel as the connecting socket's own port, which then connects to itself.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Accepts any number of connections and echoes what each sends until the
// peer closes. Lives until destroyed (bounded: the thread polls a stop flag).
class TcpEchoServer {
 public:
  TcpEchoServer();
  ~TcpEchoServer();
  TcpEchoServer(const TcpEchoServer&) = delete;
  TcpEchoServer& operator=(const TcpEchoServer&) = delete;
  uint16_t port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void Run();
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Sends every datagram back to where it came from.
class UdpEchoPeer {
 public:
  UdpEchoPeer();
  ~UdpEchoPeer();
  UdpEchoPeer(const UdpEchoPeer&) = delete;
  UdpEchoPeer& operator=(const UdpEchoPeer&) = delete;
  uint16_t port() const { return port_; }
  // Datagrams received so far.
  int received() const { return received_.load(); }

 private:
  void Run();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// A server process started from a written configuration.
class ProxyServerProcess {
 public:
  virtual ~ProxyServerProcess();
  ProxyServerProcess(const ProxyServerProcess&) = delete;
  ProxyServerProcess& operator=(const ProxyServerProcess&) = delete;

  // Writes the configuration, starts the server and waits (bounded) until its
  // port accepts connections.
  ::testing::AssertionResult Start();
  // Kills the server (its process group) and waits for it; idempotent.
  void Stop();
  // Each later Start listens on the port the server had before (a server
  // coming back at the address its clients keep) rather than a new one.
  void KeepPortOnRestart() { keepPort_ = true; }

  const char* host() const { return "127.0.0.1"; }
  uint16_t port() const { return port_; }
  // The temporary folder (ends with "/").
  const std::string& dir() const { return dir_; }
  // The tail of the server's log files, for failure messages.
  std::string LogTail() const;

 protected:
  explicit ProxyServerProcess(const char* name);
  // Writes the configuration for port_ into dir_; answers the command line
  // (argv[0] first) or an error text in *error.
  virtual bool Prepare(std::vector<std::string>* argv, std::string* error) = 0;
  // Log files to show on failure (relative to dir_).
  virtual std::vector<std::string> LogFiles() const = 0;

  std::string name_;
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool keepPort_ = false;
};

// tinyproxy: CONNECT to any port, clients from 127.0.0.1; Basic
// authentication when user is not empty.
class TinyproxyServer : public ProxyServerProcess {
 public:
  explicit TinyproxyServer(std::string user = "", std::string password = "");
  ~TinyproxyServer() override;

 protected:
  bool Prepare(std::vector<std::string>* argv, std::string* error) override;
  std::vector<std::string> LogFiles() const override;

 private:
  std::string user_, password_;
};

// squid without a cache: CONNECT to any port, clients from 127.0.0.1; with
// ntlm true every request needs NTLM authentication through squid's fake
// helper (any user and password are accepted once the exchange is complete).
class SquidServer : public ProxyServerProcess {
 public:
  explicit SquidServer(bool ntlm);
  ~SquidServer() override;

 protected:
  bool Prepare(std::vector<std::string>* argv, std::string* error) override;
  std::vector<std::string> LogFiles() const override;

 private:
  bool ntlm_;
};

// danted: SOCKS4 and SOCKS5 (CONNECT, UDP ASSOCIATE) from and to 127.0.0.0/8.
class DanteServer : public ProxyServerProcess {
 public:
  enum class Auth {
    kNone,              // SOCKS5 method "none" only (SOCKS4 works)
    kUserPassword,      // SOCKS5 user name/password only (SOCKS4 refused)
    kUserPasswordOrNone // user name/password preferred, "none" for SOCKS4
  };
  explicit DanteServer(Auth auth);
  ~DanteServer() override;

  // The system account the user name/password method checks; created
  // (idempotently) by Start when the method needs it.
  static const char* user() { return "korvanasocks"; }
  static const char* password() { return "Socks-Pass-7"; }

 protected:
  bool Prepare(std::vector<std::string>* argv, std::string* error) override;
  std::vector<std::string> LogFiles() const override;

 private:
  Auth auth_;
};

}  // namespace testing_support
