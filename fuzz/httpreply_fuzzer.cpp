// Serves arbitrary bytes as an HTTP server's reply over loopback and makes a
// request of the web request component for it: libcurl reads the status
// line and header lines, the component keeps the final reply's header block
// and cuts the body (at a first NUL; a JSON reply after its last '}'), and
// hands both on: to a receiver that checks them and gives the header block
// to the meeting manager's header handler and the status reader, or (the
// other road) to the HTTP helper of the platform client's access-point
// query, whose header handler and status check decide whether the body
// counts.
//
// Input: byte 0: bit 0 the HTTP helper's road (else the component's own
// receiver), bit 1 reply format 0 (else 1, JSON), bit 2 POST (else GET).
// The rest is the reply as the server sends it before closing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "testing/oneservicefactory.h"
#include "fuzzsupport.h"
#include "meetingmanager/meetingmgrrequest.h"
#include "onlinemanager/httphelper.h"
#include "webrequest/webrequest.h"
#include "webrequest/webrequestmodule.h"

using fuzz_support::Check;

namespace {

// A loopback server that answers every connection with the current reply.
class ReplyServer {
 public:
  ReplyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    Check(fd_ >= 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0);
    Check(::listen(fd_, 16) == 0);
    socklen_t len = sizeof(addr);
    Check(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  uint16_t port() const { return port_; }
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> g(mu_);
    reply_ = std::move(reply);
  }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      ReadRequest(c);
      std::string reply;
      {
        std::lock_guard<std::mutex> g(mu_);
        reply = reply_;
      }
      size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      char sink[512];
      while (::recv(c, sink, sizeof(sink), 0) > 0) {
      }
      ::close(c);
    }
  }
  // The request's head, then as many body bytes as its Content-Length says,
  // so that closing never resets a connection with unread bytes.
  static void ReadRequest(int c) {
    std::string in;
    char buf[4096];
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      headEnd = in.find("\r\n\r\n");
    }
    std::string lower = in.substr(0, headEnd);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t want = 0;
    const size_t at = lower.find("\ncontent-length:");
    if (at != std::string::npos) want = std::strtoul(lower.c_str() + at + 16, nullptr, 10);
    size_t have = in.size() - headEnd - 4;
    while (have < want) {
      const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) return;
      have += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::string reply_;
};

// Checks what the component hands on, passes the header block to the
// meeting manager's handler, and waits for the completion.
class CheckingReceiver : public webrequest::IRespondNotify {
 public:
  explicit CheckingReceiver(uint32_t replyFormat) : replyFormat_(replyFormat) {}
  void OnRespondHeader(uint32_t, const char* header, uint32_t length) override {
    Check(header != nullptr && length > 0 && header[length] == '\0');
    // The final reply's block, at its status line (libcurl takes the
    // protocol name in any case).
    Check(strncasecmp(header, "HTTP/", std::min<uint32_t>(length, 5)) == 0);
    (void)webrequest::HttpStatusOf(std::string_view(header, length));
    // A fixed id the meeting manager never gave: the handler keeps one
    // entry for it at most.
    meetingmanager::CMeetingMgrRequestProcess::GetInstance().OnRespondHeader(0x7fff0001, header, length);
  }
  void OnRespondData(uint32_t, const char* data, uint32_t length) override {
    Check(data != nullptr && length > 0 && data[length] == '\0');
  }
  void OnCompleteRespond(uint32_t, uint32_t code, const char* data, uint32_t length) override {
    if (code == webrequest::kResultOk && length > 0) {
      Check(data != nullptr && std::strlen(data) == length);
      if (replyFormat_ == 1 && std::memchr(data, '}', length) != nullptr) Check(data[length - 1] == '}');
    }
    std::lock_guard<std::mutex> g(mu_);
    done_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; });
  }

 private:
  const uint32_t replyFormat_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct Services {
  Services() {
    HRESULT hr = E_FAIL;
    unknown = webrequest::CreateWebRequest(nullptr, &factory, &hr);
    Check(hr == S_OK && unknown != nullptr);
    unknown->NonDelegatingAddRef();
    void* out = nullptr;
    Check(unknown->NonDelegatingQueryInterface(webrequest::IID_IWebRequest, &out) == S_OK);
    web = static_cast<webrequest::IWebRequest*>(out);
    Check(web->Init(nullptr) == S_OK);
    Check(helper.Init(web));
    onlinemanager::HttpHelperSettings settings;
    settings.requestTimeOutMs = 3000;
    settings.waitLimitMs = 60000;
    helper.SetSettings(settings);
    url = "http://127.0.0.1:" + std::to_string(server.port()) + "/access";
  }
  ReplyServer server;
  // The web request component needs a framework to be created; it asks it
  // for nothing.
  testing_support::OneServiceFactory factory;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown = nullptr;
  webrequest::IWebRequest* web = nullptr;
  onlinemanager::HttpHelper helper;
  std::string url;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static Services* sv = new Services();
  const uint8_t control = data[0];
  sv->server.SetReply(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const bool post = (control & 4) != 0;
  if (control & 1) {
    const std::string body = post ? sv->helper.Post(sv->url.c_str(), "app_id=a") : sv->helper.Get(sv->url.c_str());
    // The helper gives a body only from a 2xx reply, and never an empty one.
    Check(body.find('\0') == std::string::npos);
    return 0;
  }
  webrequest::RequestParam param;
  param.type = post ? webrequest::RequestType::kPost : webrequest::RequestType::kGet;
  param.replyFormat = (control & 2) != 0 ? 0 : 1;
  param.timeOutMs = 3000;
  param.url = sv->url;
  if (post) param.params = "app_id=a&user_id=u";
  CheckingReceiver receiver(param.replyFormat);
  const uint32_t id = sv->web->AsynRequestExNotify(&param, &receiver);
  Check(id != 0);
  Check(receiver.Wait());
  return 0;
}
