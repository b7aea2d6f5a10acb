/*
 * Builds and parses the whiteboard's binary messages, which start with a 16-bit code and carry
 * strings as a length followed by the bytes. The node builders compute the full size first and
 * write only if it fits, returning 0 otherwise. The readers check each length against the message
 * size before using it and hand back pointers into the caller's buffer, which must outlive them.
 * They do not test the code, so the caller has to choose the matching reader.
 */
#include "multiwhiteboard/wbmessages.h"

#include <cstring>

namespace multiwhiteboard {
namespace {

using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

// Counts the NUL, so an empty string takes 1 byte and an absent one 0; that keeps the two apart on
// the wire.
uint64_t StringFieldSize(const char* s) { return s == nullptr ? 0 : std::strlen(s) + 1; }

// Writes the u16 length (counting the NUL) and the string with its NUL;
// an absent string writes only a zero length. Returns the bytes written.
uint32_t PutString(uint8_t* p, const char* s) {
  if (s == nullptr) {
    PutLe16(p, 0);
    return 2;
  }
  const auto len = static_cast<uint32_t>(std::strlen(s) + 1);
  PutLe16(p, static_cast<uint16_t>(len));
  std::memcpy(p + 2, s, len);
  return 2 + len;
}

// A present string of length len at msg+offset, cut by its last byte.
char* TakeString(uint8_t* msg, uint32_t offset, uint32_t len) {
  if (len == 0) return nullptr;
  // Overwriting the last byte ends the string inside its own field even if the sender left out the
  // NUL: "abc" sent with length 3 reads as "ab". The message buffer must be writable for this.
  msg[offset + len - 1] = 0;
  return reinterpret_cast<char*>(msg + offset);
}

}  // namespace

// Layout: code at 0, a zero word at 2, the two integers at 4 and 8, and the identifier in bytes 12
// to 27, zero-filled when it is null.
uint32_t BuildLoginMsg(uint8_t out[kWBLoginSize], int32_t first, int32_t second, const uint8_t identifier[16]) {
  PutLe16(out, kWBMsgLogin);
  PutLe16(out + 2, 0);
  PutLe32(out + 4, static_cast<uint32_t>(first));
  PutLe32(out + 8, static_cast<uint32_t>(second));
  if (identifier != nullptr) {
    std::memcpy(out + 12, identifier, 16);
  } else {
    std::memset(out + 12, 0, 16);
  }
  return kWBLoginSize;
}

uint32_t BuildEmptyMsg(uint8_t out[kWBEmptyMsgSize], uint16_t code) {
  PutLe16(out, code);
  PutLe16(out + 2, 0);
  return kWBEmptyMsgSize;
}

uint64_t InsertNodeMsgSize(const char* parentPath, const char* nodeName, const char* nodeXml) {
  // The 10 fixed bytes are the code, two flag bytes and three 16-bit lengths. "a", null and "bc"
  // give 10 + 2 + 0 + 3 = 15, the same count BuildInsertNodeMsg returns.
  return 10 + StringFieldSize(parentPath) + StringFieldSize(nodeName) + StringFieldSize(nodeXml);
}
uint64_t ReplaceNodeMsgSize(const char* nodePath, const char* nodeXml) {
  return 6 + StringFieldSize(nodePath) + StringFieldSize(nodeXml);
}
uint64_t DeleteNodeMsgSize(const char* nodePath) { return 4 + StringFieldSize(nodePath); }

uint32_t BuildInsertNodeMsg(uint8_t* out, uint32_t capacity, uint8_t flagA, uint8_t flagB, const char* parentPath,
                            const char* nodeName, const char* nodeXml) {
  // A string's length field is 16 bits; the size limit keeps each below it.
  const uint64_t size = InsertNodeMsgSize(parentPath, nodeName, nodeXml);
  if (out == nullptr || size > capacity || size > kWBMaxFramedMsgSize) return 0;
  PutLe16(out, kWBMsgInsertNode);
  out[2] = flagA;
  out[3] = flagB;
  uint32_t at = 4;
  at += PutString(out + at, parentPath);
  at += PutString(out + at, nodeName);
  at += PutString(out + at, nodeXml);
  return at;
}

uint32_t BuildReplaceNodeMsg(uint8_t* out, uint32_t capacity, const char* nodePath, const char* nodeXml) {
  const uint64_t size = ReplaceNodeMsgSize(nodePath, nodeXml);
  if (out == nullptr || size > capacity || size > kWBMaxFramedMsgSize) return 0;
  PutLe16(out, kWBMsgReplaceNode);
  uint32_t at = 2;
  at += PutString(out + at, nodePath);
  at += PutString(out + at, nodeXml);
  return at;
}

uint32_t BuildDeleteNodeMsg(uint8_t* out, uint32_t capacity, const char* nodePath) {
  const uint64_t size = DeleteNodeMsgSize(nodePath);
  if (out == nullptr || size > capacity || size > kWBMaxFramedMsgSize) return 0;
  PutLe16(out, kWBMsgDeleteNode);
  return 2 + PutString(out + 2, nodePath);
}

// Each check also covers the next length field, so l2 is read only once n reaches l1 + 8. The
// lengths are 16-bit values, so their 32-bit sums cannot wrap. The output is filled only after all
// checks pass, and extra bytes at the end are accepted.
bool ReadInsertNodeMsg(uint8_t* msg, uint32_t n, InsertNodeFields* out) {
  if (msg == nullptr || out == nullptr || n < 6) return false;
  const uint32_t l1 = ReadU16(msg + 4);
  if (n < l1 + 8) return false;
  const uint32_t l2 = ReadU16(msg + 6 + l1);
  if (n < l1 + l2 + 10) return false;
  const uint32_t l3 = ReadU16(msg + 8 + l1 + l2);
  if (n < l1 + l2 + 10 + l3) return false;
  out->flagA = msg[2];
  out->flagB = msg[3];
  out->parentPath = TakeString(msg, 6, l1);
  out->nodeName = TakeString(msg, 8 + l1, l2);
  out->nodeXml = TakeString(msg, 10 + l1 + l2, l3);
  return true;
}

bool ReadReplaceNodeMsg(uint8_t* msg, uint32_t n, char** nodePath, char** nodeXml) {
  if (msg == nullptr || nodePath == nullptr || nodeXml == nullptr || n < 4) return false;
  const uint32_t l1 = ReadU16(msg + 2);
  if (n < l1 + 6) return false;
  const uint32_t l2 = ReadU16(msg + 4 + l1);
  if (n < l1 + l2 + 6) return false;
  *nodePath = TakeString(msg, 4, l1);
  *nodeXml = TakeString(msg, 6 + l1, l2);
  return true;
}

bool ReadDeleteNodeMsg(uint8_t* msg, uint32_t n, char** nodePath) {
  if (msg == nullptr || nodePath == nullptr || n < 4) return false;
  const uint32_t l = ReadU16(msg + 2);
  // The size must match exactly here, unlike in the insert and replace readers.
  if (n != 4 + l) return false;
  *nodePath = TakeString(msg, 4, l);
  return true;
}

bool ReadLoginRepMsg(const uint8_t* msg, uint32_t n, uint16_t* result) {
  if (msg == nullptr || result == nullptr || n != kWBLoginRepSize) return false;
  *result = ReadU16(msg + 2);
  return true;
}

bool ReadGetDocRepMsg(const uint8_t* msg, uint32_t n, DocChunk* out) {
  // The header takes 10 bytes, so a minimum of 11 rejects an empty chunk. A chunkLength of 5
  // requires n to be exactly 15.
  if (msg == nullptr || out == nullptr || n < 11) return false;
  const uint16_t chunkLength = ReadU16(msg + 8);
  if (n != 10u + chunkLength) return false;
  out->totalLength = ReadU32(msg + 2);
  out->continuation = ReadU16(msg + 6);
  out->chunkLength = chunkLength;
  // Points into msg without copying, so the chunk is valid only as long as the message buffer.
  out->chunk = msg + 10;
  return true;
}

}  // namespace multiwhiteboard
