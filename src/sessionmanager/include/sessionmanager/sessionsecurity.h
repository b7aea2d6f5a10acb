#pragma once
// Payload transforms of session data packets: none, a 32-bit XOR mask and
// AES-128 in ECB mode. The three objects are process-wide singletons without
// per-session state, shared by every session on every thread.
#include <cstdint>

namespace WNET_NETWORK {

enum : uint8_t {
  SESSION_SECURITY_NONE = 0,
  SESSION_SECURITY_XOR = 1,
  SESSION_SECURITY_AES = 2,
  SESSION_SECURITY_COUNT = 3,  // types are below this
};

struct ISessionSecurity {
  virtual uint8_t GetType() = 0;
  // Always true.
  virtual bool IsValid() = 0;
  // Does nothing: the singletons are never destroyed.
  virtual void Release() = 0;
  // in/inLen: the plain payload; inUsed receives the bytes taken (None and XOR
  // only); out/outCap: where the result goes; outLen receives its length.
  // False on a missing pointer or too small an output.
  virtual bool Encrypt(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
                       uint32_t* outLen) = 0;
  // The reverse; also false for malformed input (AES: a length that is not
  // 1 + whole blocks, or a count byte above 15).
  virtual bool Decrypt(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
                       uint32_t* outLen) = 0;

 protected:
  ~ISessionSecurity() = default;
};

// The singleton for type 0, 1 or 2; null for any other type.
ISessionSecurity* GetSecurityByType(uint32_t type);

// Bytes the AES transform produces for a payload of plainLen bytes:
// 1 count byte + whole 16-byte blocks.
inline uint32_t AesCipherLength(uint32_t plainLen) { return 1 + ((plainLen + 15) / 16) * 16; }

// Key settings (both ends must use the same values). The built-in keys are
// the defaults. The XOR key's storage bytes are its little-endian bytes:
// byte j of each 4-byte payload group is masked with key byte 3-j. Change
// the keys only while no session runs; they are never logged.
inline constexpr uint32_t kDefaultSessionXorKey = 0x5A17C3E9u;
inline constexpr uint8_t kDefaultSessionAesKey[16] = {0x6B, 0x2F, 0xD1, 0x48, 0x93, 0x0E, 0x7C, 0xA5,
                                                      0x3B, 0xE2, 0x57, 0x19, 0xC4, 0x8D, 0x60, 0xF6};
void SetSessionXorKey(uint32_t key);
uint32_t GetSessionXorKey();
void SetSessionAesKey(const uint8_t key[16]);
void GetSessionAesKey(uint8_t out[16]);

}  // namespace WNET_NETWORK
