/*
 * Keeps named secrets in one file sealed with AES-256-GCM, under a random key held in a second
 * file. Every change goes through Update, which takes the write lock, loads the whole map, alters
 * it and has SaveAll seal and replace the file; Get loads the same way but takes no write lock.
 * Inside the seal each entry is a length-prefixed name followed by a length-prefixed value.
 * Buffers of plain text and key material are wiped along the way, so a new exit path has to wipe
 * what it holds.
 */
#include "platform/secretstore.h"


#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

// Opens every sealed file and is also fed to the cipher as additional data, so changing it makes
// Open refuse files already written.
constexpr char kMagic[4] = {'K', 'V', 'S', '1'};
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// 4 + 12 + 16 = 32 bytes come before the ciphertext, in the order magic, nonce, tag.
constexpr size_t kHeaderLen = sizeof(kMagic) + kNonceLen + kTagLen;
// Secrets are a few short passwords; anything larger is not our file.
constexpr size_t kMaxFileLen = 1 << 20;

// Fails on a symbolic link as the last path component, on anything but a regular file and on more
// than maxLen bytes. After a failed read out may hold part of the file, which is why LoadKey wipes
// it.
bool ReadWhole(const std::string& path, std::string& out, size_t maxLen) {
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
    // The size from fstat can be outdated if the file grows meanwhile, so the limit is checked
    // again on what was really read.
    if (out.size() > maxLen) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Lengths in the sealed text are 32-bit little-endian.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Needs pos <= in.size(), or the unsigned subtraction wraps. Bytes 05 01 00 00 give 5 + 256 = 261.
// On failure pos stays where it was.
bool GetU32(const std::string& in, size_t& pos, uint32_t& v) {
  if (in.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
  pos += 4;
  return true;
}

bool GetText(const std::string& in, size_t& pos, std::string& out) {
  uint32_t len = 0;
  // Comparing len with the bytes left, instead of adding it to pos, keeps a huge length from
  // overflowing the check.
  if (!GetU32(in, pos, len) || in.size() - pos < len) return false;
  out.assign(in, pos, len);
  pos += len;
  return true;
}

// Wipes a buffer that held plain secrets before it is released.
void Wipe(std::string& s) {
  // OPENSSL_cleanse is used because a plain memset on a buffer about to be released may be
  // optimised away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// The key must hold kKeyLen bytes: the cipher reads that many from key.data() and nothing here
// checks it. out is written only on success.
bool Seal(const std::string& key, const std::string& plain, std::string& out) {
  unsigned char nonce[kNonceLen];
  // GCM breaks down if a nonce is repeated under one key, so each seal draws a new one and stores
  // it in the header.
  if (RAND_bytes(nonce, sizeof(nonce)) != 1) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  std::string cipher(plain.size() + 16, '\0');
  unsigned char tag[kTagLen];
  int len = 0;
  int total = 0;
  // The order matters: cipher first, then nonce length, then key and nonce, then additional data,
  // then the text.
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
  // The tag exists only after EncryptFinal, so it is fetched last and placed ahead of the
  // ciphertext when out is put together.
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

// Reverses Seal. A wrong key, a changed byte or a cut file makes the tag check fail, and plain
// then comes back empty.
bool Open(const std::string& key, const std::string& sealed, std::string& plain) {
  if (sealed.size() < kHeaderLen || std::memcmp(sealed.data(), kMagic, sizeof(kMagic)) != 0) return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + sizeof(kMagic));
  // Copied because the ctrl call takes a non-const pointer.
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
    // DecryptUpdate has already written text, but it is unverified until DecryptFinal accepts the
    // tag; hence the wipe on failure.
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    total += len;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    Wipe(plain);
    return false;
  }
  plain.resize(static_cast<size_t>(total));
  return true;
}

void LogToStderr(int /*level*/, const char* line) { std::fprintf(stderr, "%s\n", line); }

// Held while a store reads, changes and rewrites its file: the process-wide
// mutex orders this process's stores, the folder's lock other processes'.
class SecretStoreWriteLock {
 public:
  // The mutex is taken before the folder lock, so threads of this process queue on the mutex. It
  // is one mutex for all folders and not recursive: a thread holding this lock must not create
  // another.
  explicit SecretStoreWriteLock(const std::string& folder) : guard_(Mutex()) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~SecretStoreWriteLock() {
    // Closing the folder releases its lock.
    if (fd_ >= 0) ::close(fd_);
  }
  SecretStoreWriteLock(const SecretStoreWriteLock&) = delete;
  SecretStoreWriteLock& operator=(const SecretStoreWriteLock&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex mu;
    return mu;
  }
  // Members are destroyed after the destructor body, so the folder lock is given up before the
  // mutex.
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

}  // namespace

// A null log falls back to stderr. An empty folder stays empty, since adding the slash would turn
// it into the root.
SecretStore::SecretStore(std::string folder, LogFunction log)
    : folder_(std::move(folder)), log_(log != nullptr ? log : &LogToStderr) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

void SecretStore::Log(int level, const char* format, ...) const {
  // Longer messages are cut to 511 characters plus the terminator.
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  log_(level, line);
}

// A key file of any length but 32 bytes counts as missing. Only SaveAll passes createMissing, so
// reading does not create a key.
bool SecretStore::LoadKey(std::string& key, bool createMissing) const {
  if (ReadWhole(KeyPath(), key, kKeyLen) && key.size() == kKeyLen) return true;
  Wipe(key);
  if (!createMissing) return false;
  unsigned char fresh[kKeyLen];
  if (RAND_bytes(fresh, sizeof(fresh)) != 1) return false;
  key.assign(reinterpret_cast<const char*>(fresh), kKeyLen);
  OPENSSL_cleanse(fresh, sizeof(fresh));
  if (!ReplaceFileAtomically(KeyPath(), key)) {
    Wipe(key);
    return false;
  }
  return true;
}

// Returns false with an empty map on failure, and also when there is no data file yet. The data
// file is read before the key so that a store not yet used logs nothing about a missing key.
bool SecretStore::LoadAll(std::map<std::string, std::string>& all) const {
  all.clear();
  std::string sealed;
  if (!ReadWhole(DataPath(), sealed, kMaxFileLen)) return false;
  std::string key;
  if (!LoadKey(key, false)) {
    Log(3, "secret store: key missing, saved passwords cannot be read");
    return false;
  }
  std::string plain;
  bool ok = Open(key, sealed, plain);
  Wipe(key);
  if (!ok) {
    Log(3, "secret store: %s cannot be opened, saved passwords dropped", kDataFileName);
    return false;
  }
  size_t pos = 0;
  while (pos < plain.size()) {
    std::string name;
    std::string value;
    // One damaged entry discards the whole map, so callers do not see a partial set.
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

bool SecretStore::SaveAll(const std::map<std::string, std::string>& all) {
  if (all.empty()) {
    // Nothing left to keep: no file rather than an empty sealed one.
    return ::unlink(DataPath().c_str()) == 0 || errno == ENOENT;
  }
  std::string key;
  if (!LoadKey(key, true)) {
    Log(4, "secret store: cannot create %s", kKeyFileName);
    return false;
  }
  std::string plain;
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
  if (ok) ok = ReplaceFileAtomically(DataPath(), sealed);
  if (!ok) Log(4, "secret store: cannot write %s", kDataFileName);
  return ok;
}

// The load result is not needed: a failed load leaves the map empty and the name is simply not
// found. value is untouched then.
bool SecretStore::Get(const std::string& name, std::string& value) const {
  std::map<std::string, std::string> all;
  LoadAll(all);
  auto it = all.find(name);
  bool found = it != all.end();
  if (found) value = it->second;
  for (auto& entry : all) Wipe(entry.second);
  return found;
}

bool SecretStore::Put(const std::string& name, const std::string& value) { return Update(name, value, Mode::kPut); }

bool SecretStore::Add(const std::string& name, const std::string& value) {
  // Update reads an empty value as a removal, which would make no sense for an add.
  if (value.empty()) return false;
  return Update(name, value, Mode::kAdd);
}

bool SecretStore::Update(const std::string& name, const std::string& value, Mode mode) {
  // Held until return, so no other writer can slip in between loading and saving and have its
  // change overwritten.
  SecretStoreWriteLock lock(folder_);
  std::map<std::string, std::string> all;
  LoadAll(all);
  auto it = all.find(name);
  auto wipeAll = [&all] {
    for (auto& entry : all) Wipe(entry.second);
  };
  if (mode == Mode::kAdd && it != all.end()) {
    wipeAll();
    return false;
  }
  if (value.empty()) {
    if (it == all.end()) {
      wipeAll();
      // Nothing held: still make sure no stale file stays when the map is empty.
      return all.empty() ? SaveAll(all) : true;
    }
    // Wiped before the erase, as wipeAll can no longer reach the entry afterwards. If it was the
    // last one, SaveAll removes the file.
    Wipe(it->second);
    all.erase(it);
  } else {
    if (it != all.end() && it->second == value) {
      wipeAll();
      return true;  // unchanged: spare the rewrite
    }
    all[name] = value;
  }
  bool ok = SaveAll(all);
  wipeAll();
  return ok;
}

}  // namespace platform
