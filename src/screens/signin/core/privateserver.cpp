/*
 * Converts a server's address and port between the struct and a string-keyed dictionary for the
 * settings, and joins them as "address:port" for display. Decoding reads the same two keys that
 * encoding writes, so a changed key name makes entries saved earlier undecodable.
 */
#include "screens/signin/privateserver.h"

namespace signin {

namespace {
constexpr char kAddressKey[] = "address";
constexpr char kPortKey[] = "port";
}  // namespace

platform::Value EncodePrivateServer(const PrivateServer& server) {
  platform::Value::Dictionary fields;
  fields[kAddressKey] = platform::Value(server.address);
  fields[kPortKey] = platform::Value(server.port);
  return platform::Value(std::move(fields));
}

std::optional<PrivateServer> DecodePrivateServer(const platform::Value& stored) {
  const platform::Value::Dictionary* fields = stored.AsDictionary();
  if (fields == nullptr) return std::nullopt;
  auto address = fields->find(kAddressKey);
  auto port = fields->find(kPortKey);
  // Both fields must be present as strings, or the entry is refused as a whole.
  if (address == fields->end() || port == fields->end() || !address->second.AsString() || !port->second.AsString())
    return std::nullopt;
  return PrivateServer{*address->second.AsString(), *port->second.AsString()};
}

std::string PrivateServerTitle(const PrivateServer& server) { return server.address + ":" + server.port; }

}  // namespace signin
