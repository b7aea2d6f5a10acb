#pragma once
// One saved private server and its stored form: an object of two texts,
// {"address": ..., "port": ...} (the port a text such as "1089"), as the
// front service and the shell's first launch read and write it too.
#include <optional>
#include <string>

#include "platform/value.h"
#include "services/privateservers.h"

namespace signin {

using PrivateServer = services::PrivateServerObj;

platform::Value EncodePrivateServer(const PrivateServer& server);
// None for anything but an object holding both texts (other keys are
// ignored).
std::optional<PrivateServer> DecodePrivateServer(const platform::Value& stored);
// The history's title of a server: the address, ":" and the port.
std::string PrivateServerTitle(const PrivateServer& server);

}  // namespace signin
