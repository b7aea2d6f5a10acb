#include "onlinemanager/httphelper.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "onlinemanager/onlinelog.h"
#include "onlinemanager/texthelpers.h"
#include "webrequest/webrequest.h"

namespace onlinemanager {

namespace {

// Outcomes of a wait.
enum : uint32_t {
  kMsgBody = 1,       // a reply with a body came
  kMsgNoBody = 2,     // the request ended without a usable body
  kMsgCancelled = 3,  // Cancel ended the wait
  kMsgTimedOut = 4,   // no outcome within the wait limit
};

}  // namespace

struct HttpHelper::State {
  std::mutex mutex;
  std::condition_variable cv;
  HttpHelperSettings settings;
  uint64_t nextSeq = 0;
  uint64_t waitingSeq = 0;  // the request being waited for, 0 when none
  bool done = false;        // its outcome is in msgId / body
  uint32_t msgId = 0;
  std::string body;
};

namespace {

// The receiver of one request. The web request component keeps its pointer
// until the completion, which is the last call; the receiver then deletes
// itself. It holds the helper's state, not the helper, so a completion that
// comes after the helper went finds nobody waiting and is dropped.
class Relay final : public webrequest::IRespondNotify {
 public:
  Relay(std::shared_ptr<HttpHelper::State> state, uint64_t seq) : state_(std::move(state)), seq_(seq) {
    std::lock_guard<std::mutex> hold(RegistryLock());
    Registry().insert(this);
  }

  void OnRespondHeader(uint32_t, const char* header, uint32_t length) override {
    if (header == nullptr) return;
    status_ = webrequest::HttpStatusOf(std::string_view(header, length));
  }
  void OnRespondData(uint32_t, const char*, uint32_t) override {}

  void OnCompleteRespond(uint32_t requestId, uint32_t code, const char* data, uint32_t length) override {
    OM_LOG(LOG_TRACE, "%s()\n", "OnCompleteRespond");
    const bool ok = code == webrequest::kResultOk && status_ >= 200 && status_ < 300;
    if (code != webrequest::kResultOk) {
      OM_LOG(LOG_WARNING, "HttpHelper request %u failed, code=%u.\n", requestId, code);
    } else if (!ok) {
      OM_LOG(LOG_WARNING, "HttpHelper request %u answered HTTP status %u.\n", requestId, status_);
    }
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      if (state_->waitingSeq == seq_ && !state_->done) {
        if (ok && data != nullptr && length != 0) {
          state_->body.assign(data, length);
          state_->msgId = kMsgBody;
        } else {
          state_->body.clear();
          state_->msgId = kMsgNoBody;
        }
        state_->done = true;
        state_->cv.notify_all();
      } else {
        OM_LOG(LOG_INFO, "HttpHelper request %u ended after its wait, dropped.\n", requestId);
      }
    }
    Discard(this);
  }

  // Removes the receiver of a request that will never be called.
  static void Discard(Relay* relay) {
    {
      std::lock_guard<std::mutex> hold(RegistryLock());
      Registry().erase(relay);
    }
    delete relay;
  }

 private:
  // Receivers of requests in flight. A request the component drops without
  // a completion (it was stopped) keeps its receiver here for good: small,
  // and never called again.
  static std::unordered_set<Relay*>& Registry() {
    static auto* registry = new std::unordered_set<Relay*>();
    return *registry;
  }
  static std::mutex& RegistryLock() {
    static auto* lock = new std::mutex();
    return *lock;
  }

  std::shared_ptr<HttpHelper::State> state_;
  const uint64_t seq_;
  uint32_t status_ = 0;  // written and read on the request's thread only
};

}  // namespace

HttpHelper::HttpHelper() : state_(std::make_shared<State>()) {}

HttpHelper::~HttpHelper() {
  {
    // A wait still running would be a misuse; end it rather than leave it.
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->waitingSeq != 0 && !state_->done) {
      state_->done = true;
      state_->msgId = kMsgCancelled;
      state_->cv.notify_all();
    }
  }
  if (webRequest_ != nullptr) webRequest_->Release();
}

bool HttpHelper::Init(IUnknown* webRequest) {
  if (webRequest == nullptr || webRequest_ != nullptr) return webRequest_ != nullptr;
  void* out = nullptr;
  const HRESULT hr = webRequest->QueryInterface(webrequest::IID_IWebRequest, &out);
  if (FAILED(hr) || out == nullptr) {
    if (out != nullptr) static_cast<IUnknown*>(out)->Release();
    return false;
  }
  webRequest_ = static_cast<webrequest::IWebRequest*>(out);
  return true;
}

void HttpHelper::SetSettings(const HttpHelperSettings& settings) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->settings = settings;
}

std::string HttpHelper::Post(const char* url, const char* body) { return Request(true, url, body); }

std::string HttpHelper::Get(const char* url) { return Request(false, url, nullptr); }

int32_t HttpHelper::Cancel(const char*) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (state_->waitingSeq != 0 && !state_->done) {
    state_->done = true;
    state_->msgId = kMsgCancelled;
    state_->body.clear();
    state_->cv.notify_all();
  }
  return 0;
}

std::string HttpHelper::Request(bool post, const char* url, const char* body) {
  std::string result;
  if (webRequest_ == nullptr || url == nullptr) return result;

  webrequest::RequestParam param;
  param.type = post ? webrequest::RequestType::kPost : webrequest::RequestType::kGet;
  param.scheme = 2;
  param.replyFormat = 1;
  param.url = url;
  // A scheme is case-insensitive, but the component reads it in lower case
  // only: "HTTPS://" must reach it as "https://".
  if (IsHttpAddress(url)) {
    const size_t end = param.url.find(':');
    for (size_t i = 0; i < end; ++i) {
      param.url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(param.url[i])));
    }
  }
  if (post && body != nullptr) param.params = body;

  uint64_t seq;
  uint32_t waitLimitMs;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    seq = ++state_->nextSeq;
    state_->waitingSeq = seq;
    state_->done = false;
    state_->msgId = 0;
    state_->body.clear();
    param.timeOutMs = state_->settings.requestTimeOutMs;
    waitLimitMs = state_->settings.waitLimitMs;
  }

  auto* relay = new Relay(state_, seq);
  const uint32_t requestId = webRequest_->AsynRequestExNotify(&param, relay);

  std::unique_lock<std::mutex> lock(state_->mutex);
  if (requestId == 0) {
    // Refused at once: no outcome will come.
    lock.unlock();
    Relay::Discard(relay);
    lock.lock();
    if (!state_->done) {
      state_->done = true;
      state_->msgId = kMsgNoBody;
    }
    OM_LOG(LOG_ERROR, "%s, request not started.\n", "WaitResponse");
  } else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(waitLimitMs), [&] { return state_->done; })) {
    state_->done = true;
    state_->msgId = kMsgTimedOut;
  }
  if (state_->msgId == kMsgBody) {
    result.swap(state_->body);
  } else {
    OM_LOG(LOG_WARNING, "%s, msg_id=%u.\n", "WaitResponse", state_->msgId);
  }
  state_->waitingSeq = 0;
  state_->done = false;
  state_->msgId = 0;
  state_->body.clear();
  return result;
}

}  // namespace onlinemanager
