// The room list of an account with 10,000 rooms.
//
// Filtering: a user types a search one character at a time and deletes it
// again ("equipe 4", then back to ""), each keystroke setting the room list
// view model's search text, which publishes the rows whose names hold it
// without regard to case or accents. Beside it, in the same rounds and
// taking turns at going first, the reference: the names folded once up
// front (the same ICU fold: decomposed, marks dropped, case-folded), then
// per keystroke the search folded and a plain substring search over the
// folded names, collecting the same rows.
//
// The first keystroke after a load is timed apart: it is the one that
// folds the names (each row folds its name at the first search and keeps
// it), beside the reference folding all names and searching.
//
// Sorting: a load's 10,000-room reply put in order of present users by the
// rule the view model runs on it, beside std::sort of the same records by
// the same key (which, unlike the rule, may reorder rooms with equal
// counts). And, for scale, the whole reply through the view model (sorting,
// one row model per room, publishing).
//
// Counters (per keystroke, per sort or per reply): p50_ms, p95_ms, ours;
// ref_p50_ms, ref_p95_ms, the reference's; x_ref, the median of the rounds'
// ratios (our time over the reference's); allocs and ref_allocs, heap
// allocations.
#include <benchmark/benchmark.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "screens/home/roomlistviewmodel.h"
#include "testing/allocationcounter.h"

namespace {

using home::RoomListViewModel;
using Rows = RoomListViewModel::Rows;

constexpr int kRooms = 10000;
// Typed as a user would, without the accents the names carry.
constexpr std::string_view kTyped = "equipe 4";

// Seconds that one run of f takes.
template <class F>
double Timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The value below which the fraction q of the samples lie (ms).
double PercentileMs(std::vector<double> secs, double q) {
  if (secs.empty()) return 0;
  std::sort(secs.begin(), secs.end());
  const size_t at = std::min(secs.size() - 1, static_cast<size_t>(q * static_cast<double>(secs.size())));
  return secs[at] * 1e3;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our path and its reference timed in the same round, in the order given,
// each with the heap allocations it made; the report gives both sides'
// percentiles, the median of the rounds' ratios and the allocations.
struct PairedRounds {
  template <class Ours, class Ref>
  double Run(bool oursFirst, Ours&& ours, Ref&& ref) {
    double refSecs = 0;
    auto runRef = [&] {
      const long before = testing_support::HeapAllocations();
      refSecs = Timed(ref);
      refAllocs += testing_support::HeapAllocations() - before;
    };
    if (!oursFirst) runRef();
    const long before = testing_support::HeapAllocations();
    const double secs = Timed(ours);
    allocs += testing_support::HeapAllocations() - before;
    if (oursFirst) runRef();
    oursSecs.push_back(secs);
    refsSecs.push_back(refSecs);
    ratios.push_back(secs / refSecs);
    return secs;
  }
  // withRefDetail: also the reference's 95th percentile and allocations.
  void Report(benchmark::State& state, bool withRefDetail) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["p50_ms"] = PercentileMs(oursSecs, 0.5);
    state.counters["p95_ms"] = PercentileMs(oursSecs, 0.95);
    state.counters["ref_p50_ms"] = PercentileMs(refsSecs, 0.5);
    if (withRefDetail) state.counters["ref_p95_ms"] = PercentileMs(refsSecs, 0.95);
    state.counters["x_ref"] = Median(ratios);
    state.counters["allocs"] = static_cast<double>(allocs) / n;
    if (withRefDetail) state.counters["ref_allocs"] = static_cast<double>(refAllocs) / n;
  }
  size_t Rounds() const { return oursSecs.size(); }

  std::vector<double> oursSecs, refsSecs, ratios;
  long allocs = 0, refAllocs = 0;
};

// A reply of kRooms rooms: names of two or three words (accented Latin,
// German, Chinese and plain ones, in mixed case) and a number; most rooms
// empty, the rest with up to 50 users present.
bridge::tagRoomListObj RoomListBenchReply() {
  static const char* const kWords[] = {"Réunion", "ÉQUIPE",    "équipe", "Café", "Board", "Weekly", "sync",
                                       "Projet",  "Übersicht", "Straße", "Niño", "Crème", "Design", "Ventes",
                                       "项目",    "例会",      "Forum",  "Säle", "Ops",   "Équipe"};
  std::mt19937 rng(43);
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> words(2, 3), users(1, 50), present(0, 9), number(1, 9999);
  bridge::tagRoomListObj reply;
  reply.rep.nCode = 1;
  reply.roomList.reserve(kRooms);
  for (int i = 0; i < kRooms; ++i) {
    bridge::TagRoomInfoObj room;
    room.roomId = 100000 + i;
    const int n = words(rng);
    for (int w = 0; w < n; ++w) room.roomName += std::string(kWords[word(rng)]) + " ";
    room.roomName += std::to_string(number(rng));
    room.curUserCount = present(rng) < 7 ? 0 : users(rng);
    room.maxUserCount = 100;
    room.userRight = std::to_string(1 + i % 3);
    reply.roomList.push_back(std::move(room));
  }
  reply.totalCount = kRooms;
  return reply;
}

// The search texts of one round: typed up to kTyped, then deleted back to "".
std::vector<std::string> RoomListBenchKeystrokes() {
  std::vector<std::string> keys;
  for (size_t n = 1; n <= kTyped.size(); ++n) keys.emplace_back(kTyped.substr(0, n));
  for (size_t n = kTyped.size(); n-- > 0;) keys.emplace_back(kTyped.substr(0, n));
  return keys;
}

// Work queued in order and run when the benchmark drains it (the view
// model's main loop and background queue).
struct RoomListBenchQueue : platform::reactive::Scheduler {
  std::deque<std::function<void()>> work;
  void Schedule(std::function<void()> w) override { work.push_back(std::move(w)); }
  void Drain() {
    while (!work.empty()) {
      auto w = std::move(work.front());
      work.pop_front();
      w();
    }
  }
};

// The view model over a fake web client that keeps the list request for
// the benchmark to answer.
struct RoomListBench {
  RoomListBench() {
    home::RoomListSeam seam;
    seam.main = queue;
    seam.background = queue;
    seam.bPublicLogin = [] { return true; };
    seam.isEnableInterNet = [] { return true; };
    seam.queryAllMeetingRoomWithCount = [this](int32_t, home::RoomListSeam::Reply<bridge::tagRoomListObj> r) {
      pending = std::move(r);
    };
    seam.text = [](const std::string& key) { return key; };
    vm = shell::ViewModel::Create<RoomListViewModel>(std::move(seam));
  }
  // Asks for the list; Answer then delivers the reply.
  bool Ask() {
    pending = nullptr;
    if (!vm->loadRoomListCommand().execute({})) return false;
    queue->Drain();
    return static_cast<bool>(pending);
  }
  void Answer(const bridge::tagRoomListObj& reply) {
    pending(0, &reply);
    queue->Drain();
  }

  std::shared_ptr<RoomListBenchQueue> queue = std::make_shared<RoomListBenchQueue>();
  home::RoomListSeam::Reply<bridge::tagRoomListObj> pending;
  std::shared_ptr<RoomListViewModel> vm;
};

// The reference's fold, done once per name: decomposed, marks dropped,
// case-folded (the same comparison the view model makes).
std::u16string RoomListBenchFold(std::string_view text) {
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  stripped.foldCase();
  return std::u16string(stripped.getBuffer(), size_t(stripped.length()));
}

// The reference: the stored rows with their names folded once.
struct RoomListBenchReference {
  explicit RoomListBenchReference(const Rows& stored) : rows(stored) {
    folded.reserve(rows.size());
    for (const auto& row : rows) folded.push_back(RoomListBenchFold(row->name()));
  }
  Rows Filter(std::string_view search) const {
    if (search.empty()) return rows;
    const std::u16string key = RoomListBenchFold(search);
    Rows matching;
    if (key.empty()) return matching;
    for (size_t i = 0; i < rows.size(); ++i)
      if (folded[i].find(key) != std::u16string::npos) matching.push_back(rows[i]);
    return matching;
  }
  Rows rows;
  std::vector<std::u16string> folded;
};

void BM_RoomListFilterPerKeystroke(benchmark::State& state) {
  RoomListBench bench;
  const bridge::tagRoomListObj reply = RoomListBenchReply();
  if (!bench.Ask()) return state.SkipWithError("the view model asked for no list");
  bench.Answer(reply);
  if (bench.vm->dataSource().size() != size_t(kRooms)) return state.SkipWithError("the rooms were not listed");
  const RoomListBenchReference reference(bench.vm->canJoinRoomList());
  const std::vector<std::string> keys = RoomListBenchKeystrokes();
  // Both sides must pick the same rows, else the comparison is void.
  for (const std::string& key : keys) {
    bench.vm->setSearchText(key);
    if (bench.vm->dataSource() != reference.Filter(key))
      return state.SkipWithError(("the reference picks other rows for '" + key + "'").c_str());
  }

  PairedRounds rounds;
  size_t shown = 0;
  // The reference's shown rows, replaced per keystroke as the view model's
  // are (releasing the previous ones inside the timing too).
  Rows refRows = reference.rows;
  for (auto _ : state) {
    const std::string& key = keys[rounds.Rounds() % keys.size()];
    const bool oursFirst = (rounds.Rounds() / keys.size()) % 2 == 0;
    const double secs = rounds.Run(
        oursFirst, [&] { bench.vm->setSearchText(key); }, [&] { refRows = reference.Filter(key); });
    shown += bench.vm->dataSource().size();
    benchmark::DoNotOptimize(refRows.data());
    state.SetIterationTime(secs);
  }
  rounds.Report(state, true);
  state.counters["rows_shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}

// The first keystroke after a load, when the rows have their names folded
// for the first search, beside the reference folding all names and then
// searching.
void BM_RoomListFirstKeystrokeAfterLoad(benchmark::State& state) {
  RoomListBench bench;
  const bridge::tagRoomListObj reply = RoomListBenchReply();
  const std::string key(kTyped.substr(0, 1));
  PairedRounds rounds;
  for (auto _ : state) {
    bench.vm->setSearchText("");
    if (!bench.Ask()) return state.SkipWithError("the view model asked for no list");
    bench.Answer(reply);
    const Rows stored = bench.vm->canJoinRoomList();
    if (stored.size() != size_t(kRooms)) return state.SkipWithError("the rooms were not listed");
    Rows refRows;
    const double secs = rounds.Run(
        rounds.Rounds() % 2 == 0, [&] { bench.vm->setSearchText(key); },
        [&] { refRows = RoomListBenchReference(stored).Filter(key); });
    if (bench.vm->dataSource() != refRows) return state.SkipWithError("the reference picks other rows");
    state.SetIterationTime(secs);
  }
  rounds.Report(state, true);
}

// Sorts copies of the reply's records (copied outside the timing).
void BM_RoomListSortReply(benchmark::State& state) {
  const bridge::tagRoomListObj reply = RoomListBenchReply();
  auto byPresentUsers = [](const bridge::TagRoomInfoObj& a, const bridge::TagRoomInfoObj& b) {
    return a.curUserCount > b.curUserCount;
  };
  PairedRounds rounds;
  for (auto _ : state) {
    std::vector<bridge::TagRoomInfoObj> mine = reply.roomList, theirs = reply.roomList;
    const double secs = rounds.Run(
        rounds.Rounds() % 2 == 0, [&] { home::SortRoomsByPresentUsers(mine); },
        [&] { std::sort(theirs.begin(), theirs.end(), byPresentUsers); });
    benchmark::DoNotOptimize(mine.data());
    benchmark::DoNotOptimize(theirs.data());
    state.SetIterationTime(secs);
  }
  rounds.Report(state, true);
}

// The whole reply through the view model, for the sort's share of it; its
// reference is the sort of the reference above alone.
void BM_RoomListLoadReply(benchmark::State& state) {
  RoomListBench bench;
  const bridge::tagRoomListObj reply = RoomListBenchReply();
  auto byPresentUsers = [](const bridge::TagRoomInfoObj& a, const bridge::TagRoomInfoObj& b) {
    return a.curUserCount > b.curUserCount;
  };
  PairedRounds rounds;
  for (auto _ : state) {
    if (!bench.Ask()) return state.SkipWithError("the view model asked for no list");
    std::vector<bridge::TagRoomInfoObj> theirs = reply.roomList;
    const double secs = rounds.Run(
        true, [&] { bench.Answer(reply); }, [&] { std::sort(theirs.begin(), theirs.end(), byPresentUsers); });
    benchmark::DoNotOptimize(theirs.data());
    if (bench.vm->dataSource().size() != size_t(kRooms)) return state.SkipWithError("the rooms were not listed");
    state.SetIterationTime(secs);
  }
  rounds.Report(state, false);
}

}  // namespace

BENCHMARK(BM_RoomListFilterPerKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomListFirstKeystrokeAfterLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomListSortReply)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomListLoadReply)->UseManualTime()->Unit(benchmark::kMillisecond);
