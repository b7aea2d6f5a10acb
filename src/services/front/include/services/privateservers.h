#pragma once
// The private servers the sign-in screens saved, newest first, at most
// three. The screens own the history; until they exist a stand-in keeps it
// in the user default "PrivateServerLoginInfos" as objects
// {"address": ..., "port": ...}.
#include <memory>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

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
  // Puts the server at the front of the history (at most kMaxServers kept).
  virtual void savePrivateServerWithAddress(const std::string& address, const std::string& port) = 0;
};

// Keeps the history in the given user defaults (not owned; they outlive
// it). Entries that are not objects with two texts are skipped.
class PrivateServerLoginInfosStandIn : public PrivateServerLoginInfos {
 public:
  explicit PrivateServerLoginInfosStandIn(platform::UserDefaults& defaults) : defaults_(defaults) {}
  std::vector<PrivateServerObj> privateServerInfos() override;
  void savePrivateServerWithAddress(const std::string& address, const std::string& port) override;

 private:
  platform::UserDefaults& defaults_;
};

}  // namespace services
