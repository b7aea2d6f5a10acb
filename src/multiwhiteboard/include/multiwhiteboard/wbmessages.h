#pragma once
// The whiteboard session's binary messages (codes 0x1500 to 0x1513). All
// integers little-endian and unaligned; a string field is a u16 length
// counting its NUL, then the bytes (length 0: absent). Builders and readers
// here are pure: no session, no allocation. Each message travels in the
// conference command frame (framework/cmdframe.h: flag byte 0 plain, 1 zlib).
#include <cstdint>

#include "framework/lebytes.h"

namespace multiwhiteboard {

inline constexpr uint16_t kWBMsgLogin = 0x1500;
inline constexpr uint16_t kWBMsgBye = 0x1501;
inline constexpr uint16_t kWBMsgGetDoc = 0x1503;
inline constexpr uint16_t kWBMsgClearDoc = 0x1504;
inline constexpr uint16_t kWBMsgInsertNode = 0x1505;
inline constexpr uint16_t kWBMsgReplaceNode = 0x1506;
inline constexpr uint16_t kWBMsgDeleteNode = 0x1507;
inline constexpr uint16_t kWBMsgLoginRep = 0x1510;
inline constexpr uint16_t kWBMsgGetDocRep = 0x1513;

inline constexpr uint32_t kWBLoginSize = 28;
inline constexpr uint32_t kWBEmptyMsgSize = 4;
inline constexpr uint32_t kWBLoginRepSize = 6;
// Longest message a frame carries.
inline constexpr uint32_t kWBMaxFramedMsgSize = 65535;
// Largest node message the component sends (its send buffer).
inline constexpr uint32_t kWBMaxNodeMsgSize = 65000;
// InsertNode's flag A is always this on sending.
inline constexpr uint8_t kWBInsertFlagA = 2;

// The readers of the message fields (the base library's little-endian ones).
inline uint16_t ReadU16(const uint8_t* p) { return WBASELIB::GetLe16(p); }
inline uint32_t ReadU32(const uint8_t* p) { return WBASELIB::GetLe32(p); }

// -- building (each returns the message size, 0 when it does not fit) --

// The 28-byte Login.
uint32_t BuildLoginMsg(uint8_t out[kWBLoginSize], int32_t first, int32_t second, const uint8_t identifier[16]);
// A 4-byte message: the code and two zero bytes (Bye, GetDoc, ClearDoc).
uint32_t BuildEmptyMsg(uint8_t out[kWBEmptyMsgSize], uint16_t code);
// Size of a node message: fixed part plus (length + 1) of each present string.
uint64_t InsertNodeMsgSize(const char* parentPath, const char* nodeName, const char* nodeXml);
uint64_t ReplaceNodeMsgSize(const char* nodePath, const char* nodeXml);
uint64_t DeleteNodeMsgSize(const char* nodePath);
// Node messages into out (capacity bytes); 0 when the size exceeds capacity.
uint32_t BuildInsertNodeMsg(uint8_t* out, uint32_t capacity, uint8_t flagA, uint8_t flagB, const char* parentPath,
                            const char* nodeName, const char* nodeXml);
uint32_t BuildReplaceNodeMsg(uint8_t* out, uint32_t capacity, const char* nodePath, const char* nodeXml);
uint32_t BuildDeleteNodeMsg(uint8_t* out, uint32_t capacity, const char* nodePath);

// -- reading (the message is changed: each present string's last byte
// becomes NUL, since a peer's string is never trusted to end in one) --

struct InsertNodeFields {
  uint8_t flagA = 0;
  uint8_t flagB = 0;
  char* parentPath = nullptr;  // null when absent
  char* nodeName = nullptr;
  char* nodeXml = nullptr;
};
// Trailing bytes after the last string are allowed.
bool ReadInsertNodeMsg(uint8_t* msg, uint32_t n, InsertNodeFields* out);
// Trailing bytes allowed.
bool ReadReplaceNodeMsg(uint8_t* msg, uint32_t n, char** nodePath, char** nodeXml);
// The size must be exactly 4 + the string's length.
bool ReadDeleteNodeMsg(uint8_t* msg, uint32_t n, char** nodePath);
// Exactly 6 bytes.
bool ReadLoginRepMsg(const uint8_t* msg, uint32_t n, uint16_t* result);

struct DocChunk {
  uint32_t totalLength = 0;
  uint16_t continuation = 0;  // 0: first chunk of a document
  uint16_t chunkLength = 0;
  const uint8_t* chunk = nullptr;
};
// At least 11 bytes and exactly 10 + the chunk length.
bool ReadGetDocRepMsg(const uint8_t* msg, uint32_t n, DocChunk* out);

}  // namespace multiwhiteboard
