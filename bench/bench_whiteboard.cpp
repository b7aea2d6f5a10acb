// Whiteboard edits and document loading.
//
// An edit: one pencil stroke of 10 to 5,000 points drawn locally, turned by
// the document processor into its insert-node message and sent through the
// writer (framed, zlib above 256 bytes) into a session stub that counts
// frames; beside TinyXML printing the same "Obj" element alone, and printing
// it then zlib-compressing the text as the frame does.
//
// Loading: the whole-document text of one whiteboard with 50 pages of 500
// objects each, applied by the document parser to a whiteboard record;
// beside TinyXML parsing the same text alone (as a document, and with the
// element reader the parser uses).
#include <benchmark/benchmark.h>
#include <tinyxml.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/memoryallocator.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbmsginterfaces.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "multiwhiteboard/xmldocmsgparser.h"
#include "multiwhiteboard/xmldocmsgprocessor.h"
#include "testing/allocationcounter.h"
#include "testing/inertsessionmanager.h"

namespace {

using namespace multiwhiteboard;

// Takes every frame and counts it.
class CountingSession : public testing_support::InertSessionManager {
 public:
  HRESULT SendData(uint16_t, const uint8_t* data, uint32_t len) override {
    ++frames;
    bytes += len;
    last.assign(data, data + len);
    return S_OK;
  }
  long frames = 0;
  long bytes = 0;
  std::vector<uint8_t> last;
};

// A started framework allocator, as the engine holds one.
class Allocator {
 public:
  Allocator() : alloc_(new CMemoryAllocator(nullptr, nullptr)) {
    alloc_->NonDelegatingAddRef();
    alloc_->Init(128, 0x1000000, 2);
  }
  ~Allocator() { alloc_->NonDelegatingRelease(); }
  IMemoryAllocator* get() { return alloc_; }

 private:
  CMemoryAllocator* alloc_;
};

// A freehand stroke: a slow curve across the page, as a pen draws it.
std::unique_ptr<WBPencilGraphics> Stroke(int points) {
  auto s = std::make_unique<WBPencilGraphics>();
  s->lineStyle = 0;
  s->pointWidth = 3;
  s->pointColor = 0x0000FF;
  s->points.reserve(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    const int32_t t = i % 1400;
    s->points.push_back(WBPoint{40 + (t < 700 ? t : 1400 - t), 100 + (i * 7) % 900});
  }
  return s;
}

void BM_WBInsertStroke(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  Allocator alloc;
  CountingSession session;
  XMLDocMsgProcessor processor;
  if (!processor.InitWriter(&session, alloc.get(), 3)) {
    state.SkipWithError("writer not set up");
    return;
  }
  processor.SetLoggedIn(true);
  const auto stroke = Stroke(points);
  // Warm up once; its frame is the one the server would get.
  const bool sent = processor.InsertObj(1, 1, stroke.get());
  const long framesBefore = session.frames;
  const long allocsBefore = testing_support::HeapAllocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(processor.InsertObj(1, 1, stroke.get()));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["allocs/edit"] = static_cast<double>(testing_support::HeapAllocations() - allocsBefore) / n;
  // 0 where the message is over 65,000 bytes: the writer refuses it and the
  // stroke stays local.
  state.counters["sent"] = sent ? static_cast<double>(session.frames - framesBefore) / n : 0.0;
  state.counters["frame"] = sent ? static_cast<double>(session.last.size()) : 0.0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WBInsertStroke)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->ArgName("points");

// Reference: TinyXML printing the same element (built once).
void BM_TinyXmlPrintStroke(benchmark::State& state) {
  const auto stroke = Stroke(static_cast<int>(state.range(0)));
  TiXmlElement e("Obj");
  WriteObjectXml(stroke.get(), &e);
  size_t length = 0;
  for (auto _ : state) {
    std::string out;
    out << e;
    length = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["text"] = static_cast<double>(length);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TinyXmlPrintStroke)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->ArgName("points");

// Reference: the same printing, then the text zlib-compressed once at the
// default level, as a frame over 256 bytes carries it.
void BM_TinyXmlPrintCompressStroke(benchmark::State& state) {
  const auto stroke = Stroke(static_cast<int>(state.range(0)));
  TiXmlElement e("Obj");
  WriteObjectXml(stroke.get(), &e);
  std::vector<Bytef> packed;
  uLongf packedLen = 0;
  for (auto _ : state) {
    std::string out;
    out << e;
    if (packed.size() < compressBound(out.size())) packed.resize(compressBound(out.size()));
    packedLen = packed.size();
    compress(packed.data(), &packedLen, reinterpret_cast<const Bytef*>(out.data()), out.size());
    benchmark::DoNotOptimize(packed.data());
  }
  state.counters["packed"] = static_cast<double>(packedLen);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TinyXmlPrintCompressStroke)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->ArgName("points");

// ---- loading ----

constexpr uint32_t kPages = 50;
constexpr uint32_t kObjectsPerPage = 500;

// One whiteboard's record, as the parser fills it.
class BoardRecord : public IWBNetContainer {
 public:
  void SetOpentMode(uint32_t) override {}
  void SetDocType(uint32_t) override {}
  void SetName(const char* name) override { data.status.name = name; }
  WBItemData* GetItemData() override { return &data; }
  void OnNetOpen() override { ++opened; }
  void OnNetClose() override {}
  void OnNetSetBkColorIndex(uint32_t) override {}
  void OnSetCurPage(uint32_t) override {}
  void OnNetSetCurZoom(int32_t) override {}
  void OnNetSetRotateAngle(int32_t) override {}
  void OnNetSetScroll(const WBPoint&) override {}
  void OnNetActive() override {}
  void OnNetAction(const char*) override {}
  void OnNetSetIndicator(const WBPoint&) override {}
  bool OnNetAddObject(int32_t, WBGraphicsObj*) override { return false; }
  void OnNetModifyObject(int32_t, WBGraphicsObj*) override {}
  void OnNetDelObject(int32_t, uint32_t) override {}
  void OnNetRecvWBFile(const GUID&, const char*, uint16_t, uint32_t) override {}
  void OnNetRemoveWBFile(const GUID&) override {}

  WBItemData data;
  int opened = 0;
};

class Boards : public IMultiWBContainer {
 public:
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    auto& slot = boards[wbId];
    if (slot == nullptr) slot = std::make_unique<BoardRecord>();
    return slot.get();
  }
  void FreeWBContainer(IWBNetContainer*) override {}
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    auto it = boards.find(wbId);
    return it == boards.end() ? nullptr : it->second.get();
  }
  void OnLoginRep(uint16_t) override {}
  void OnBye() override {}
  void OnClearDoc() override {}
  void OnGetDocRep() override { ++docReps; }

  std::map<uint32_t, std::unique_ptr<BoardRecord>> boards;
  int docReps = 0;
};

// A drawn page: mostly pencil strokes of 12 points, some lines, shapes,
// text boxes and hand marks.
std::unique_ptr<WBGraphicsObj> DrawnObject(uint32_t n) {
  const int32_t x = static_cast<int32_t>(n * 37 % 700);
  const int32_t y = static_cast<int32_t>(n * 53 % 900);
  switch (n % 10) {
    case 0:
    case 1: {
      auto r = std::unique_ptr<WBGraphicsObj>(CreateGraphicsObj(n % 2 == 0 ? kWBTypeRect : kWBTypeEllipse));
      SetRectPoints(r.get(), WBRect{x, y, x + 80, y + 40});
      return r;
    }
    case 2: {
      auto t = std::make_unique<WBTextGraphics>();
      t->text = "Item " + std::to_string(n);
      SetRectPoints(t.get(), WBRect{x, y, x + 120, y + 24});
      return t;
    }
    case 3: {
      auto l = std::make_unique<WBArrowGraphics>();
      l->points = {{x, y}, {x + 60, y + 30}};
      return l;
    }
    case 4: {
      auto h = std::make_unique<WBHandGraphics>();
      h->points = {{x, y}};
      return h;
    }
    default: {
      auto s = std::make_unique<WBPencilGraphics>();
      for (int32_t i = 0; i < 12; ++i) s->points.push_back({x + i * 3, y + (i * i) % 17});
      return s;
    }
  }
}

// The text the server delivers for a room with that one whiteboard.
const std::string& DocumentText() {
  static const std::string text = [] {
    WBItemData data;
    data.status.name = "Quarterly review";
    data.doc.pageCount = kPages;
    data.doc.noBackground = 1;
    uint32_t n = 0;
    for (uint32_t p = 1; p <= kPages; ++p) {
      auto page = std::make_unique<WBPageInfo>();
      page->id = p;
      for (uint32_t i = 0; i < kObjectsPerPage; ++i) page->objects.push_back(DrawnObject(n++));
      data.doc.pages.push_back(std::move(page));
    }
    TiXmlElement root("WBDoc");
    auto* item = new TiXmlElement("WBItem");
    WriteWBItemXml(7, data, item);
    root.LinkEndChild(item);
    auto* sel = new TiXmlElement("WBSel");
    sel->SetAttribute("Sel", 7);
    root.LinkEndChild(sel);
    return PrintXml(root);
  }();
  return text;
}

size_t ObjectCount(const Boards& boards) {
  size_t count = 0;
  for (const auto& [id, board] : boards.boards) {
    for (const auto& page : board->data.doc.pages) count += page->objects.size();
  }
  return count;
}

void BM_WBLoadDocument(benchmark::State& state) {
  const std::string& text = DocumentText();
  size_t objects = 0;
  for (auto _ : state) {
    auto boards = std::make_unique<Boards>();
    XMLDocMsgParser parser;
    parser.SetContainer(boards.get());
    parser.ParseDocument(text.data(), static_cast<uint32_t>(text.size()));
    state.PauseTiming();
    objects = ObjectCount(*boards);
    // Freeing the loaded pages is not loading.
    boards.reset();
    state.ResumeTiming();
  }
  if (objects != kPages * kObjectsPerPage) state.SkipWithError("not every object was loaded");
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["text"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WBLoadDocument)->Unit(benchmark::kMillisecond);

// Reference: TinyXML parsing the same text into a document.
void BM_TinyXmlParseDocument(benchmark::State& state) {
  const std::string& text = DocumentText();
  for (auto _ : state) {
    auto doc = std::make_unique<TiXmlDocument>();
    doc->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc->Error()) {
      state.SkipWithError("TinyXML refused the text");
      break;
    }
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TinyXmlParseDocument)->Unit(benchmark::kMillisecond);

// Reference: the element reader alone, as the parser calls it (a document
// parse above also tracks every node's line and column).
void BM_TinyXmlParseElement(benchmark::State& state) {
  const std::string& text = DocumentText();
  for (auto _ : state) {
    auto root = std::make_unique<TiXmlElement>("");
    if (root->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8) == nullptr) {
      state.SkipWithError("TinyXML refused the text");
      break;
    }
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TinyXmlParseElement)->Unit(benchmark::kMillisecond);

}  // namespace
