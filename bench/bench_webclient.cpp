// 100 queued web-API requests through the front manager over loopback HTTPS
// (task queue, request thread, web request component, reply parsing, delivery
// on the main loop), beside the same 100 requests made with plain libcurl easy
// handles, one thread each, against the same server in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "testing/configfactory.h"
#include "servers/webapi/webapiserver.h"
#include "webrequest/webrequest.h"
#include "webrequest/webrequestmodule.h"

namespace {

constexpr int kRequests = 100;
const char* const kReply =
    R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":6,"roomName":"bench room","companyId":2}})";

// Fixture shared by both benchmarks: a local HTTPS server, a web request component and a front
// manager configured to call that server. Setup order matters, since the config needs the server's
// URL, the component needs its CA file, and the manager needs both the component and the config.
struct World {
  World() {
    char tmpl[] = "/tmp/korvana-bench-webclient-XXXXXX";
    // mkdtemp replaces the trailing X characters in place, so the template has to be a writable
    // array and not a pointer to a literal.
    dir = mkdtemp(tmpl);
    servers::webapi::ServerOptions opts;
    opts.dir = dir;
    server = std::make_unique<servers::webapi::WebApiServer>(opts);
    std::string error;
    if (!server->Start(&error)) {
      fprintf(stderr, "test server: %s\n", error.c_str());
      abort();
    }
    server->Route("POST", "/sample", [](const servers::webapi::Request&) { return servers::webapi::Reply::Json(kReply); });
    config = dir + "/meetingMgrCfg.xml";
    // The stream is a temporary, flushed and closed at the end of this statement, so the file is
    // complete before front.Init is given its path.
    std::ofstream(config) << "<root><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret</OauthSecret>"
                             "<InterfaceUrl><Url key=\"INTERFACE_QUERY_MEETINGROOMINFO_NEW\">"
                          << server->BaseUrl() << "/sample</Url></InterfaceUrl><Language/></root>";
    HRESULT hr = 0;
    component = webrequest::CreateWebRequest(nullptr, &factory, &hr);
    component->NonDelegatingQueryInterface(webrequest::IID_IWebRequest, reinterpret_cast<void**>(&web));
    web->Init(nullptr);
    webrequest::WebRequestSettings settings;
    settings.caFile = server->CaFile();
    web->SetSettings(settings);
    if (!front.Init(web, config, 0)) abort();
  }
  std::string dir;
  std::unique_ptr<servers::webapi::WebApiServer> server;
  std::string config;
  testing_support::ConfigFactory factory;
  FRAMEWORKSDK::INonDelegatingUnknown* component = nullptr;
  webrequest::IWebRequest* web = nullptr;
  meetingmanager::CMeetingFrontManager front;
};

World& TheWorld() {
  // Built on the first call and never deleted, so no teardown of the server or manager runs at
  // process exit. The benchmarks call this ahead of their timing loops, which keeps the setup out
  // of the measurements.
  static World* world = new World();
  return *world;
}

void BM_FrontManager100Requests(benchmark::State& state) {
  World& w = TheWorld();
  meetingmanager::RequestContent content;
  meetingmanager::FormatQueryMeetingRoomInfoBody(content, 6);
  for (auto _ : state) {
    // A plain int is enough because the replies are delivered on the main loop, which this thread
    // runs inside RunUntil, so the callbacks and the check of the count don't overlap.
    int done = 0;
    for (int i = 0; i < kRequests; ++i) {
      w.front.QueryMeetingRoomSampleInfo(content, [&](unsigned, const meetingmanager::RoomSampleInfo& r) {
        benchmark::DoNotOptimize(r.roomId);
        ++done;
      });
    }
    if (!platform::MainLoop::Main().RunUntil([&] { return done == kRequests; }, 120000)) {
      state.SkipWithError("requests did not complete");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
// Much of the work happens on other threads, so wall time is the meaningful measure, not this
// thread's CPU time.
BENCHMARK(BM_FrontManager100Requests)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl may hand over one reply in several pieces, hence the append. Returning anything other
// than size * n would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Reference: the same POSTs with one libcurl easy handle per request, each on
// its own thread, verifying the same CA.
void BM_PlainLibcurl100Requests(benchmark::State& state) {
  World& w = TheWorld();
  const std::string url = w.server->BaseUrl() + "/sample";
  const std::string ca = w.server->CaFile();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // Sized before any thread starts, so &bodies[i] stays valid and each thread writes only to its
    // own string.
    std::vector<std::string> bodies(kRequests);
    for (int i = 0; i < kRequests; ++i) {
      // i is captured by value because the loop changes it while earlier threads are still
      // running.
      threads.emplace_back([&, i] {
        CURL* h = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        // Setting this option also turns the request into a POST. libcurl keeps the pointer
        // without copying the text, which suits a literal.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "roomId=6");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[i]);
        curl_easy_perform(h);
        // The handle only refers to the header list, so the list has to outlive the transfer.
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
      });
    }
    // Joining comes before the vectors go out of scope: the threads write into bodies, and
    // destroying a joinable std::thread terminates the process.
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(bodies.data());
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_PlainLibcurl100Requests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
