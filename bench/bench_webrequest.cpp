// 100 requests over loopback HTTPS through the web request component (one
// thread and one easy handle per request, verified TLS), beside the same 100
// requests made with plain libcurl easy handles, one thread each, against
// the same server in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/componentids.h"
#include "engine/frameworkobject.h"
#include "servers/webapi/webapiserver.h"
#include "webrequest/webrequest.h"

namespace {

constexpr int kRequests = 100;
// %26 and %3D are the escaped & and =, which keep the password a single form field instead of
// splitting it.
const std::string kBody = "grant_type=password&username=ann&password=p%26w%3D1";

// The first caller starts the server and adds its route; later calls return the same instance, so
// both benchmarks talk to one server. It is never deleted.
servers::webapi::WebApiServer& Server() {
  static servers::webapi::WebApiServer* server = [] {
    auto* s = new servers::webapi::WebApiServer();
    std::string error;
    if (!s->Start(&error)) {
      std::fprintf(stderr, "web API server: %s\n", error.c_str());
      std::abort();
    }
    s->Route("POST", "/api/echo", [](const servers::webapi::Request& r) {
      // Echoes the posted user name: kBody gives {"resCode":1,"resMessage":"ann"}. A request
      // without that parameter gets an empty message.
      return servers::webapi::Reply::Json("{\"resCode\":1,\"resMessage\":\"" + r.Param("username").value_or("") + "\"}");
    });
    return s;
  }();
  return *server;
}

// Tallies completions for one batch of requests. The mutex guards both counts, since requests
// finish on their own threads while the benchmark thread waits.
class Counter : public webrequest::IRespondNotify {
 public:
  void OnRespondHeader(uint32_t, const char*, uint32_t) override {}
  void OnRespondData(uint32_t, const char*, uint32_t) override {}
  void OnCompleteRespond(uint32_t, uint32_t code, const char*, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++done;
    if (code != 0) ++failed;
    // Notifying with the mutex held means the waiter can't return from its wait, and go on to
    // destroy this stack object, until notify_all is done.
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  int done = 0;
  int failed = 0;
};

void BM_Component100Requests(benchmark::State& state) {
  servers::webapi::WebApiServer& server = Server();
  char home[] = "/tmp/korvana-bench-XXXXXX";
  if (!mkdtemp(home)) std::abort();
  setenv("KORVANA_HOME", home, 1);
  const std::string path = home;
  // Widening char by char is enough here because the path is plain ASCII.
  const std::wstring wide(path.begin(), path.end());
  IComponentFactory* factory = nullptr;
  if (InitFrameWork(0, nullptr, wide.c_str(), &factory) != S_OK) std::abort();
  void* out = nullptr;
  factory->CreateComponent(CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr, &out);
  auto* web = static_cast<webrequest::IWebRequest*>(out);
  web->Init(nullptr);
  webrequest::WebRequestSettings settings;
  settings.caFile = server.CaFile();
  web->SetSettings(settings);
  webrequest::HeaderList headers{{"Content-Type: application/x-www-form-urlencoded"}};
  webrequest::RequestParam param;
  param.type = webrequest::RequestType::kPost;
  param.url = server.BaseUrl() + "/api/echo";
  param.params = kBody;
  // The parameter block holds a pointer to the list, so headers must outlive the requests. Both
  // are declared outside the loop and reused unchanged by each batch.
  param.headerList = &headers;
  param.timeOut = 30;
  int failed = 0;
  for (auto _ : state) {
    Counter counter;
    for (int i = 0; i < kRequests; ++i) web->AsynRequestExNotify(&param, &counter);
    std::unique_lock<std::mutex> lock(counter.mutex);
    // The predicate is tested before sleeping, so completions that arrived before this thread took
    // the lock are not missed, even if all 100 were already in.
    counter.cv.wait(lock, [&] { return counter.done == kRequests; });
    failed += counter.failed;
  }
  // A total over all iterations, not a rate: two failures in each of five batches show as 10.
  state.counters["failed"] = failed;
  state.SetItemsProcessed(state.iterations() * kRequests);
  // Teardown runs in reverse of the setup: the component is shut down and released before the
  // framework, and the home directory goes last.
  web->Uninit();
  web->Release();
  ReleaseFrameWork();
  std::filesystem::remove_all(path);
}
BENCHMARK(BM_Component100Requests)->Unit(benchmark::kMillisecond)->UseRealTime();

// Without a write callback libcurl would print each reply to standard output. Returning the full
// size tells it the data was consumed.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// The reference: the same requests, bare libcurl, one thread per request.
void BM_PlainCurl100Requests(benchmark::State& state) {
  servers::webapi::WebApiServer& server = Server();
  // Done here, before any threads exist, so that the global setup is not left to the first
  // curl_easy_init calls racing on several threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = server.BaseUrl() + "/api/echo";
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(kRequests);
    for (int i = 0; i < kRequests; ++i) {
      threads.emplace_back([&] {
        CURL* h = curl_easy_init();
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // libcurl copies string options such as this one, so the temporary string may go away
        // after the call. CURLOPT_POSTFIELDS is not copied, but kBody lives as long as the
        // process.
        curl_easy_setopt(h, CURLOPT_CAINFO, server.CaFile().c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
        // Counts transfer failures such as a refused connection, a failed certificate check or a
        // timeout. An HTTP error status still yields CURLE_OK, because CURLOPT_FAILONERROR is not
        // set.
        if (curl_easy_perform(h) != CURLE_OK) ++failed;
        curl_slist_free_all(list);
        curl_easy_cleanup(h);
      });
    }
    for (auto& t : threads) t.join();
  }
  state.counters["failed"] = failed.load();
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_PlainCurl100Requests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
