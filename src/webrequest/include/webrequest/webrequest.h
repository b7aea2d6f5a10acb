#pragma once
// The web request component ("WebRequest"): HTTP and HTTPS requests, each on
// a thread of its own with up to four attempts, whose outcome goes back to
// the caller synchronously (Respond), to an IRespondNotify, or through a
// WBASE_NOTIFY record.
//
// Result codes of a request:
//   0                    an HTTP reply came back (any status; the status is
//                        in the header text, see HttpStatusOf);
//   kResultNotSent       no attempt could be made (a request type outside
//                        1-4, or a transfer that could not be set up);
//   any other value      libcurl's result (CURLcode) of the last attempt, for
//                        example kResultTimedOut; the data handed with the
//                        completion is then libcurl's error text.
// A failed transport is never disguised as an HTTP status.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/wnotify.h"
#include "framework/wtypes.h"

namespace webrequest {

inline constexpr GUID IID_IWebRequest = {0x7b3d9e21, 0x4c6a, 0x4f0e, {0xb2, 0x19, 0x8e, 0x55, 0x0a, 0x6c, 0x3d, 0x41}};

inline constexpr uint32_t kResultOk = 0;
inline constexpr uint32_t kResultNotSent = 9999;
// libcurl's CURLE_OPERATION_TIMEDOUT, named so that callers need no libcurl.
inline constexpr uint32_t kResultTimedOut = 28;

// Message id of the component's notifications (kinds 1 header, 2 data,
// 3 completion).
inline constexpr uint32_t kNotifyMsgId = 0x2801;

enum class RequestType : uint32_t { kGet = 1, kPost = 2, kDelete = 3, kPut = 4 };

// How the parameter text travels. The caller decides (one rule for the
// Content-Type header and the body): the component sends the matching
// Content-Type, replacing one the caller's headers name, at its position.
enum class ParamFormat : uint32_t {
  kForm = 0,  // "name=value&..." already URL-encoded (EncodeForm), sent as is
  kJson = 1,  // one JSON text, sent as is
};

// Header texts "Name:value" (the value may start with blanks and may hold
// further colons; there is no length limit). An empty text, a text without
// ':' and a text holding CR or LF are not sent.
struct HeaderList {
  std::vector<std::string> items;
};

// type 1 is an HTTP proxy (the only kind this component speaks).
struct ProxyParam {
  uint32_t type = 1;
  uint32_t port = 80;
  std::string host;
  std::string user;
  std::string password;
};

// A request as the caller describes it; the component copies what it keeps.
struct RequestParam {
  RequestType type = RequestType::kGet;
  uint32_t scheme = 2;       // set by the component from the URL (1 http, 2 https)
  // 1: the reply is JSON and is cut after its last '}'; 0: the reply is
  // handed on whole (up to a first NUL).
  uint32_t replyFormat = 1;
  const ProxyParam* proxy = nullptr;       // null: the default proxy, if any
  const HeaderList* headerList = nullptr;  // null: the default headers
  uint32_t timeOut = 5;                    // seconds; above 600 becomes 10
  // When non-zero, the time-out in milliseconds in place of timeOut.
  uint32_t timeOutMs = 0;
  std::string url;  // must begin with "http" or "https" (lower case)
  // GET: appended to the URL's query. POST, PUT, DELETE: the body.
  std::string params;
  ParamFormat paramFormat = ParamFormat::kForm;
};

// The outcome of SynRequest, owned by the caller: code and, for code 0, the
// body; otherwise the error text.
struct Respond {
  uint32_t code = 0;
  std::string data;
};

// Component-wide settings.
struct WebRequestSettings {
  // A PEM file of CA certificates trusted in addition to the system's (a
  // private server's CA). Certificates and host names are always verified.
  std::string caFile;
  // The time-out of a request that gives 0.
  uint32_t defaultTimeOutMs = 5000;
};

// Receives the outcome of a request. All three run on the request's own
// thread; requests run at the same time, so an implementation must be
// thread-safe. Texts are NUL-terminated; lengths count bytes without the
// terminator. Every call carries the whole request id.
struct IRespondNotify {
  // The final reply's header block: status line and header lines as
  // received (interim 1xx replies are not reported).
  virtual void OnRespondHeader(uint32_t requestId, const char* header, uint32_t length) = 0;
  virtual void OnRespondData(uint32_t requestId, const char* data, uint32_t length) = 0;
  // Once per request, last. code 0: data is the body (cut at its first NUL
  // and, for reply format 1, after its last '}'); otherwise the error text.
  virtual void OnCompleteRespond(uint32_t requestId, uint32_t code, const char* data, uint32_t length) = 0;

 protected:
  ~IRespondNotify() = default;
};

struct IWebRequest : public IUnknown {
  // Starts the request threads; the default notify (may be null) serves
  // AsynRequestEx. Answers 0.
  virtual HRESULT Init(IRespondNotify* defaultNotify) = 0;
  // The default proxy: 0 when kept; 1 (and no default proxy) when the host
  // is empty, the type is not 1 or the component is not initialised.
  virtual uint32_t SetProxy(const ProxyParam* proxy) = 0;
  // Requests to host:port connect to address (several calls add addresses).
  virtual HRESULT SetHostResolve(const char* host, uint32_t port, const char* address) = 0;
  // The default headers (a copy); E_FAIL for null.
  virtual HRESULT SetHeaders(const HeaderList* headers) = 0;
  // Blocks until the request completed; answers its code (kResultNotSent
  // when it could not start; 0 with nothing filled for null arguments).
  virtual uint32_t SynRequest(const RequestParam* param, Respond* respond) = 0;
  // The asynchronous calls answer the request id at once, 0 = not started.
  virtual uint32_t AsynRequestEx(const RequestParam* param) = 0;
  virtual uint32_t AsynRequestExNotify(const RequestParam* param, IRespondNotify* notify) = 0;
  // Kind-5 records only: the function gets (record's msgId, kind, data,
  // length, record's user) for kinds 1 and 2, and (msgId, code * 65536 + 3,
  // data or error text, length, user) at completion.
  virtual uint32_t AsynRequest(const RequestParam* param, const WBASE_NOTIFY* notify) = 0;
  // Stops every request (no notification follows once it returns) and the
  // threads; not to be called from a notification. Init may be called again.
  virtual HRESULT Uninit() = 0;
  virtual HRESULT SetSettings(const WebRequestSettings& settings) = 0;
};

// The status code of a header text ("HTTP/<version> <code> ..."), 0 when it
// does not begin with a status line.
uint32_t HttpStatusOf(std::string_view header);

// Percent-encoding of every byte but ALPHA, DIGIT, "-", ".", "_", "~".
std::string UrlEncode(std::string_view text);
// "name=value&name=value", both sides URL-encoded, in the given order.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// Makes the next request id `id` (0 is skipped). For tests that cross 65,535.
void SetNextRequestIdForTesting(uint32_t id);

}  // namespace webrequest
