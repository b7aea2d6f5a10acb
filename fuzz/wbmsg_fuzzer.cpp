// Feeds arbitrary bytes to the whiteboard session's reader: each record is
// one received frame (plain, or the record's bytes compressed first), so the
// length checks, the string cuts and the joining of document chunks all see
// hostile input. The sanitizers catch any read or write past a buffer.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "fuzzsupport.h"
#include "multiwhiteboard/xmldocmsghandler.h"
#include "testing/inertsessionmanager.h"

namespace {

using fuzz_support::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 400000) return 0;
  static testing_support::InertSessionManager mgr;
  multiwhiteboard::XMLDocMsgHandler handler;
  Check(handler.Init(nullptr, &mgr, fuzz_support::Allocator(), 1));
  fuzz_support::RecordReader reader(data, size, 0);
  fuzz_support::Record r;
  std::vector<uint8_t> frame;
  while (reader.Next(&r)) {
    frame.assign(1, 0);
    if ((r.control & 1) != 0 && r.size() > 0) {
      uLongf packedLen = compressBound(r.size());
      frame.assign(packedLen + 1, 1);
      if (compress(frame.data() + 1, &packedLen, r.data(), r.size()) != Z_OK) continue;
      frame.resize(packedLen + 1);
    } else {
      frame.insert(frame.end(), r.bytes.begin(), r.bytes.end());
    }
    // An exact-size copy: any read past the frame is caught.
    std::vector<uint8_t> exact(frame);
    handler.HandleMsg(exact.data(), static_cast<uint32_t>(exact.size()));
  }
  return 0;
}
