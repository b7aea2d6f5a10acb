#include "pureftpd/pureftpd.h"

#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "servers/webapi/webapiserver.h"

namespace testing_support {
namespace {

// The account's files belong to this unprivileged user, so that the
// server's permission checks apply (a read-only folder refuses uploads).
constexpr uid_t kFtpUid = 65534;
constexpr gid_t kFtpGid = 65534;
constexpr auto kGreetBound = std::chrono::seconds(15);
constexpr int kPassivePorts = 20;

// Whether nothing listens or is bound on 127.0.0.1:port just now.
bool LoopbackPortFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// The first port of a passive range all of whose ports are free, tried at
// random among ranges below the kernel's ephemeral ports (so that servers of
// tests running beside rarely share one); 0 when none was found.
int FreePassiveRange() {
  std::random_device rd;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int low = 20000 + static_cast<int>(rd() % 500) * kPassivePorts;
    bool free = true;
    for (int port = low; free && port < low + kPassivePorts; ++port) free = LoopbackPortFree(port);
    if (free) return low;
  }
  return 0;
}

// Runs argv with input on its standard input; answers the exit status and
// the combined output in *output.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return -1;
  }
  // The input is a few bytes: it fits in the pipe without waiting.
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output->append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to the port and reads until the last line of the greeting
// ("220 ..."), within the deadline.
bool ReadsGreeting(uint16_t port, std::chrono::steady_clock::time_point deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string text;
    char buf[512];
    while (!ok && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      ok = text.rfind("220 ", 0) == 0 || text.find("\n220 ") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

// The account's line of pure-pw's password file: name, hash, uid, gid,
// gecos, home ("/./" chroots there), upload bandwidth in bytes per second,
// then the limits left unset (18 fields). pure-pw useradd would hash with
// argon2id at a cost of some two seconds of CPU, which the server pays again
// at every login: the tests log in dozens of times, on a machine whose cores
// the other tests need. A SHA-512 crypt hash of few rounds is checked with
// crypt() like any hash that is not one of libsodium's.
bool WriteAccount(const std::string& passwdFile, const PureFtpdOptions& options, const std::string& home,
                  std::string* error) {
  crypt_data data{};
  const char* hash = ::crypt_r(options.password.c_str(), "$6$rounds=1000$korvanatestsalt$", &data);
  if (hash == nullptr || hash[0] != '$') {
    *error = "crypt_r could not hash the account's password";
    return false;
  }
  const std::string upload = options.uploadKBps > 0 ? std::to_string(options.uploadKBps * 1024) : "";
  const std::string line = options.user + ":" + hash + ":" + std::to_string(kFtpUid) + ":" + std::to_string(kFtpGid) +
                           "::" + home + "/./:" + upload + ":::::::::::\n";
  std::FILE* out = std::fopen(passwdFile.c_str(), "w");
  bool written = out != nullptr && std::fwrite(line.data(), 1, line.size(), out) == line.size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) *error = "cannot write " + passwdFile;
  return written;
}

}  // namespace

PureFtpd::PureFtpd(PureFtpdOptions options) : ProxyServerProcess("pure-ftpd"), options_(std::move(options)) {
  if (!dir_.empty()) {
    root_ = dir_ + "root";
    ::mkdir(root_.c_str(), 0755);
    if (::chown(root_.c_str(), kFtpUid, kFtpGid) != 0) root_.clear();
  }
}

PureFtpd::~PureFtpd() { Stop(); }

std::string PureFtpd::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

bool PureFtpd::Prepare(std::vector<std::string>* argv, std::string* error) {
  if (root_.empty()) {
    *error = "cannot make the account's home folder (pure-ftpd runs as root only)";
    return false;
  }
  const std::string passwd = dir_ + "pureftpd.passwd", pdb = dir_ + "pureftpd.pdb";
  if (::access("/usr/bin/pure-pw", X_OK) != 0) {
    *error = "/usr/bin/pure-pw is missing (install the Debian package pure-ftpd, listed in scripts/deps.txt)";
    return false;
  }
  if (::access(passwd.c_str(), F_OK) != 0) {
    if (!WriteAccount(passwd, options_, root_, error)) return false;
    std::string out;
    if (RunWithInput({"/usr/bin/pure-pw", "mkdb", pdb, "-f", passwd}, "", &out) != 0) {
      *error = "pure-pw mkdb failed: " + out;
      return false;
    }
  }
  if (options_.tls != 0 && caFile_.empty()) {
    std::string serverFile;
    if (!servers::webapi::WriteTestCertificates(dir_, "pureftpd", &caFile_, &serverFile, error)) return false;
  }
  // Passive ports: a small range whose ports are all free.
  const int low = FreePassiveRange();
  if (low == 0) {
    *error = "no free passive port range for pure-ftpd in 20000-29999";
    return false;
  }
  *argv = {"/usr/sbin/pure-ftpd", "-S", "127.0.0.1," + std::to_string(port_), "-l", "puredb:" + pdb, "-E",
           "-H", "-p", std::to_string(low) + ":" + std::to_string(low + kPassivePorts - 1)};
  if (options_.tls != 0) {
    argv->push_back("-Y");
    argv->push_back(std::to_string(options_.tls));
    argv->push_back("-2");
    argv->push_back(dir_ + "pureftpd-server.pem");
  }
  return true;
}

::testing::AssertionResult PureFtpd::StartAndGreet() {
  ::testing::AssertionResult started = Start();
  if (!started) return started;
  const auto deadline = std::chrono::steady_clock::now() + kGreetBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadsGreeting(port_, deadline)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ::testing::AssertionFailure() << "pure-ftpd on " << HostPort() << " sent no greeting:\n" << LogTail();
}

}  // namespace testing_support
