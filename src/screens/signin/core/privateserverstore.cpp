/*
 * Keeps the history of private servers, the last saved first, in memory and in the user defaults.
 * The constructor loads it; saving and deleting change servers_ under mu_ and then rewrite the
 * whole stored list through WriteLocked(). The methods ending in Locked expect the caller to hold
 * mu_, and since a std::mutex is not recursive they must not lock it themselves.
 */
#include "screens/signin/privateserverstore.h"

#include <algorithm>

#include "platform/userdefaults.h"
#include "platform/value.h"

namespace signin {

std::shared_ptr<PrivateServerStore> PrivateServerStore::sharedInstance() {
  static const std::shared_ptr<PrivateServerStore> store =
      std::make_shared<PrivateServerStore>(platform::UserDefaults::Standard());
  return store;
}

// Entries that do not decode are skipped; they stay in the settings until the next write replaces
// the list.
PrivateServerStore::PrivateServerStore(platform::UserDefaults& defaults) : defaults_(defaults) {
  const std::optional<platform::Value> stored = defaults_.Get(kDefaultsKey);
  if (!stored || stored->AsList() == nullptr) return;
  for (const platform::Value& entry : *stored->AsList())
    if (std::optional<PrivateServer> server = DecodePrivateServer(entry)) servers_.push_back(std::move(*server));
}

std::vector<PrivateServer> PrivateServerStore::privateServerInfos() {
  std::lock_guard<std::mutex> lock(mu_);
  return servers_;
}

// A known address moves to the front with its new port: saving b:2 into [a:1, b:1] gives [b:2,
// a:1]. A new address in a full list first pushes out the last entry.
void PrivateServerStore::savePrivateServerWithAddress(const std::string& address, const std::string& port) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::optional<PrivateServer> known = TakeLocked(address)) {
    known->port = port;
    servers_.insert(servers_.begin(), std::move(*known));
  } else {
    if (servers_.size() >= kMaxServers) servers_.pop_back();
    servers_.insert(servers_.begin(), PrivateServer{address, port});
  }
  WriteLocked();
}

void PrivateServerStore::deletePrivateServerAtIndex(int index) {
  std::lock_guard<std::mutex> lock(mu_);
  // The index may come from an earlier copy given out by privateServerInfos(), so it is checked
  // again against the present list.
  if (index < 0 || static_cast<size_t>(index) >= servers_.size()) return;
  servers_.erase(servers_.begin() + index);
  WriteLocked();
}

bool PrivateServerStore::isContainerObjWithAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(servers_.begin(), servers_.end(),
                     [&](const PrivateServer& server) { return server.address == address; });
}

// Finding also removes: the entry leaves the list in memory and passes to the caller, and nothing
// is written here.
std::optional<PrivateServer> PrivateServerStore::objectAtAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  return TakeLocked(address);
}

void PrivateServerStore::addNewPrivateServerInfoWithAddress(const std::string& address, const std::string& port) {
  std::lock_guard<std::mutex> lock(mu_);
  servers_.insert(servers_.begin(), PrivateServer{address, port});
}

std::optional<PrivateServer> PrivateServerStore::TakeLocked(const std::string& address) {
  auto it = std::find_if(servers_.begin(), servers_.end(),
                         [&](const PrivateServer& server) { return server.address == address; });
  if (it == servers_.end()) return std::nullopt;
  PrivateServer server = std::move(*it);
  servers_.erase(it);
  return server;
}

void PrivateServerStore::WriteLocked() {
  platform::Value::List list;
  list.reserve(servers_.size());
  for (const PrivateServer& server : servers_) list.push_back(EncodePrivateServer(server));
  // A failed write is not reported: the list in memory stays as changed.
  defaults_.Set(kDefaultsKey, platform::Value(std::move(list)));
}

}  // namespace signin
