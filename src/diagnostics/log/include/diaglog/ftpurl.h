#pragma once
// Address helpers of the report upload: turning the address text a caller
// holds into an FTP URL, appending folder and file names to it, and the
// count of transfers under way.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace diaglog {

// The FTP URL for an address text: blanks and tabs trimmed from both ends
// (newlines are not); "ftp://" put in front when the text names no scheme;
// the text kept as it is when its scheme is "ftp" in any case. Nothing for
// an empty text, another scheme, an empty host, or a text that is no usable
// URL (blanks, control characters or a newline left inside it).
std::optional<std::string> SmartFtpUrl(std::string_view address);

// url with name appended as a folder: ".../name/". Nothing when name is
// empty, ".", "..", or holds "/" or a control character. Characters outside
// a URL path's plain set are percent-encoded.
std::optional<std::string> AppendFolder(std::string_view url, std::string_view name);
// url with name appended as a file: ".../name" (same rules as AppendFolder).
std::optional<std::string> AppendFile(std::string_view url, std::string_view name);

// Whether the URL's path ends in ".gif", ".png" or ".jpg", in any case.
bool IsImageUrl(std::string_view url);

// The temporary folder ($TMPDIR, else /tmp) joined with "<prefix>-<UUID>".
std::string PathForTemporaryFileWithPrefix(std::string_view prefix);

// The number of transfers under way: raised when an upload step starts,
// lowered when it finishes.
class NetworkOperations {
 public:
  static NetworkOperations& Shared();
  void DidStart() { count_.fetch_add(1); }
  // Never goes below zero.
  void DidStop();
  uint64_t count() const { return count_.load(); }

 private:
  std::atomic<uint64_t> count_{0};
};

}  // namespace diaglog
