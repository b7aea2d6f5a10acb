#pragma once
// One running window program per user: the first instance listens on a Unix
// socket only its user may use; a later `korvana URL` hands the URL to it
// and exits instead of opening a second window. Links the desktop opens
// (korvana.desktop's "Exec=korvana %u") arrive the same way.
//
// The exchange on a connection: the later instance writes one line, the URL
// (empty: just show the window), and the first answers "OK\n" once the line
// is queued for its main loop.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace shell {

class InstanceChannel {
 public:
  // A line longer than this (URL text) is refused.
  static constexpr size_t kMaxMessageBytes = 64 * 1024;
  // How long either side waits for the other on one connection.
  static constexpr int kExchangeTimeoutMs = 5000;

  // Receives each handed-over URL ("" to show the window), on the main loop.
  using Handler = std::function<void(const std::string& url)>;

  InstanceChannel() = default;
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // "korvana.sock" in $XDG_RUNTIME_DIR when that is set to an absolute
  // folder, else in the caches folder.
  static std::string DefaultPath();

  enum class Start {
    kListening,   // this is the first instance
    kOtherRuns,   // another instance listens at the path
    kFailed,      // neither: error says why
  };
  // Becomes the listening instance at path: a socket left by an instance
  // that ended (nobody answers on it) is replaced; a live one is left alone
  // (kOtherRuns). The socket is readable and writable by its owner only, and
  // connections from another user are refused.
  Start Listen(const std::string& path, Handler handler, std::string* error);

  // Hands url to the instance listening at path and waits (bounded) for its
  // answer. True once it took the URL; false with one line in error when
  // nobody listens there, the URL holds a line break or is too long, or no
  // answer came.
  static bool HandOver(const std::string& path, const std::string& url, std::string* error);

  // Stops listening and removes the socket (also done by the destructor).
  void Close();

  bool listening() const { return listenFd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  void Serve();
  void ServeConnection(int fd);

  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::string path_;
  unsigned long socketInode_ = 0;  // the socket file this instance made
  Handler handler_;
  std::thread thread_;
};

}  // namespace shell
