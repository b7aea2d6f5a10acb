/*
 * Keeps the list of private servers in the user defaults, newest first and at most kMaxServers
 * long. Saving reads the stored list through the same reader that callers use, puts the new entry
 * in front, cuts the tail and writes the whole list back. Entries the reader skips are therefore
 * dropped at the next save.
 */
#include "services/privateservers.h"

#include "platform/userdefaults.h"
#include "platform/value.h"

namespace services {

std::vector<PrivateServerObj> PrivateServerLoginInfosStandIn::privateServerInfos() {
  std::vector<PrivateServerObj> servers;
  const std::optional<platform::Value> stored = defaults_.Get(kDefaultsKey);
  if (!stored || !stored->AsList()) return servers;
  for (const platform::Value& entry : *stored->AsList()) {
    const platform::Value::Dictionary* fields = entry.AsDictionary();
    if (fields == nullptr) continue;
    auto address = fields->find("address");
    auto port = fields->find("port");
    // Both fields must be texts: an entry whose port is stored as a number is skipped, and the
    // others are still returned.
    if (address == fields->end() || port == fields->end() || !address->second.AsString() || !port->second.AsString())
      continue;
    servers.push_back({*address->second.AsString(), *port->second.AsString()});
  }
  return servers;
}

void PrivateServerLoginInfosStandIn::savePrivateServerWithAddress(const std::string& address, const std::string& port) {
  std::vector<PrivateServerObj> servers = privateServerInfos();
  servers.insert(servers.begin(), PrivateServerObj{address, port});
  if (servers.size() > kMaxServers) servers.resize(kMaxServers);
  platform::Value::List list;
  for (const PrivateServerObj& server : servers) {
    platform::Value::Dictionary fields;
    fields["address"] = platform::Value(server.address);
    fields["port"] = platform::Value(server.port);
    list.push_back(platform::Value(std::move(fields)));
  }
  defaults_.Set(kDefaultsKey, platform::Value(std::move(list)));
}

}  // namespace services
