/*
 * Supplies hashing, Base64, GUIDs and a simple file cache below the documents folder. The cache
 * path functions create their folder when asked for it. IsCacheExist looks a file up under the MD5
 * of its key, whereas WriteFileAtPath uses the name it is given, so a writer must pass that same
 * hash for the lookup to succeed.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/documents.h"
#include "shell/stringhelpers.h"

namespace shell {

namespace {

// The high half of each byte comes first, so 0x4F gives "4f"; GenerateGuid raises the lower-case
// letters afterwards.
std::string DataHex(const unsigned char* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

bool DataIsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and its missing parents (0700 each).
bool DataMakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path;
  size_t start = 0;
  while (start <= folder.size()) {
    // Past the last slash find gives npos, which min turns into the full length, and start then
    // passes the end. "/a/b" yields "", "/a" and "/a/b"; the empty prefix is skipped.
    const size_t slash = std::min(folder.find('/', start), folder.size());
    path = folder.substr(0, slash);
    // EEXIST is accepted because another process may create the folder between the test and mkdir.
    // A plain file in its place is caught by a later step or the final test.
    if (!path.empty() && !DataIsFolder(path) && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    start = slash + 1;
  }
  return DataIsFolder(folder);
}

// Returns the path even when the folder cannot be made, so callers notice the failure only when
// they use it.
std::string DataCacheFolder(const char* name) {
  const std::string folder = DocumentsPath() + "/" + name;
  if (!DataMakeFolders(folder)) std::fprintf(stderr, "helpers: cannot create %s\n", folder.c_str());
  return folder;
}

}  // namespace

std::string Md5Hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // Starts at 0 so that a digest call that fails without setting it gives an empty string and not
  // stray bytes.
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return DataHex(digest, length);
}

std::string Base64EncodedString(std::string_view bytes) {
  if (bytes.empty()) return "";
  // Four characters for each group of three bytes begun, plus the NUL that EVP_EncodeBlock writes:
  // 5 bytes need 4 * (7 / 3) = 8, so 9 are reserved and resize drops the last.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

std::string GenerateGuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(b), sizeof b);
  }
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // variant 1
  std::string hex = DataHex(b, sizeof b);
  for (char& c : hex) c = char(c >= 'a' ? c - 'a' + 'A' : c);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string DocumentsPath() {
  std::string folder = platform::DocumentsFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ImageCachePath() { return DataCacheFolder("imageCache"); }
std::string FileCachePath() { return DataCacheFolder("fileCache"); }
std::string ActionCachePath() { return DataCacheFolder("actionCache"); }

bool WriteFileAtPath(const std::string& folder, const std::string& name, std::string_view data) {
  // Accepts a plain file name only: a slash or ".." would leave the folder, and a NUL would cut
  // the path short in open.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  // An empty folder name fails here, which is what allows folder.back() below.
  if (!DataIsFolder(folder) && !DataMakeFolders(folder)) return false;
  const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
  // The whole data from the start of the file; an older, longer content is
  // cut off rather than left behind the new bytes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is tried again, and a short one continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  // close comes first in the condition so that the descriptor is closed after a short write too.
  // Its result counts because a write error may surface only there.
  const bool ok = ::close(fd) == 0 && done == data.size();
  return ok;
}

bool IsCacheExist(const std::string& key, const std::string& folder, std::string* data) {
  std::string k = key;
  // Searching on from at + 1 makes this a single pass: "&ampamp" becomes "&amp" and stays so.
  for (size_t at = k.find("&amp"); at != std::string::npos; at = k.find("&amp", at + 1)) k.replace(at, 4, "&");
  const std::string path = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + Md5Hash(k);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Callers that only want to know whether the file exists may pass null.
  if (data) *data = bytes.str();
  return true;
}

}  // namespace shell
