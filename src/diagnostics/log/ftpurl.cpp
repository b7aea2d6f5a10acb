/*
 * Turns typed addresses into FTP URLs and extends them one path segment at a time, so a caller
 * normalizes the base first and then appends folders before the file. Folder and file appending
 * share one helper that differs only in the closing slash. Failure is reported as an empty
 * optional, with no partial URL. The image test, the temporary path builder and the transfer
 * counter stand apart; only the counter keeps state between calls.
 */
#include "diaglog/ftpurl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace diaglog {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a signed char gives
    // for bytes from 0x80 up.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A URL parser refuses these inside a URL.
bool HasUnusableCharacter(std::string_view text) {
  for (char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and pass for control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return true;
  }
  return false;
}

bool IsPlainPathCharacter(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '&' ||
         c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' ||
         c == '@' || c == '{' || c == '}';
}

std::optional<std::string> Append(std::string_view url, std::string_view name, bool folder) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string out(url);
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) return std::nullopt;
  }
  // Query and fragment parts have no place in an FTP address.
  if (out.find_first_of("?#") != std::string::npos) return std::nullopt;
  // A base that already ends in "/", such as an earlier AppendFolder result, gets no second one.
  if (out.empty() || out.back() != '/') out += '/';
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (IsPlainPathCharacter(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  if (folder) out += '/';
  return out;
}

}  // namespace

// Trims, settles the scheme, then checks characters and host on the finished URL. A trailing
// newline survives the trim and is refused by the character check.
std::optional<std::string> SmartFtpUrl(std::string_view address) {
  size_t begin = 0, end = address.size();
  while (begin < end && IsBlank(address[begin])) ++begin;
  while (end > begin && IsBlank(address[end - 1])) --end;
  std::string_view text = address.substr(begin, end - begin);
  if (text.empty()) return std::nullopt;
  std::string url;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    url = "ftp://" + std::string(text);
  } else {
    if (!EqualsIgnoringCase(text.substr(0, sep), "ftp")) return std::nullopt;
    url = std::string(text);
  }
  if (HasUnusableCharacter(url)) return std::nullopt;
  // The host (with any user and port) runs from after "://" to the next "/".
  const size_t hostBegin = url.find("://") + 3;
  const size_t hostEnd = url.find('/', hostBegin);
  std::string_view authority = std::string_view(url).substr(hostBegin, hostEnd == std::string::npos ? std::string::npos
                                                                                                   : hostEnd - hostBegin);
  // The last "@" ends the user part, so a password may itself hold one: "u:p@q@host" leaves
  // "host". What remains must not be empty or start with the port's colon.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  return url;
}

std::optional<std::string> AppendFolder(std::string_view url, std::string_view name) { return Append(url, name, true); }

std::optional<std::string> AppendFile(std::string_view url, std::string_view name) { return Append(url, name, false); }

bool IsImageUrl(std::string_view url) {
  std::string_view path = url;
  if (const size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (const size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".png" alone is no image.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = last.substr(dot + 1);
  return EqualsIgnoringCase(ext, "gif") || EqualsIgnoringCase(ext, "png") || EqualsIgnoringCase(ext, "jpg");
}

std::string PathForTemporaryFileWithPrefix(std::string_view prefix) {
  std::string dir;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) dir = tmp;
  else dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  // A random (version 4) UUID in upper case.
  std::random_device rd;
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  // The high four bits become the version, 4 (0xA7 turns into 0x47); the next line sets the top
  // two bits of byte 8 to the variant, 10 (0xFF turns into 0xBF).
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating null.
  char uuid[37];
  std::snprintf(uuid, sizeof uuid, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return dir + std::string(prefix) + "-" + uuid;
}

NetworkOperations& NetworkOperations::Shared() {
  static NetworkOperations shared;
  return shared;
}

void NetworkOperations::DidStop() {
  uint64_t n = count_.load();
  // A failed exchange reloads n, so the zero test runs again on the fresh count. With two stops
  // racing at 1, one stores 0 and the other then leaves without wrapping round.
  while (n > 0 && !count_.compare_exchange_weak(n, n - 1)) {
  }
}

}  // namespace diaglog
