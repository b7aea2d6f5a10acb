// Reading the web API's larger replies into their records, beside RapidJSON
// parsing the same texts into a document alone (the floor any reader of them
// stands on).
//
// Replies: a company page of 1,000 and of 10,000 users (names half ASCII,
// half Chinese, so both the direct widening and the converter are measured),
// and a department tree of 5,000 nodes (eight children per node).
//
// Counters: items_per_second, users or departments per second; MB_s,
// megabytes of reply text per second.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

#include "meetingmanager/respondparser.h"

namespace {

std::string PageUserListText(int users) {
  std::string json = R"({"resCode":1,"resMessage":"ok","result":{"currentPage":1,"pageSize":)" +
                     std::to_string(users) + R"(,"totalRowsAmount":)" + std::to_string(users) + R"(,"items":[)";
  for (int i = 0; i < users; ++i) {
    if (i) json += ',';
    const std::string n = std::to_string(i);
    json += R"({"userId":)" + n + R"(,"depId":)" + std::to_string(i % 40) + R"(,"userName":"user)" + n +
            R"(","displayName":)" + (i % 2 ? "\"\xe5\xbc\xa0\xe4\xb8\x89" + n + "\"" : "\"Zhang San " + n + "\"") +
            R"(,"mobile":"13800000000"})";
  }
  return json + "]}}";
}

// Node `id` and, below it, children id*8+1 ... id*8+8 while below `count`.
void AppendDept(std::string& json, int id, int parent, int count) {
  json += R"({"depId":)" + std::to_string(id) + R"(,"depName":"Department )" + std::to_string(id) +
          R"(","parentDepId":)" + std::to_string(parent) + R"(,"subDepartments":[)";
  bool first = true;
  for (int c = id * 8 + 1; c <= id * 8 + 8 && c < count; ++c) {
    if (!first) json += ',';
    first = false;
    AppendDept(json, c, id, count);
  }
  json += "]}";
}

std::string DeptTreeText(int nodes) {
  std::string json = R"({"resCode":1,"resMessage":"ok","result":)";
  AppendDept(json, 0, -1, nodes);
  return json + "}";
}

void SetCounters(benchmark::State& state, size_t items, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.counters["MB_s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_PageUserList(benchmark::State& state) {
  const std::string text = PageUserListText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    meetingmanager::PageUserList reply;
    meetingmanager::ParseRespondInfo(text, reply);
    meetingmanager::ParsePageUserList(text, reply);
    benchmark::DoNotOptimize(reply.userList.data());
    if (reply.userList.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("users lost");
  }
  SetCounters(state, static_cast<size_t>(state.range(0)), text.size());
}
BENCHMARK(BM_PageUserList)->Arg(1000)->Arg(10000);

// Reference: the same text parsed by RapidJSON alone, twice, as the reader
// does (envelope, then records).
void BM_PageUserList_RapidJsonOnly(benchmark::State& state) {
  const std::string text = PageUserListText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      rapidjson::Document doc;
      doc.Parse(text.data(), text.size());
      benchmark::DoNotOptimize(doc.IsObject());
    }
  }
  SetCounters(state, static_cast<size_t>(state.range(0)), text.size());
}
BENCHMARK(BM_PageUserList_RapidJsonOnly)->Arg(1000)->Arg(10000);

void BM_DeptTree(benchmark::State& state) {
  const std::string text = DeptTreeText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    meetingmanager::DeptList reply;
    meetingmanager::ParseRespondInfo(text, reply);
    meetingmanager::ParseDeptList(text, reply);
    benchmark::DoNotOptimize(reply.root.subDepartments.data());
    if (reply.root.subDepartments.size() != 8) state.SkipWithError("tree lost");
  }
  SetCounters(state, static_cast<size_t>(state.range(0)), text.size());
}
BENCHMARK(BM_DeptTree)->Arg(5000);

void BM_DeptTree_RapidJsonOnly(benchmark::State& state) {
  const std::string text = DeptTreeText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      rapidjson::Document doc;
      doc.Parse(text.data(), text.size());
      benchmark::DoNotOptimize(doc.IsObject());
    }
  }
  SetCounters(state, static_cast<size_t>(state.range(0)), text.size());
}
BENCHMARK(BM_DeptTree_RapidJsonOnly)->Arg(5000);

}  // namespace
