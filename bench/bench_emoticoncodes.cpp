// One megabyte of chat text with emoticon codes (a code about every 60
// bytes, one in five of them naming no emoticon, mixed ASCII, Chinese and
// emoji text between them) of the shipped package.
//
// Ours: the whole text into attributed text (each known code its picture),
// and the attributed text back to wire text. The reference: the bare scan
// for the codes' shape with std::regex (case-insensitive), finding the same
// matches without looking anything up or building anything; and our own
// recogniser's scan alone.
//
// Counters: bytes_per_second (of the wire text); codes, the matches found;
// runs, the attributed text's runs (plain pieces and pictures).
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "screens/people/emoticon.h"

namespace {

const std::string& ChatMegabyte() {
  static const std::string text = [] {
    const char* words[] = {"hello ", "\xE4\xBD\xA0\xE5\xA5\xBD ", "meeting ", "\xF0\x9F\x98\x80 ", "ok, ",
                           "see you at nine ", "slides/2 "};
    const char* codes[] = {"/:E12(SMILE)", "/:e1(grin)", "/:E5(COOL)", "/:E99(NONE)", "/:E48(HUG)"};
    std::string t;
    t.reserve(1 << 20);
    unsigned seed = 12345;
    while (t.size() < (1u << 20)) {
      seed = seed * 1103515245u + 12345u;
      for (int i = 0; i < 5; ++i) t += words[(seed >> (8 + i)) % 7];
      t += codes[(seed >> 20) % 5];
    }
    return t;
  }();
  return text;
}

void BM_CodesToAttributedText(benchmark::State& state) {
  const std::string& text = ChatMegabyte();
  people::EmoticonPackage::AttributedStrWithStr("/:E12(SMILE)");  // the bundle read once
  size_t pictures = 0;
  for (auto _ : state) {
    const people::AttributedText t = people::EmoticonPackage::AttributedStrWithStr(text);
    pictures = t.runs().size();
    benchmark::DoNotOptimize(pictures);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["runs"] = double(pictures);
}

void BM_AttributedTextToCodes(benchmark::State& state) {
  const std::string& text = ChatMegabyte();
  const people::AttributedText t = people::EmoticonPackage::AttributedStrWithStr(text);
  for (auto _ : state) {
    std::string wire = people::EmoticonPackage::ConvertAttributedStrToServerStr(t);
    benchmark::DoNotOptimize(wire);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_RegexScanReference(benchmark::State& state) {
  const std::string& text = ChatMegabyte();
  const std::regex code("/:E[0-9]+\\([A-Z]+\\)", std::regex::icase | std::regex::optimize);
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["codes"] = double(found);
}

void BM_RecogniserScan(benchmark::State& state) {
  const std::string& text = ChatMegabyte();
  const std::u16string units = people::Utf8ToUtf16(text);
  size_t found = 0;
  for (auto _ : state) {
    found = people::FindEmoticonCodes(units).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["codes"] = double(found);
}

}  // namespace

BENCHMARK(BM_CodesToAttributedText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttributedTextToCodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniserScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexScanReference)->Unit(benchmark::kMillisecond);
