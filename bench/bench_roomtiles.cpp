// Nine video tiles of the meeting room under a private X server (Xvfb), laid
// out as the room lays them (the large view and a strip of eight tiles, in
// portrait 375 x 667 and landscape 667 x 375), fed pictures as a 30 fps
// render would, beside nine bare video widgets in the same frames fed the
// same pictures.
//
// Measured on the main (GUI) thread, whose CPU time is the figure to read
// (the "CPU" column; "Time" adds the wait for the layer watchers' wake-up):
// - per frame: a picture presented into each of the nine tiles' video views
//   (outside the timing: that is the render thread's work), then taken on
//   the main loop and painted wherever a tile is in sight;
// - per burst of 100 state changes that the tiles' view models take (name,
//   microphone and camera state in the user's record, pause behind the mask
//   and show again with the render's report), with the repaints they cause.
// Heap allocations of the main thread inside the timing are counted and
// reported per frame and per burst.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "platform/ui/mainlooppump.h"
#include "platform/ui/videowidget.h"
#include "platform/video/nativeview.h"
#include "screens/room/singlevideoviewmodel.h"
#include "screens/room/stripgeometry.h"
#include "screens/room/videoareageometry.h"
#include "screens/room/views/singlevideoview.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "testing/allocationcounter.h"
#include "testing/xvfbserver.h"

namespace {

constexpr int kTiles = 9;
constexpr int kFramesPerSecond = 30;
constexpr uint64_t kLocalUserId = 900;

// The display, the application and the main loop's pump, for the whole run.
struct Display {
  testing_support::XvfbServer xvfb;
  std::string home;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<platform::ui::MainLoopPump> pump;
  CUserManager engineUsers;
  std::string error;

  bool Start() {
    if (app) return true;
    if (!testing_support::XvfbServer::Installed()) return Fail("Xvfb is not installed");
    if (!xvfb.Start("1280x800x24", 96)) return Fail("Xvfb did not start");
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    char folder[] = "/tmp/korvana-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return Fail("no temporary folder");
    home = folder;
    setenv("KORVANA_HOME", home.c_str(), 1);
    platform::MainLoop::Main();
    static int argc = 1;
    static char arg0[] = "bench_roomtiles";
    static char* argv[] = {arg0, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle("Fusion");
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    QApplication::setFont(font);
    pump = std::make_unique<platform::ui::MainLoopPump>(platform::MainLoop::Main());
    // Remote users only: every tile receives.
    engineUsers.SetLocalUserID(kLocalUserId);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers);
    shell::AppDelegate::Shared().isAppActived = true;
    return true;
  }
  void Stop() {
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    pump.reset();
    if (app) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      app.reset();
    }
    xvfb.Stop();
    if (!home.empty()) std::filesystem::remove_all(home);
  }
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
};

Display& TheDisplay() {
  static Display d;
  return d;
}

// The media seam of a tile without the engine: the render "draws" into the
// view it is given (the benchmark presents there), the rest answers 0.
class BenchTileMedia : public room::SingleVideoMedia {
 public:
  uint64_t addRender(platform::video::NativeView*, std::weak_ptr<bridge::VideoRenderTarget>) override {
    return ++last_;
  }
  int64_t removeRender(uint64_t) override { return 0; }
  int64_t pauseRender(uint64_t, bool) override { return 0; }
  int64_t setDisplayMode(uint64_t, int32_t) override { return 0; }
  int64_t startRecvMedia(uint32_t, int32_t, int32_t, uint64_t) override { return 0; }
  int64_t stopRecvMedia(uint32_t, int32_t, int32_t) override { return 0; }
  int64_t pauseRecvMedia(uint32_t, int32_t, int32_t, bool) override { return 0; }

 private:
  uint64_t last_ = 40;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  uint64_t paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Runs Qt's events (and through the pump our main loop's posts) until pred
// holds; false after 5 s.
template <typename Pred>
bool PumpUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

void PumpEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The room's frames for nine tiles in a screen of W x H with videos only:
// the large view, then the strip's eight tiles in the strip's content.
struct RoomFrames {
  QRect largeView;
  QRect strip;
  QSize stripContent;
  std::array<QRect, kTiles - 1> stripTiles;
};

QRect ToQRect(const room::LayoutRect& r) {
  const room::PixelRect p = room::ToPixels(r);
  return QRect(p.x, p.y, p.width, p.height);
}

RoomFrames LayRoom(int w, int h) {
  const bool landscape = w > h;
  room::VideoAreaInput in;
  in.screenWidth = in.areaWidth = w;
  in.screenHeight = in.areaHeight = h;
  in.mainViewLayout = room::kVideoOnlyLayout;
  in.landscape = landscape;
  const room::VideoAreaLayout area = room::LayoutVideoArea(in);
  RoomFrames f;
  f.largeView = ToQRect(area.largeView);
  f.strip = ToQRect(area.strip);
  const room::LayoutSize content = room::StripContentSize(kTiles - 1, w, h, landscape);
  f.stripContent = QSize(static_cast<int>(content.width), static_cast<int>(content.height));
  if (landscape) f.stripContent.setWidth(f.strip.width());
  else f.stripContent.setHeight(f.strip.height());
  for (int i = 0; i < kTiles - 1; ++i) f.stripTiles[i] = ToQRect(room::StripTileFrame(i, w, h, landscape));
  return f;
}

// The scene: a window of the screen's size holding nine video hosts in the
// room's frames, each either a room tile or a bare video widget.
struct Scene {
  std::unique_ptr<QWidget> window;
  std::vector<QWidget*> hosts;                       // the nine tiles or bare widgets
  std::vector<platform::ui::VideoWidget*> videos;    // their video widgets
  std::vector<room::views::SingleVideoView*> tiles;  // room tiles only
  std::vector<std::shared_ptr<services::BaseUser>> users;
  std::vector<std::unique_ptr<PaintCounter>> counters;
  std::vector<bool> inSight;
  // One second of pictures per host (bottom row first, RGBA, the host's size).
  std::vector<std::vector<std::vector<uint8_t>>> pictures;
};

std::shared_ptr<services::BaseUser> User(uint64_t id, const std::string& name) {
  bridge::RoomUserInfoObj info;
  info.dwUserID = id;
  info.strNickName = name;
  info.audioChannel.bHasAudio = 1;
  return services::BaseUser::baseUserWithUserInfo(info);
}

// A moving pattern, a different one per host.
std::vector<uint8_t> Picture(int w, int h, int host, int frame) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.data() + (static_cast<size_t>(y) * w + x) * 4;
      px[0] = static_cast<uint8_t>(x * 3 + frame * 8 + host * 28);
      px[1] = static_cast<uint8_t>(y * 2 + frame * 4);
      px[2] = static_cast<uint8_t>((x + y) + host * 40);
      px[3] = 255;
    }
  return p;
}

bool BuildScene(Scene& s, bool roomTiles, int w, int h) {
  const RoomFrames f = LayRoom(w, h);
  s.window = std::make_unique<QWidget>();
  s.window->setAutoFillBackground(true);
  QPalette pal = s.window->palette();
  pal.setColor(QPalette::Window, QColor("#263042"));
  s.window->setPalette(pal);
  s.window->resize(w, h);
  auto* strip = new QWidget(s.window.get());
  strip->setGeometry(f.strip);
  auto* content = new QWidget(strip);
  content->setGeometry(QRect(QPoint(0, 0), f.stripContent));
  for (int i = 0; i < kTiles; ++i) {
    QWidget* parent = i == 0 ? s.window.get() : content;
    const QRect frame = i == 0 ? f.largeView : f.stripTiles[i - 1];
    if (roomTiles) {
      auto* tile = new room::views::SingleVideoView(parent);
      tile->setGeometry(frame);
      tile->viewModel()->setIsLargeView(i == 0);
      s.users.push_back(User(1000 + i, "Participant " + std::to_string(i + 1)));
      tile->viewModel()->setUser(s.users.back());
      tile->viewModel()->setMediaID(1);
      s.tiles.push_back(tile);
      s.hosts.push_back(tile);
      s.videos.push_back(tile->videoView());
    } else {
      auto* video = new platform::ui::VideoWidget(parent);
      video->setGeometry(frame);
      s.hosts.push_back(video);
      s.videos.push_back(video);
    }
  }
  s.window->show();
  PumpEvents();
  for (room::views::SingleVideoView* tile : s.tiles) tile->showView();
  PumpEvents();
  for (int i = 0; i < kTiles; ++i) {
    platform::ui::VideoWidget* v = s.videos[i];
    s.counters.push_back(std::make_unique<PaintCounter>());
    v->installEventFilter(s.counters.back().get());
    s.inSight.push_back(!v->visibleRegion().isEmpty());
    const int pw = std::max(1, v->width());
    const int ph = std::max(1, v->height());
    v->nativeView()->layer().StorageAllocated(pw, ph);
    std::vector<std::vector<uint8_t>> second;
    for (int k = 0; k < kFramesPerSecond; ++k) second.push_back(Picture(pw, ph, i, k));
    s.pictures.push_back(std::move(second));
  }
  return true;
}

// One frame: the render side presents into every host (not timed), the
// main thread takes each picture and paints the hosts in sight.
// Outside the timed loop (warm-up) the state is left alone.
bool Frame(benchmark::State* timed, Scene& s, int frame, long* mainAllocs) {
  if (timed) timed->PauseTiming();
  std::array<uint64_t, kTiles> taken{};
  std::array<uint64_t, kTiles> painted{};
  for (int i = 0; i < kTiles; ++i) {
    platform::ui::VideoWidget* v = s.videos[i];
    taken[i] = v->picturesTaken();
    painted[i] = s.counters[i]->paints;
    const std::vector<uint8_t>& pic = s.pictures[i][frame % kFramesPerSecond];
    v->nativeView()->layer().Present(pic.data(), std::max(1, v->width()), std::max(1, v->height()));
  }
  if (timed) timed->ResumeTiming();
  const long before = testing_support::ThisThreadHeapAllocations();
  const bool done = PumpUntil([&] {
    for (int i = 0; i < kTiles; ++i) {
      if (s.videos[i]->picturesTaken() == taken[i]) return false;
      if (s.inSight[i] && s.counters[i]->paints == painted[i]) return false;
    }
    return true;
  });
  *mainAllocs += testing_support::ThisThreadHeapAllocations() - before;
  return done;
}

// Time per frame of nine hosts: room tiles (range 0 = 1) or bare video
// widgets (0), portrait (range 1 = 0) or landscape (1).
void BM_NineTilesFrame(benchmark::State& state) {
  Display& d = TheDisplay();
  if (!d.Start()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  const bool roomTiles = state.range(0) != 0;
  const bool landscape = state.range(1) != 0;
  room::SingleVideoViewModel::SetMediaFactory([] { return std::make_shared<BenchTileMedia>(); });
  {
    Scene s;
    BuildScene(s, roomTiles, landscape ? 667 : 375, landscape ? 375 : 667);
    // The render's first report ends each tile's loading; warm-up frames
    // size every buffer.
    for (room::views::SingleVideoView* tile : s.tiles) tile->viewModel()->renderNotifyCallback();
    long warm = 0;
    for (int k = 0; k < kFramesPerSecond; ++k) {
      if (!Frame(nullptr, s, k, &warm)) {
        state.SkipWithError("a picture was not taken or painted within 5 s");
        break;
      }
    }
    long allocs = 0;
    int frame = 0;
    for (auto _ : state) {
      if (!Frame(&state, s, frame++, &allocs)) {
        state.SkipWithError("a picture was not taken or painted within 5 s");
        break;
      }
    }
    int sight = 0;
    for (bool b : s.inSight) sight += b ? 1 : 0;
    const double n = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["tiles_in_sight"] = sight;
    state.counters["main_allocs_per_frame"] = static_cast<double>(allocs) / n;
    state.SetLabel(std::string(roomTiles ? "room tiles" : "bare VideoWidgets") + (landscape ? ", 667x375" : ", 375x667"));
    s.window.reset();
    PumpEvents();
  }
  room::SingleVideoViewModel::SetMediaFactory({});
}
BENCHMARK(BM_NineTilesFrame)
    ->ArgNames({"room", "landscape"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

// One burst of 100 state changes over the nine tiles, each tile in turn:
// its user's name, its user's microphone and camera state (a new record),
// paused behind the mask, shown again with the render's report. Then the
// repaints they caused.
void BM_NineTilesStateBurst(benchmark::State& state) {
  Display& d = TheDisplay();
  if (!d.Start()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  const bool landscape = state.range(0) != 0;
  room::SingleVideoViewModel::SetMediaFactory([] { return std::make_shared<BenchTileMedia>(); });
  {
    Scene s;
    BuildScene(s, true, landscape ? 667 : 375, landscape ? 375 : 667);
    for (room::views::SingleVideoView* tile : s.tiles) tile->viewModel()->renderNotifyCallback();
    long warm = 0;
    if (!Frame(nullptr, s, 0, &warm)) state.SkipWithError("a picture was not taken or painted within 5 s");
    // The records each change writes, made before the timing.
    const std::array<std::string, 3> names = {"Participant", "A participant with a longer name", "P"};
    std::vector<std::array<bridge::RoomUserInfoObj, 6>> records(kTiles);
    for (int i = 0; i < kTiles; ++i)
      for (int r = 0; r < 6; ++r) {
        bridge::RoomUserInfoObj info = s.users[i]->userInfo;
        info.strNickName = names[(r / 2) % 3] + " " + std::to_string(i + 1);
        info.audioChannel.bState = static_cast<uint8_t>(r % 2 == 0 ? 2 : 0);  // speaking, muted
        info.bUserRight = static_cast<uint8_t>(r % 2 == 0 ? 2 : 1);
        records[i][r] = info;
      }
    std::array<int, kTiles> step{};
    long change = 0;
    long allocs = 0;
    for (auto _ : state) {
      const long before = testing_support::ThisThreadHeapAllocations();
      for (int c = 0; c < 100; ++c, ++change) {
        const int i = static_cast<int>(change % kTiles);
        room::views::SingleVideoView* tile = s.tiles[i];
        switch (step[i]++ % 4) {
          case 0:  // a new name
          case 1:  // microphone and camera state (the name stays)
            s.users[i]->setUserInfo(records[i][(step[i] / 2) % 6]);
            break;
          case 2:
            tile->hideView(false);
            break;
          case 3:
            tile->showView();
            tile->viewModel()->renderNotifyCallback();
            break;
        }
      }
      PumpEvents();
      allocs += testing_support::ThisThreadHeapAllocations() - before;
    }
    const double n = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["main_allocs_per_burst"] = static_cast<double>(allocs) / n;
    state.counters["changes"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                   benchmark::Counter::kIsRate);
    state.SetLabel(landscape ? "room tiles, 667x375" : "room tiles, 375x667");
    s.window.reset();
    PumpEvents();
  }
  room::SingleVideoViewModel::SetMediaFactory({});
}
BENCHMARK(BM_NineTilesStateBurst)->ArgName("landscape")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("Per frame: nine pictures taken on the main loop and painted where in sight (a 30 fps stream "
              "leaves %.1f ms per frame). Read the CPU column: the main thread's own time.\n",
              1000.0 / kFramesPerSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TheDisplay().Stop();
  return 0;
}
