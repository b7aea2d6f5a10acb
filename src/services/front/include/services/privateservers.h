#pragma once
// The private servers the user saved, newest first, at most three, as the
// front service and the shell's first launch see them. The sign-in screens
// own the history (the store behind this interface keeps it in the user
// default "PrivateServerLoginInfos" as objects {"address": ..., "port": ...});
// the program hands that store to the front service.
#include <cstddef>
#include <string>
#include <vector>

namespace services {

// A saved private server.
struct PrivateServerObj {
  std::string address;
  std::string port;
  bool operator==(const PrivateServerObj&) const = default;
};

class PrivateServerLoginInfos {
 public:
  static constexpr const char* kDefaultsKey = "PrivateServerLoginInfos";
  static constexpr size_t kMaxServers = 3;

  virtual ~PrivateServerLoginInfos() = default;
  // The saved servers, newest first.
  virtual std::vector<PrivateServerObj> privateServerInfos() = 0;
  // Puts the server at the front of the history (each address once, at
  // most kMaxServers kept) and writes the history.
  virtual void savePrivateServerWithAddress(const std::string& address, const std::string& port) = 0;
};

}  // namespace services
