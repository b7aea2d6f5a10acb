// NTLM version 1 messages for proxy authentication.
#include <nettle/des.h>
#include <nettle/md4.h>

#include <cctype>
#include <cstring>

#include "framework/base64.h"
#include "framework/lebytes.h"
#include "framework/textutil.h"
#include "wnetwork/proxy.h"

namespace WNET_NETWORK {
namespace {

constexpr uint32_t kNegotiateFlags = 0x0000B207;
constexpr uint32_t kAuthenticateFlags = 0xA2808205;
constexpr int kNegotiateMax = 256;
constexpr int kType2Max = 512;
constexpr int kTextMaxChars = 200;
constexpr int kPasswordMaxChars = 256;
constexpr int kLmPasswordMax = 14;
constexpr unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// The constant the LM hash encrypts ("KGS!@#$%").
constexpr unsigned char kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

using WBASELIB::GetLe16;
using WBASELIB::GetLe32;
using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

void PutBuffer(unsigned char* p, uint32_t len, uint32_t offset) {
  PutLe16(p, len);
  PutLe16(p + 2, len);
  PutLe32(p + 4, offset);
}

// 8-bit text (UTF-8 when it is valid, else each byte one character) to
// UTF-16LE; answers the bytes written, or -1 when more than maxChars units.
int ToUtf16Le(const char* text, int len, unsigned char* out, int maxChars) {
  if (len <= 0) return 0;
  const size_t outBytes = static_cast<size_t>(maxChars) * 2;
  int n = WBASELIB::IconvConvert("UTF-8", "UTF-16LE", text, static_cast<size_t>(len), reinterpret_cast<char*>(out),
                                 outBytes);
  if (n > 0 && n % 2 == 0) {
    // A conversion that stopped early (too long or invalid) leaves bytes out;
    // check that every input byte is accounted for by converting back.
    char back[kPasswordMaxChars * 4 + 4];
    int m = WBASELIB::IconvConvert("UTF-16LE", "UTF-8", reinterpret_cast<const char*>(out), static_cast<size_t>(n),
                                   back, sizeof back);
    if (m == len && std::memcmp(back, text, static_cast<size_t>(len)) == 0) return n;
  }
  if (len > maxChars) return -1;
  for (int i = 0; i < len; ++i) {
    out[2 * i] = static_cast<unsigned char>(text[i]);
    out[2 * i + 1] = 0;
  }
  return len * 2;
}

// Widens 7 bytes into a DES key: seven bits per byte, lowest bit left for parity.
void DesKeyFrom7(const unsigned char* in, uint8_t* key) {
  key[0] = in[0];
  key[1] = static_cast<uint8_t>((in[0] << 7) | (in[1] >> 1));
  key[2] = static_cast<uint8_t>((in[1] << 6) | (in[2] >> 2));
  key[3] = static_cast<uint8_t>((in[2] << 5) | (in[3] >> 3));
  key[4] = static_cast<uint8_t>((in[3] << 4) | (in[4] >> 4));
  key[5] = static_cast<uint8_t>((in[4] << 3) | (in[5] >> 5));
  key[6] = static_cast<uint8_t>((in[5] << 2) | (in[6] >> 6));
  key[7] = static_cast<uint8_t>(in[6] << 1);
  for (int i = 0; i < 8; ++i) key[i] &= 0xFE;
}

void DesEncrypt7(const unsigned char* key7, const unsigned char* block, unsigned char* out) {
  uint8_t key[8];
  DesKeyFrom7(key7, key);
  des_fix_parity(8, key, key);
  struct des_ctx ctx;
  des_set_key(&ctx, key);  // a weak key still yields a usable schedule
  des_encrypt(&ctx, 8, out, block);
}

// The 24-byte response: the hash padded to 21 bytes, three DES keys over the challenge.
void Response(const unsigned char* hash16, const unsigned char* challenge, unsigned char* out24) {
  unsigned char k[21] = {};
  std::memcpy(k, hash16, 16);
  for (int i = 0; i < 3; ++i) DesEncrypt7(k + 7 * i, challenge, out24 + 8 * i);
}

int EncodeOut(const unsigned char* msg, int len, char* out, int outSize) {
  WBASELIB::CBase64 b64;
  int need = b64.GetEncodeLength(len);
  if (need <= 0 || out == nullptr || outSize <= 0) return 0;
  int n = b64.Encode(msg, len, out, outSize);
  if (n <= 0) return 0;
  if (n < outSize) out[n] = '\0';
  return n;
}

}  // namespace

int CNtlmAuth::BuildNegotiate(const char* domain, int domainLen, const char* workstation, int workstationLen,
                              char* out, int outSize) {
  if (domainLen < 0 || workstationLen < 0) return 0;
  if (domainLen > 0 && domain == nullptr) return 0;
  if (workstationLen > 0 && workstation == nullptr) return 0;
  if (domainLen + workstationLen + 32 > kNegotiateMax) return 0;
  unsigned char msg[kNegotiateMax] = {};
  std::memcpy(msg, kSignature, 8);
  PutLe32(msg + 8, 1);
  PutLe32(msg + 12, kNegotiateFlags);
  int pos = 32;
  if (domainLen > 0) {
    PutBuffer(msg + 16, static_cast<uint32_t>(domainLen), 32);
    std::memcpy(msg + pos, domain, static_cast<size_t>(domainLen));
    pos += domainLen;
  }
  if (workstationLen > 0) {
    PutBuffer(msg + 24, static_cast<uint32_t>(workstationLen), static_cast<uint32_t>(pos));
    std::memcpy(msg + pos, workstation, static_cast<size_t>(workstationLen));
    pos += workstationLen;
  }
  return EncodeOut(msg, pos, out, outSize);
}

int CNtlmAuth::BuildAuthenticate(const char* user, int userLen, const char* password, int passwordLen,
                                 const char* domain, int domainLen, const char* workstation, int workstationLen,
                                 const char* type2, int type2Len, char* out, int outSize) {
  if (type2 == nullptr || type2Len <= 0) return 0;
  if (password == nullptr || passwordLen <= 0) return 0;  // no NT hash without a password
  if (userLen < 0 || domainLen < 0 || workstationLen < 0) return 0;
  if ((userLen > 0 && !user) || (domainLen > 0 && !domain) || (workstationLen > 0 && !workstation)) return 0;

  unsigned char t2[kType2Max];
  WBASELIB::CBase64 b64;
  int t2n = b64.Decode(type2, type2Len, t2, sizeof t2);
  if (t2n < 32 || std::memcmp(t2, kSignature, 8) != 0 || GetLe32(t2 + 8) != 2) return 0;
  const unsigned char* challenge = t2 + 24;
  uint32_t targetLen = GetLe16(t2 + 12);
  uint32_t targetOff = GetLe32(t2 + 16);
  // A target name that lies outside the message is not used (some servers
  // send a garbage offset): the domain is then left empty.
  if (targetLen > 0 && (targetOff > static_cast<uint32_t>(t2n) || targetLen > static_cast<uint32_t>(t2n) - targetOff))
    targetLen = 0;

  // Domain, user, workstation, LM response, NT response.
  unsigned char msg[64 + 3 * kTextMaxChars * 2 + kType2Max + 48] = {};
  int pos = 64;
  int dn = 0;
  if (domainLen > 0) {
    dn = ToUtf16Le(domain, domainLen, msg + pos, kTextMaxChars);
    if (dn < 0) return 0;
  } else if (targetLen > 0) {
    std::memcpy(msg + pos, t2 + targetOff, targetLen);
    dn = static_cast<int>(targetLen);
  }
  PutBuffer(msg + 28, static_cast<uint32_t>(dn), 64);
  pos += dn;
  int un = ToUtf16Le(user, userLen, msg + pos, kTextMaxChars);
  if (un < 0) return 0;
  if (un > 0) PutBuffer(msg + 36, static_cast<uint32_t>(un), static_cast<uint32_t>(pos));
  pos += un;
  int wn = ToUtf16Le(workstation, workstationLen, msg + pos, kTextMaxChars);
  if (wn < 0) return 0;
  if (wn > 0) PutBuffer(msg + 44, static_cast<uint32_t>(wn), static_cast<uint32_t>(pos));
  pos += wn;

  // LM hash: upper-cased password of at most 14 characters, halves as DES keys.
  unsigned char lmPass[kLmPasswordMax] = {};
  for (int i = 0; i < passwordLen && i < kLmPasswordMax; ++i)
    lmPass[i] = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(password[i])));
  unsigned char lmHash[16];
  DesEncrypt7(lmPass, kLmMagic, lmHash);
  DesEncrypt7(lmPass + 7, kLmMagic, lmHash + 8);

  // NT hash: MD4 of the UTF-16LE password.
  unsigned char wide[kPasswordMaxChars * 2];
  int pn = ToUtf16Le(password, passwordLen, wide, kPasswordMaxChars);
  if (pn <= 0) return 0;
  unsigned char ntHash[16];
  struct md4_ctx md4;
  md4_init(&md4);
  md4_update(&md4, static_cast<size_t>(pn), wide);
  md4_digest(&md4, sizeof ntHash, ntHash);

  PutBuffer(msg + 12, 24, static_cast<uint32_t>(pos));
  Response(lmHash, challenge, msg + pos);
  pos += 24;
  PutBuffer(msg + 20, 24, static_cast<uint32_t>(pos));
  Response(ntHash, challenge, msg + pos);
  pos += 24;

  std::memcpy(msg, kSignature, 8);
  PutLe32(msg + 8, 3);
  PutBuffer(msg + 52, 0, static_cast<uint32_t>(pos));
  PutLe32(msg + 60, kAuthenticateFlags);
  std::memset(wide, 0, sizeof wide);
  std::memset(lmPass, 0, sizeof lmPass);
  return EncodeOut(msg, pos, out, outSize);
}

}  // namespace WNET_NETWORK
