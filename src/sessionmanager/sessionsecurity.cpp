// The three payload transforms. AES goes through OpenSSL's EVP interface;
// each thread keeps its own cipher contexts so that the shared singleton
// holds no scratch state and steady traffic allocates nothing.
#include "sessionmanager/sessionsecurity.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "framework/modulelog.h"

namespace WNET_NETWORK {

extern ModuleLogHandle g_sessionLog;

#define SECURITY_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

namespace {

// Relaxed order is enough: the key is a single word and no other data is published through it.
std::atomic<uint32_t> g_xorKey{kDefaultSessionXorKey};

// The key is read and written under the lock after construction. The generation rises under the
// same lock with each new key, but is also read without it as a quick test for a change. It starts
// at 1 so that 0 in ThreadAesContexts can mean "not keyed".
struct AesKeySetting {
  std::mutex lock;
  uint8_t key[16];
  std::atomic<uint32_t> generation{1};
  AesKeySetting() { std::memcpy(key, kDefaultSessionAesKey, sizeof(key)); }
};

AesKeySetting& AesKey() {
  // Built at the first call, which the language makes thread-safe, so it does not depend on the
  // order in which global objects are constructed.
  static AesKeySetting setting;
  return setting;
}

// One encrypt and one decrypt context per thread, keyed with the key of the
// generation they were built for.
struct ThreadAesContexts {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  uint32_t generation = 0;

  ~ThreadAesContexts() {
    // OpenSSL's free function accepts null, so contexts that were never created need no test.
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }

  // Must return true before enc or dec is used. With an unchanged generation it takes no lock;
  // otherwise it creates what is missing and keys both contexts again.
  bool Ready() {
    AesKeySetting& setting = AesKey();
    const uint32_t current = setting.generation.load(std::memory_order_acquire);
    if (enc != nullptr && dec != nullptr && generation == current) return true;
    if (enc == nullptr) enc = EVP_CIPHER_CTX_new();
    if (dec == nullptr) dec = EVP_CIPHER_CTX_new();
    if (enc == nullptr || dec == nullptr) return false;
    uint8_t key[16];
    uint32_t keyGeneration;
    {
      // Key and generation are copied under one lock so that they belong together, even if a new
      // key was set after the load above. The mutex already orders this access, hence the relaxed
      // load.
      std::lock_guard<std::mutex> guard(setting.lock);
      std::memcpy(key, setting.key, sizeof(key));
      keyGeneration = setting.generation.load(std::memory_order_relaxed);
    }
    // Padding must be off in both directions. With it on, EVP would hold back the last block when
    // decrypting, and the length check in AesBlocks would fail.
    const bool ok = EVP_EncryptInit_ex(enc, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(enc, 0) == 1 &&
                    EVP_DecryptInit_ex(dec, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(dec, 0) == 1;
    std::memset(key, 0, sizeof(key));
    // After a failure 0 makes the next call key the contexts again instead of taking the quick
    // path with a half-prepared pair.
    generation = ok ? keyGeneration : 0;
    return ok;
  }
};

ThreadAesContexts& ThreadContexts() {
  thread_local ThreadAesContexts contexts;
  return contexts;
}

// ECB with padding off keeps nothing between calls, so a context is reused
// for every packet without re-initialisation.
bool AesBlocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint32_t len, uint8_t* out) {
  if (len == 0) return true;
  int produced = 0;
  if (EVP_CipherUpdate(ctx, out, &produced, in, static_cast<int>(len)) != 1) return false;
  // The context decides the direction. EVP holds back an incomplete block, so a length that is no
  // multiple of 16 shows up here as too few bytes produced.
  return produced == static_cast<int>(len);
}

class CSessionSecurityNone final : public ISessionSecurity {
 public:
  uint8_t GetType() override { return SESSION_SECURITY_NONE; }
  bool IsValid() override { return true; }
  void Release() override {}
  bool Encrypt(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
               uint32_t* outLen) override {
    return Copy(in, inLen, inUsed, out, outCap, outLen);
  }
  bool Decrypt(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
               uint32_t* outLen) override {
    return Copy(in, inLen, inUsed, out, outCap, outLen);
  }

 private:
  // Null pointers are refused even for an empty input. On refusal the two counters are left as
  // they were.
  static bool Copy(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
                   uint32_t* outLen) {
    if (in == nullptr || out == nullptr || outCap < inLen) return false;
    if (inLen != 0 && in != out) std::memmove(out, in, inLen);
    if (inUsed != nullptr) *inUsed = inLen;
    if (outLen != nullptr) *outLen = inLen;
    return true;
  }
};

class CSessionSecurityXor final : public ISessionSecurity {
 public:
  uint8_t GetType() override { return SESSION_SECURITY_XOR; }
  bool IsValid() override { return true; }
  void Release() override {}
  bool Encrypt(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
               uint32_t* outLen) override {
    // Applying the same mask twice restores the data, so both directions share Mask.
    return Mask(in, inLen, inUsed, out, outCap, outLen);
  }
  bool Decrypt(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
               uint32_t* outLen) override {
    return Mask(in, inLen, inUsed, out, outCap, outLen);
  }

 private:
  // Byte j of each whole group of four is masked with key byte 3-j (key
  // bytes in little-endian storage order); the 0-3 trailing bytes pass as
  // they are. Runs over 32-bit words.
  static bool Mask(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
                   uint32_t* outLen) {
    if (in == nullptr || out == nullptr || outCap < inLen) return false;
    // Read once, so a whole call uses one key even if another thread sets a new one meanwhile.
    const uint32_t key = g_xorKey.load(std::memory_order_relaxed);
    const uint8_t maskBytes[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                                  static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
    // The mask is assembled in memory order, which gives the same bytes on hosts of either byte
    // order. With a key of 0x11223344 the first byte of a group is XORed with 0x11 and the fourth
    // with 0x44.
    uint32_t mask;
    std::memcpy(&mask, maskBytes, 4);
    // For 10 bytes this is 8, so two groups are masked and the last 2 bytes are copied.
    const uint32_t whole = inLen & ~3u;
    for (uint32_t i = 0; i < whole; i += 4) {
      uint32_t word;
      // Copied through a local word because in and out need not be aligned to four bytes.
      std::memcpy(&word, in + i, 4);
      word ^= mask;
      std::memcpy(out + i, &word, 4);
    }
    if (whole != inLen && in != out) std::memmove(out + whole, in + whole, inLen - whole);
    if (inUsed != nullptr) *inUsed = inLen;
    if (outLen != nullptr) *outLen = inLen;
    return true;
  }
};

class CSessionSecurityAesEcb final : public ISessionSecurity {
 public:
  uint8_t GetType() override { return SESSION_SECURITY_AES; }
  bool IsValid() override { return true; }
  void Release() override {}

  // Writes one count byte, then the ciphertext blocks. The count is the number of payload bytes in
  // the last block, or 0 if that block is full or absent: 20 bytes give a count of 4 and two
  // blocks, 33 bytes altogether. Unlike the other two transforms, this one leaves inUsed
  // untouched.
  bool Encrypt(const uint8_t* in, uint32_t inLen, uint32_t* /*inUsed*/, uint8_t* out, uint32_t outCap,
               uint32_t* outLen) override {
    if (in == nullptr || out == nullptr) {
      SECURITY_LOG("AES-ECB encrypt invalid pointer, pbIn = %x, pbOut = %x\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(in)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(out)));
      return false;
    }
    // Keeps the length with padding and count byte from wrapping in 32 bits.
    if (inLen > 0xFFFFFFFFu - 32) return false;
    const uint32_t needed = AesCipherLength(inLen);
    if (outCap < needed) {
      SECURITY_LOG("AES-ECB: dwOutLen = %u is less than dwOutUsed = %u.\n", outCap, needed);
      return false;
    }
    ThreadAesContexts& ctx = ThreadContexts();
    if (!ctx.Ready()) return false;
    const uint32_t rest = inLen % 16;
    const uint32_t whole = inLen - rest;
    // The input may overlap the output; keep the tail before blocks move.
    uint8_t last[16] = {};
    if (rest != 0) std::memcpy(last, in + whole, rest);
    if (!AesBlocks(ctx.enc, in, whole, out + 1)) return false;
    if (rest != 0 && !AesBlocks(ctx.enc, last, 16, out + 1 + whole)) return false;
    out[0] = static_cast<uint8_t>(rest);
    if (outLen != nullptr) *outLen = needed;
    return true;
  }

  bool Decrypt(const uint8_t* in, uint32_t inLen, uint32_t* /*inUsed*/, uint8_t* out, uint32_t outCap,
               uint32_t* outLen) override {
    if (in == nullptr || out == nullptr) {
      SECURITY_LOG("AES-ECB decrypt invalid pointer, pbIn = %x, pbOut = %x.\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(in)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(out)));
      return false;
    }
    // The output must hold whole blocks, padding included, not just the payload. The sum is taken
    // in 64 bits because outCap + 1 would wrap to 0 at the largest capacity.
    if (static_cast<uint64_t>(outCap) + 1 < inLen) {
      SECURITY_LOG("AES-ECB: dwOutLen = %u is too little, dwInLen = %u.\n", outCap, inLen);
      return false;
    }
    // Malformed ciphertext (no count byte, partial block, count above 15, or
    // a count with no block to carry it) is refused rather than reporting
    // bytes that were never decrypted.
    if (inLen == 0 || (inLen - 1) % 16 != 0) return false;
    const uint8_t count = in[0];
    const uint32_t cipherLen = inLen - 1;
    if (count > 15 || (count != 0 && cipherLen == 0)) return false;
    ThreadAesContexts& ctx = ThreadContexts();
    if (!ctx.Ready()) return false;
    if (!AesBlocks(ctx.dec, in + 1, cipherLen, out)) return false;
    // Takes the padding off the last block: 33 input bytes with a count of 4 give 32 - 16 + 4 =
    // 20. A lone count byte of 0 is a valid empty payload and gives 0.
    if (outLen != nullptr) *outLen = count == 0 ? cipherLen : cipherLen - 16 + count;
    return true;
  }
};

CSessionSecurityNone g_securityNone;
CSessionSecurityXor g_securityXor;
CSessionSecurityAesEcb g_securityAes;

}  // namespace

// The returned objects are shared and live as long as the program, so their Release does nothing.
// An unknown type gives null, which callers must test for.
ISessionSecurity* GetSecurityByType(uint32_t type) {
  switch (type) {
    case SESSION_SECURITY_NONE:
      return &g_securityNone;
    case SESSION_SECURITY_XOR:
      return &g_securityXor;
    case SESSION_SECURITY_AES:
      return &g_securityAes;
    default:
      return nullptr;
  }
}

void SetSessionXorKey(uint32_t key) { g_xorKey.store(key, std::memory_order_relaxed); }
uint32_t GetSessionXorKey() { return g_xorKey.load(std::memory_order_relaxed); }

void SetSessionAesKey(const uint8_t key[16]) {
  if (key == nullptr) return;
  AesKeySetting& setting = AesKey();
  std::lock_guard<std::mutex> guard(setting.lock);
  std::memcpy(setting.key, key, sizeof(setting.key));
  // Raised under the lock together with the key; each thread notices the difference at its next
  // Ready and keys its contexts again.
  setting.generation.fetch_add(1, std::memory_order_release);
}

void GetSessionAesKey(uint8_t out[16]) {
  if (out == nullptr) return;
  AesKeySetting& setting = AesKey();
  std::lock_guard<std::mutex> guard(setting.lock);
  std::memcpy(out, setting.key, sizeof(setting.key));
}

}  // namespace WNET_NETWORK
