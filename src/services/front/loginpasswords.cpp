// The one place that knows where saved account passwords go: the platform's
// secret store (sealed, owner-only files), shared with the engine's saved
// passwords and the analytics kit's items.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/secretstore.h"
#include "services/loginrecords.h"

namespace services {
namespace {

class SecretStorePasswords : public LoginPasswords {
 public:
  explicit SecretStorePasswords(const std::string& folder) : store_(folder) {
    // The store writes into its folder; a missing one is made for the owner
    // alone.
    std::error_code error;
    if (std::filesystem::create_directories(folder, error))
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  std::optional<std::string> Get(const std::string& name) override {
    std::string value;
    if (!store_.Get(name, value)) return std::nullopt;
    return value;
  }
  bool Put(const std::string& name, const std::string& password) override { return store_.Put(name, password); }

 private:
  platform::SecretStore store_;
};

}  // namespace

std::shared_ptr<LoginPasswords> SecretStoreLoginPasswords(const std::string& folder) {
  return std::make_shared<SecretStorePasswords>(folder);
}

std::string LoginPasswordName(const LoginServerInfo& info) {
  return "loginPwd:" + std::to_string(info.serverType) + ":" + std::to_string(info.address.size()) + ":" +
         info.address + ":" + info.port;
}

}  // namespace services
