// The chat's message list: 10,000 received lines appended through the chat
// view model (each append hands observers a new list) and each row measured
// as the chat screen measures it (its text laid out in a document in the
// row's width, the row height and bubble constant stored), beside bare
// QTextDocuments laying out the same texts in the same width. Offscreen Qt
// platform; fonts from fontconfig.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>
#include <QTextOption>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/subject.h"
#include "screens/people/chatviewmodel.h"
#include "screens/people/views/chattextdocument.h"

namespace {

constexpr int kMessages = 10000;
constexpr double kTableWidth = 375;

QApplication& App() {
  static std::unique_ptr<QApplication> app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char arg0[] = "bench_chatlist";
    static char* argv[] = {arg0, nullptr};
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *app;
}

std::string Line(int i) {
  static const char* words[] = {"hello", "everybody,", "the", "slides", "are", "up", "now", "thanks", "see", "you"};
  std::string s;
  for (int w = 0; w < 3 + i % 17; ++w) {
    if (!s.empty()) s += ' ';
    s += words[(i + w) % 10];
  }
  return s;
}

// Appends every line through the view model; with measure, measures every row.
void AppendAndMeasure(benchmark::State& state, bool measure) {
  App();
  std::vector<std::string> lines;
  for (int i = 0; i < kMessages; ++i) lines.push_back(Line(i));
  for (auto _ : state) {
    platform::reactive::Subject<bridge::insideOnChatMsgState> hub;
    people::ChatSources s;
    s.localUserId = [] { return uint64_t{1}; };
    s.localUserEnableChat = [] { return std::optional<uint8_t>(1); };
    s.currentRoom = [] { return std::optional<people::ChatRoomSwitches>(people::ChatRoomSwitches{true, true}); };
    s.message.nickName = [](uint64_t) { return std::string("Bob"); };
    s.message.clock = [] { return std::pair<int, int>(9, 5); };
    s.chatMessages = [&hub](std::function<void(const bridge::insideOnChatMsgState&)> f) {
      return hub.Subscribe(std::move(f));
    };
    auto vm = shell::ViewModel::Create<people::ChatViewModel>(s);
    bridge::insideOnChatMsgState e;
    e.chatMsg.src_user_id = 7;
    for (const std::string& line : lines) {
      e.chatMsg.msg = line;
      hub.OnNext(e);
    }
    double total = 0;
    if (measure)
      for (const auto& m : vm->dataSource.Get())
        total += people::MeasureChatRow(*m, kTableWidth, kTableWidth, 667, people::views::MeasureChatText).rowHeight;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ChatViewModelAppendAndMeasure(benchmark::State& state) { AppendAndMeasure(state, true); }
BENCHMARK(BM_ChatViewModelAppendAndMeasure)->Unit(benchmark::kMillisecond);
// The appends alone.
void BM_ChatViewModelAppend(benchmark::State& state) { AppendAndMeasure(state, false); }
BENCHMARK(BM_ChatViewModelAppend)->Unit(benchmark::kMillisecond);

void BM_BareDocumentLayout(benchmark::State& state) {
  App();
  std::vector<QString> lines;
  for (int i = 0; i < kMessages; ++i) lines.push_back(QString::fromStdString(Line(i)));
  const double width = people::ChatTextWidth(kTableWidth, kTableWidth);
  for (auto _ : state) {
    double total = 0;
    for (const QString& line : lines) {
      QTextDocument doc;
      doc.setDocumentMargin(0);
      doc.setDefaultFont(people::views::ChatFont(15));
      QTextOption option;
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      doc.setDefaultTextOption(option);
      doc.setPlainText(line);
      doc.setTextWidth(width);
      total += doc.size().height() + doc.idealWidth();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareDocumentLayout)->Unit(benchmark::kMillisecond);

}  // namespace
