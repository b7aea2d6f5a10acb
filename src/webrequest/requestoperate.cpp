/*
 * Runs one HTTP or HTTPS exchange per DoRequest call on a fresh libcurl easy handle. DoRequest
 * clears what the last attempt left, builds URL, header list and options from the TaskRequest, and
 * lets curl_easy_perform drive the static callbacks, which gather the reply in headerText_ and
 * received_ and ask the sink whether to stop. The sink hears of a reply only after the whole
 * transfer succeeded, headers before data. A failure leaves its text in errorText_ and the verdict
 * on repeating in mayRetry_, both to be read before the next DoRequest. Sink and request are plain
 * pointers that must stay valid throughout.
 */
#include "requestoperate.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace webrequest {
namespace {

// Replies larger than this are refused rather than held in memory.
constexpr size_t kMaxReplyBytes = 64u * 1024 * 1024;

void GlobalInit() {
  // Attempts may start on several threads at once; call_once makes the later ones wait until
  // libcurl's global setup has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Looks at the first name.size() characters only, so "Content-Type-X: 1" matches "Content-Type"
// too; the caller rules that out by the colon's position.
bool IEqualsPrefix(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

const char* ContentTypeLine(ParamFormat format) {
  return format == ParamFormat::kJson ? "Content-Type: application/json"
                                      : "Content-Type: application/x-www-form-urlencoded";
}

// Failures that another attempt cannot mend.
bool Deterministic(CURLcode code) {
  // CURLE_ABORTED_BY_CALLBACK comes from OnProgress, CURLE_WRITE_ERROR from OnHeaderLine or OnBody
  // refusing an oversized reply. Time-outs, refused connections and truncated replies fall to the
  // default and stay repeatable.
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR:
      return true;
    default:
      return false;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  // curl_slist_append returns the old head again for a list that is not empty. Without the
  // release, reset would free the very list it has just been given.
  list.release();
  list.reset(next);
  return true;
}

}  // namespace

CRequestOperateImp::CRequestOperateImp(IAttemptSink* sink, const TaskRequest* request)
    : sink_(sink), request_(request) {
  body_.reserve(1024);
}

std::vector<std::string> CRequestOperateImp::HeaderLines(const TaskRequest& request) {
  std::vector<std::string> lines;
  bool contentType = false;
  for (const std::string& item : request.headers) {
    const size_t colon = item.find(':');
    // A line break would let a value start a header of its own.
    if (item.empty() || colon == std::string::npos || colon == 0 || item.find_first_of("\r\n") != std::string::npos)
      continue;
    // 12 is the length of "Content-Type", so the name has to end exactly at the colon.
    if (IEqualsPrefix(item, "Content-Type") && colon == 12) {
      // The parameter format decides the content type, here at the
      // caller's position.
      if (!contentType) lines.emplace_back(ContentTypeLine(request.paramFormat));
      contentType = true;
      continue;
    }
    // "Accept-Language:" becomes "Accept-Language;", cut at the colon so that trailing blanks go
    // as well.
    std::string line = item;
    // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
    if (line.find_first_not_of(" \t", colon + 1) == std::string::npos) line = line.substr(0, colon) + ";";
    lines.push_back(std::move(line));
  }
  const bool bodyMethod = request.type != RequestType::kGet;
  if (!contentType && bodyMethod && !request.params.empty()) lines.emplace_back(ContentTypeLine(request.paramFormat));
  // Bodies go at once, without waiting for "100 Continue".
  if (bodyMethod) lines.emplace_back("Expect:");
  return lines;
}

// libcurl passes one complete header line per call, without a NUL. Returning anything but n, as
// the size limit does with 0, ends the transfer with CURLE_WRITE_ERROR.
size_t CRequestOperateImp::OnHeaderLine(char* data, size_t size, size_t count, void* self) {
  auto* op = static_cast<CRequestOperateImp*>(self);
  const size_t n = size * count;
  // Each status line starts a new reply (interim 1xx replies come first):
  // the header text is the final reply's block.
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) op->headerText_.clear();
  if (op->headerText_.size() + n > kMaxReplyBytes) return 0;
  op->headerText_.append(data, n);
  return n;
}

size_t CRequestOperateImp::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* op = static_cast<CRequestOperateImp*>(self);
  const size_t n = size * count;
  if (op->received_.size() + n > kMaxReplyBytes) return 0;
  op->received_.append(data, n);
  return n;
}

int CRequestOperateImp::OnProgress(void* self, int64_t, int64_t, int64_t, int64_t) {
  // A nonzero result makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which Deterministic
  // keeps from being repeated.
  return static_cast<CRequestOperateImp*>(self)->sink_->Stopping() ? 1 : 0;
}

uint32_t CRequestOperateImp::DoRequest() {
  GlobalInit();
  headerText_.clear();
  received_.clear();
  errorText_.clear();
  body_.clear();
  hasBody_ = false;
  mayRetry_ = false;
  const TaskRequest& req = *request_;
  // Stays null for a number outside the enumeration, which a caller can cast into RequestType.
  const char* method = nullptr;
  switch (req.type) {
    case RequestType::kGet: method = "GET"; break;
    case RequestType::kPost: method = "POST"; break;
    case RequestType::kDelete: method = "DELETE"; break;
    case RequestType::kPut: method = "PUT"; break;
  }
  if (!method) {
    errorText_ = "request type " + std::to_string(static_cast<uint32_t>(req.type)) + " is not GET, POST, DELETE or PUT";
    return kResultNotSent;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    errorText_ = "cannot start a transfer";
    return kResultNotSent;
  }
  CURL* h = curl.get();
  char errorBuffer[CURL_ERROR_SIZE] = "";
  std::string url = req.url;
  const bool get = req.type == RequestType::kGet;
  // Parameters are appended as they are, so they must be encoded already: "/x" with "a=1" gives
  // "/x?a=1", "/x?b=2" gives "/x?b=2&a=1".
  if (get && !req.params.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + req.params;

  Slist headers;
  for (const std::string& line : HeaderLines(req)) {
    if (!Append(headers, line)) {
      errorText_ = "out of memory";
      return kResultNotSent;
    }
  }
  Slist resolve;
  for (const std::string& entry : req.resolve) {
    if (!Append(resolve, entry)) {
      errorText_ = "out of memory";
      return kResultNotSent;
    }
  }

  // ok gathers the results of the URL and of the limit to http and https; if either was refused,
  // the attempt ends before curl_easy_perform.
  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect is handed back as an ordinary reply.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.caFile.empty()) {
    // The private CA joins the system's certificates.
    curl_easy_setopt(h, CURLOPT_CAINFO, req.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeOutMs));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeOutMs));
  if (req.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, req.proxy->host.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(req.proxy->port));
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // Otherwise the proxy's own answer to CONNECT would pass through OnHeaderLine too.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!req.proxy->user.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, req.proxy->user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, req.proxy->password.c_str());
    }
  } else {
    // Only the component's proxy setting routes requests, not the
    // environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!get) {
    // POST, PUT and DELETE carry the parameters in the body.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.params.size()));
    // libcurl keeps this pointer without copying, so the request's params must not change until
    // the transfer ends. The option also selects POST, hence PUT and DELETE replace the method
    // word below.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.params.c_str());
    if (req.type != RequestType::kPost) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  // libcurl calls OnProgress only with this switched off; without it Stopping() would go unasked.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  if (!ok) {
    errorText_ = "cannot set up the transfer for " + req.url;
    return kResultNotSent;
  }

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    errorText_ = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    long requestBytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
    // A request whose bytes went out may have acted on the server: only a
    // GET is repeated then.
    mayRetry_ = !Deterministic(result) && (get || requestBytes == 0);
    return static_cast<uint32_t>(result);
  }

  if (!headerText_.empty()) sink_->NotifyHeader(headerText_.c_str(), static_cast<uint32_t>(headerText_.size()));
  // Bodies are text: they end at a first NUL. A JSON reply is cut after
  // its last '}' (a trailing newline goes); one without '}' stays whole.
  size_t n = std::strlen(received_.c_str());
  if (request_->replyFormat == 1) {
    // The search starts at the last character before the NUL, so a '}' behind it does not count.
    // For {"a":1} and a newline, strlen gives 8, the brace is at 6 and n becomes 7. With n 0 the
    // start is 0 merely to avoid wrapping, and the next line ignores the result.
    const size_t brace = received_.find_last_of('}', n == 0 ? 0 : n - 1);
    if (n > 0 && brace != std::string::npos) n = brace + 1;
  }
  if (n > 0) {
    body_.assign(received_, 0, n);
    hasBody_ = true;
    sink_->NotifyData(body_.c_str(), static_cast<uint32_t>(body_.size()));
  }
  return kResultOk;
}

}  // namespace webrequest
