/*
 * Turns a failure to reach a server into an error the user can read: a libcurl result is sorted
 * into a kind of failure, the server's name is cut from its URL, and both go into a text from the
 * strings table.
 */
#include "services/errors.h"

namespace services {

namespace {

// libcurl's results (CURLcode) that say why no reply came.
constexpr uint32_t kCurlCouldNotResolveHost = 6;
constexpr uint32_t kCurlCouldNotConnect = 7;
constexpr uint32_t kCurlTimedOut = 28;
constexpr uint32_t kCurlPeerFailedVerification = 60;

// Replaces one occurrence at most; text without the placeholder stays unchanged.
void ReplaceFirst(std::string& text, const std::string& placeholder, const std::string& value) {
  const size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

platform::reactive::Error ServerUnreachableError(int64_t code, ServerFailure why, const std::string& server,
                                                 uint32_t seconds,
                                                 const std::function<std::string(const std::string&)>& lookup) {
  const char* key = "ServerRefusedMsg";
  if (why == ServerFailure::kNoAnswer) key = "ServerNoAnswerMsg";
  if (why == ServerFailure::kUntrustedCertificate) key = "ServerCertificateUntrustedMsg";
  // Without a lookup the key itself serves as the text.
  std::string text = lookup ? lookup(key) : std::string(key);
  ReplaceFirst(text, "%@", server);
  ReplaceFirst(text, "%d", std::to_string(seconds));
  return platform::reactive::Error{kServerUnreachableDomain, code, std::move(text), 0};
}

std::optional<ServerFailure> ServerFailureOfTransport(uint32_t curlCode) {
  switch (curlCode) {
    case kCurlCouldNotResolveHost:
    case kCurlCouldNotConnect:
      return ServerFailure::kRefused;
    case kCurlTimedOut:
      return ServerFailure::kNoAnswer;
    case kCurlPeerFailedVerification:
      return ServerFailure::kUntrustedCertificate;
    default:
      return std::nullopt;
  }
}

std::string ServerOfUrl(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string server = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Credentials in the address are no part of what the user reads.
  const size_t at = server.rfind('@');
  if (at != std::string::npos) server = server.substr(at + 1);
  return server;
}

}  // namespace services
