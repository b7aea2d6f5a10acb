#pragma once
// Loopback peers for the monitor agent: an access server that answers a login
// with the address of an analysis server, and that analysis server, which
// accepts the authentication, answers heartbeats and records every message.
// Frames: 4-byte big-endian length (id + text), 4-byte big-endian id, JSON.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class AgentServer {
 public:
  struct Message {
    uint32_t id;
    std::string json;
  };

  // redirectPort != 0: an access server sending logins there.
  explicit AgentServer(uint16_t redirectPort = 0) : redirectPort_(redirectPort) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listenFd_, 8);
    socklen_t len = sizeof(a);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~AgentServer() {
    stop_ = true;
    thread_.join();
    if (clientFd_ >= 0) ::close(clientFd_);
    ::close(listenFd_);
  }
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> g(mu_);
    return messages_;
  }
  size_t CountOf(uint32_t id) {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto& m : messages_) n += m.id == id;
    return n;
  }
  // Whether authentications and heartbeats get an answer (default yes).
  // Result an access server gives logins (0 = redirect to the analysis server).
  void SetLoginResult(int result) { loginResult_ = result; }
  void SetAnswerAuth(bool on) { answerAuth_ = on; }
  void SetAnswerHeartbeats(bool on) { answerHeartbeats_ = on; }
  // Closes the current client connection (from the server thread).
  void DropClient() { dropRequested_ = true; }
  // Sends raw bytes to the current client.
  void SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> g(mu_);
    pendingOut_ += bytes;
  }
  static std::string Frame(uint32_t id, const std::string& json) {
    std::string out(8, '\0');
    const uint32_t l = static_cast<uint32_t>(json.size() + 4);
    for (int i = 0; i < 4; ++i) {
      out[i] = static_cast<char>(l >> (24 - 8 * i));
      out[4 + i] = static_cast<char>(id >> (24 - 8 * i));
    }
    return out + json;
  }

 private:
  void Run() {
    std::string in;
    while (!stop_) {
      if (dropRequested_.exchange(false) && clientFd_ >= 0) {
        ::close(clientFd_);
        clientFd_ = -1;
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        if (!pendingOut_.empty() && clientFd_ >= 0) {
          (void)!::send(clientFd_, pendingOut_.data(), pendingOut_.size(), MSG_NOSIGNAL);
          pendingOut_.clear();
        }
      }
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
      if (::poll(fds, clientFd_ >= 0 ? 2 : 1, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd >= 0) {
          if (clientFd_ >= 0) ::close(clientFd_);
          clientFd_ = fd;
          in.clear();
          ++accepted_;
        }
        continue;
      }
      if (clientFd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t n = ::recv(clientFd_, buf, sizeof(buf), 0);
        if (n <= 0) {
          ::close(clientFd_);
          clientFd_ = -1;
          continue;
        }
        in.append(buf, static_cast<size_t>(n));
        while (in.size() >= 8) {
          const auto* p = reinterpret_cast<const uint8_t*>(in.data());
          const uint32_t l = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
          const uint32_t id = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
          if (l < 4 || in.size() < l + 4) break;
          Message m{id, in.substr(8, l - 4)};
          in.erase(0, l + 4);
          {
            std::lock_guard<std::mutex> g(mu_);
            messages_.push_back(m);
          }
          Answer(m);
        }
      }
    }
  }
  void Answer(const Message& m) {
    std::string reply;
    if (m.id == 1 && redirectPort_ != 0 && loginResult_ != 0)
      reply = Frame(4, "{\"action\":1,\"result\":" + std::to_string(loginResult_.load()) + "}");
    else if (m.id == 1 && redirectPort_ != 0)
      reply = Frame(4, "{\"action\":1,\"result\":0,\"ip\":\"127.0.0.1\",\"port\":" + std::to_string(redirectPort_) + "}");
    else if (m.id == 2 && answerAuth_)
      reply = Frame(4, "{\"action\":2,\"result\":0}");
    else if (m.id == 9 && answerHeartbeats_)
      reply = Frame(4, "{\"action\":9,\"result\":0}");
    if (!reply.empty()) (void)!::send(clientFd_, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  uint16_t redirectPort_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropRequested_{false};
  std::atomic<bool> answerAuth_{true};
  std::atomic<int> loginResult_{0};
  std::atomic<bool> answerHeartbeats_{true};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<Message> messages_;
  std::string pendingOut_;
  std::thread thread_;
};

// An analysis server and the access server that points at it.
struct AgentServerPair {
  AgentServer analysis;
  AgentServer access{analysis.port()};
};

}  // namespace testing_support
