/*
 * Keeps a name-to-value map in one encrypted file and rewrites that file whole when the map
 * changes. Get and Put both start with LoadAll, which reads the file, opens the seal and splits
 * the plain text into pairs; Put then passes the altered map to SaveAll, which does the reverse
 * and replaces the file. The key has a file of its own, created by a save that finds none. Nothing
 * is cached between calls, and Put is a read, change and write sequence, so calls on one folder
 * must not overlap.
 */
#include "conference/secretstore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "atomicfile.h"
#include "conference/conflog.h"
#include "framework/lebytes.h"

namespace {

using confconfig_internal::WriteAll;
using confconfig_internal::WriteFileAtomic;

constexpr char kMagic[4] = {'K', 'V', 'S', '1'};
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// 4 + 12 + 16 = 32 bytes come before the cipher text, in the order magic, nonce, tag; Seal and
// Open must agree on it.
constexpr size_t kHeaderLen = sizeof(kMagic) + kNonceLen + kTagLen;
// Secrets are a few short passwords; anything larger is not our file.
constexpr size_t kMaxFileLen = 1 << 20;

bool ReadWhole(const std::string& path, std::string& out, size_t maxLen) {
  // O_NOFOLLOW makes open fail when the last path part is a symbolic link, and O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxLen) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Tested again while reading, since the file may grow after fstat.
    if (out.size() > maxLen) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

void PutU32(std::string& out, uint32_t v) {
  uint8_t bytes[4];
  WBASELIB::PutLe32(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

bool GetU32(const std::string& in, size_t& pos, uint32_t& v) {
  // pos must not exceed in.size(), or this unsigned subtraction wraps; it holds because pos moves
  // just after a length check.
  if (in.size() - pos < 4) return false;
  v = WBASELIB::GetLe32(reinterpret_cast<const uint8_t*>(in.data() + pos));
  pos += 4;
  return true;
}

bool GetText(const std::string& in, size_t& pos, std::string& out) {
  uint32_t len = 0;
  // Comparing len with the bytes left avoids an overflowing sum: a length of 4294967295 with 10
  // bytes left is refused.
  if (!GetU32(in, pos, len) || in.size() - pos < len) return false;
  out.assign(in, pos, len);
  pos += len;
  return true;
}

// Wipes a buffer that held plain secrets before it is released.
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool Seal(const std::string& key, const std::string& plain, std::string& out) {
  unsigned char nonce[kNonceLen];
  // A fresh nonce for each seal: GCM loses its protection when a nonce is used twice with the same
  // key.
  if (RAND_bytes(nonce, sizeof(nonce)) != 1) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  // GCM output is as long as its input; the 16 spare bytes are cut off by the resize below.
  std::string cipher(plain.size() + 16, '\0');
  unsigned char tag[kTagLen];
  int len = 0;
  int total = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               nonce) == 1 &&
            // The header is authenticated too, so a swapped magic is noticed.
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic),
                              sizeof(kMagic)) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  if (ok) {
    total = len;
    ok = EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1;
    total += len;
  }
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  cipher.resize(static_cast<size_t>(total));
  out.assign(kMagic, sizeof(kMagic));
  out.append(reinterpret_cast<const char*>(nonce), kNonceLen);
  out.append(reinterpret_cast<const char*>(tag), kTagLen);
  out += cipher;
  return true;
}

bool Open(const std::string& key, const std::string& sealed, std::string& plain) {
  // The length test comes first so that the memcmp and the pointers into the header stay inside
  // the string; exactly 32 bytes means an empty cipher text.
  if (sealed.size() < kHeaderLen || std::memcmp(sealed.data(), kMagic, sizeof(kMagic)) != 0) return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + sizeof(kMagic));
  std::string tag(sealed, sizeof(kMagic) + kNonceLen, kTagLen);
  const size_t cipherLen = sealed.size() - kHeaderLen;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  plain.assign(cipherLen + 16, '\0');
  int len = 0;
  int total = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               nonce) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic),
                              sizeof(kMagic)) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              reinterpret_cast<const unsigned char*>(sealed.data() + kHeaderLen),
                              static_cast<int>(cipherLen)) == 1;
  if (ok) {
    total = len;
    // The tag must be set before the final step, which is where it is compared; until that
    // succeeds the text already written to plain is unproven.
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    total += len;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    // Text written before the tag check must not reach the caller.
    Wipe(plain);
    return false;
  }
  plain.resize(static_cast<size_t>(total));
  return true;
}

}  // namespace

CSecretStore::CSecretStore(std::string folder) : folder_(std::move(folder)) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

bool CSecretStore::LoadKey(std::string& key, bool createMissing) const {
  // A key file of another length counts as missing; one longer than 32 bytes already fails in
  // ReadWhole.
  if (ReadWhole(KeyPath(), key, kKeyLen) && key.size() == kKeyLen) return true;
  Wipe(key);
  // LoadAll passes false, so a lookup never creates a key; a new one could not open an existing
  // data file anyway.
  if (!createMissing) return false;
  unsigned char fresh[kKeyLen];
  if (RAND_bytes(fresh, sizeof(fresh)) != 1) return false;
  key.assign(reinterpret_cast<const char*>(fresh), kKeyLen);
  OPENSSL_cleanse(fresh, sizeof(fresh));
  // The key is handed out once it has been written; data sealed with an unsaved key could not be
  // opened by a later call.
  if (!WriteFileAtomic(KeyPath(), [&](int fd) { return WriteAll(fd, key); })) {
    Wipe(key);
    return false;
  }
  return true;
}

bool CSecretStore::LoadAll(std::map<std::string, std::string>& all) const {
  all.clear();
  std::string sealed;
  if (!ReadWhole(DataPath(), sealed, kMaxFileLen)) return false;
  std::string key;
  if (!LoadKey(key, false)) {
    CONF_LOG(3, "secret store: key missing, saved passwords cannot be read");
    return false;
  }
  std::string plain;
  bool ok = Open(key, sealed, plain);
  Wipe(key);
  if (!ok) {
    CONF_LOG(3, "secret store: %s cannot be opened, saved passwords dropped", kDataFileName);
    return false;
  }
  size_t pos = 0;
  while (pos < plain.size()) {
    std::string name;
    std::string value;
    // A broken pair empties the map, so callers see no half-read list.
    if (!GetText(plain, pos, name) || !GetText(plain, pos, value)) {
      Wipe(value);
      all.clear();
      ok = false;
      break;
    }
    all[name] = std::move(value);
  }
  Wipe(plain);
  return ok;
}

bool CSecretStore::SaveAll(const std::map<std::string, std::string>& all) {
  if (all.empty()) {
    // Nothing left to keep: no file rather than an empty sealed one.
    return ::unlink(DataPath().c_str()) == 0 || errno == ENOENT;
  }
  std::string key;
  if (!LoadKey(key, true)) {
    CONF_LOG(4, "secret store: cannot create %s", kKeyFileName);
    return false;
  }
  std::string plain;
  // Each pair is length, name, length, value: name "ab" with value "xyz" takes 4 + 2 + 4 + 3 = 13
  // bytes. The lengths let a value hold any byte, zero included.
  for (const auto& [name, value] : all) {
    PutU32(plain, static_cast<uint32_t>(name.size()));
    plain += name;
    PutU32(plain, static_cast<uint32_t>(value.size()));
    plain += value;
  }
  std::string sealed;
  bool ok = Seal(key, plain, sealed);
  Wipe(plain);
  Wipe(key);
  if (ok) ok = WriteFileAtomic(DataPath(), [&](int fd) { return WriteAll(fd, sealed); });
  if (!ok) CONF_LOG(4, "secret store: cannot write %s", kDataFileName);
  return ok;
}

bool CSecretStore::Get(const std::string& name, std::string& value) const {
  std::map<std::string, std::string> all;
  // The result can be ignored: LoadAll leaves the map empty on failure, so the name is then not
  // found.
  LoadAll(all);
  auto it = all.find(name);
  bool found = it != all.end();
  if (found) value = it->second;
  for (auto& entry : all) Wipe(entry.second);
  return found;
}

bool CSecretStore::Put(const std::string& name, const std::string& value) {
  std::map<std::string, std::string> all;
  LoadAll(all);
  auto it = all.find(name);
  if (value.empty()) {
    if (it == all.end()) {
      for (auto& entry : all) Wipe(entry.second);
      // Nothing held: still make sure no stale file stays when the map is empty.
      return all.empty() ? SaveAll(all) : true;
    }
    Wipe(it->second);
    all.erase(it);
  } else {
    if (it != all.end() && it->second == value) {
      for (auto& entry : all) Wipe(entry.second);
      return true;  // unchanged: spare the rewrite
    }
    all[name] = value;
  }
  bool ok = SaveAll(all);
  for (auto& entry : all) Wipe(entry.second);
  return ok;
}
