// Feeds arbitrary reply bodies to the analytics kit's readers of what the
// collection service and the configuration centre answer: a form post's
// reply (percent escapes decoded first, as the transport does, and also
// read as it came), and a JSON post's reply into the server-address reader
// (with and without a type), the network feature reader and the local
// feature reader with its conversion to stored values.
//
// Input: the reply body's bytes.
#include <cstdint>
#include <string>

#include "analytics/recordposts.h"
#include "analytics/signedquery.h"
#include "analytics/transport.h"
#include "fuzzsupport.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);

  analytics::ReadCommonReturn(body);
  if (const auto decoded = analytics::DecodePercentEscapes(body)) {
    // Decoding only ever shortens the text.
    Check(decoded->size() <= body.size());
    const analytics::CommonReturn reply = analytics::ReadCommonReturn(*decoded);
    if (reply.msg) Check(reply.msg->size() <= decoded->size());
  }

  const auto json = analytics::ReadJsonReply(body);
  if (!json) return 0;
  Check(json->IsObject() || json->IsArray());
  if (const auto all = analytics::ReadServerAddressReply(*json, "")) {
    Check(all->addresses.empty());
    for (const auto& result : all->results) {
      if (result.type == "KVP_ACCESS") Check(result.addresses.size() <= 1);
    }
  }
  if (const auto typed = analytics::ReadServerAddressReply(*json, "KVP_ACCESS")) Check(typed->results.empty());
  for (const auto& [code, value] : analytics::ReadNetworkFeatures(*json)) Check(code.size() <= size);
  const auto local = analytics::ReadLocalFeatureResult(*json);
  Check(local != nullptr);
  analytics::JsonToValue(*local);
  return 0;
}
