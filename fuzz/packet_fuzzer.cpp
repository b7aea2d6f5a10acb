// Feeds arbitrary bytes to every session packet reader and to the payload
// decryptors, and checks that nothing reads past the bytes given, that no
// reported length exceeds what is present, and that what the writer builds
// reads back unchanged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/memoryallocator.h"
#include "fuzzsupport.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionsecurity.h"

using namespace WNET_NETWORK;

namespace {

using fuzz_support::Allocator;
using fuzz_support::Check;

void ReadEverything(const uint8_t* data, uint32_t len) {
  SessionPacketHead head;
  const bool hasHead = ReadSessionHead(data, len, &head);
  Check(hasHead == (len >= 5));
  Check(IsSessionDatagram(data, len) == (hasHead && head.size == len));

  SessionReqPacket req;
  if (ReadSessionReq(data, len, &req) == SESSION_REQ_OK) {
    Check(req.securityTypes >= data && req.securityTypes + req.securityCount <= data + len);
    Check(len == 10u + req.securityCount && head.type == SESSION_PACKET_REQ);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < req.securityCount; ++i) sum += req.securityTypes[i];
    (void)sum;
  }
  SessionRepPacket rep;
  if (ReadSessionRep(data, len, &rep)) Check(len == 10 && rep.head.size == 10);
  ReconnectReqPacket rc;
  if (ReadReconnectReq(data, len, &rc)) Check(len >= 12);
  uint16_t seq;
  if (ReadDataAck(data, len, &seq)) Check(len == 8);
  uint32_t w1, w2;
  if (ReadProbe(data, len, SESSION_PACKET_PROBE, &w1, &w2)) Check(len == 13);
  if (ReadProbe(data, len, SESSION_PACKET_PROBE_REP, &w1, &w2)) Check(len == 13);

  for (uint8_t sessionType = 0; sessionType < 3; ++sessionType) {
    SessionDataPacket d;
    if (!ReadSessionData(data, len, sessionType, &d)) continue;
    Check(d.payload >= data && d.payload + d.payloadLen == data + len);
    // Decrypt as a receiving session does: into a buffer as large as the packet.
    for (uint32_t type = 1; type < 3; ++type) {
      std::vector<uint8_t> out(len);
      uint32_t used = 0, produced = 0;
      const uint8_t dummy = 0;
      if (GetSecurityByType(type)->Decrypt(d.payloadLen ? d.payload : &dummy, d.payloadLen, &used, out.data(),
                                           static_cast<uint32_t>(out.size()), &produced)) {
        Check(produced <= d.payloadLen && produced <= out.size());
      }
    }
  }
}

void WriteAndReadBack(const uint8_t* data, uint32_t len) {
  if (len < 6) return;
  CMsgWriter writer;
  // The writer needs a network only to send; building takes the allocator.
  writer.Init(reinterpret_cast<IWNetwork*>(0x1), Allocator());
  const uint8_t sessionType = data[0] % 3;
  const uint8_t security = (data[0] >> 2) % 3;
  const uint16_t dst = ReadBe16(data + 1);
  const uint16_t sequence = ReadBe16(data + 3);
  const uint8_t version = data[5] & 0x0F;
  const uint8_t* payload = data + 6;
  const uint32_t payloadLen = len - 6;
  IWBuffer* b = writer.MakeSessionData(dst, version, sequence, GetSecurityByType(security), sessionType, payload,
                                       payloadLen);
  if (b == nullptr) {
    writer.Clear();
    return;
  }
  SessionDataPacket d;
  Check(ReadSessionData(b->Buffer(), b->DataLen(), sessionType, &d));
  Check(d.head.size == b->DataLen() && d.head.dstSessionId == dst && d.head.version == version);
  if (sessionType == 0) Check(d.sequence == sequence);
  std::vector<uint8_t> plain(d.payloadLen + 1);
  uint32_t used = 0, produced = 0;
  if (security == 0) {
    Check(d.payloadLen == payloadLen && std::memcmp(d.payload, payload, payloadLen) == 0);
  } else {
    Check(GetSecurityByType(security)->Decrypt(d.payload, d.payloadLen, &used, plain.data(),
                                               static_cast<uint32_t>(plain.size()), &produced));
    Check(produced == payloadLen && std::memcmp(plain.data(), payload, payloadLen) == 0);
  }
  b->Release();
  writer.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  // An exact-size heap copy so that any read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* p = copy.empty() ? nullptr : copy.data();
  ReadEverything(p, static_cast<uint32_t>(size));
  WriteAndReadBack(p, static_cast<uint32_t>(size));
  return 0;
}
