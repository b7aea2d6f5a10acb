// What the client costs while nothing happens: the program runs its demo
// meeting in one process, and a second copy of the program enters the demo
// room from another process and stays there idle. Over a window (60 s by
// default; KORVANA_IDLE_SECONDS changes it) the CPU time of each process is
// sampled, with its thread count. Two arrangements: the demo with its media
// running (the scripted participant's audio and camera, the local stand-in
// microphone; the idle client receives the participant's audio), and the
// demo with its media stopped (a build of the demo that leaves the media
// out, korvana_idle_demo; there the idle client's camera is off too, so the
// only media left is its silent virtual microphone). Everything is read from
// outside the processes: CPU time from /proc/PID/stat, wake-ups as the sum
// over /proc/PID/task/*/schedstat of the times each thread was scheduled in,
// the resident size from /proc/PID/status. Reference: with the media
// stopped, the demo and the idle client each use less than 2 % of one core
// and wake fewer than 100 times a second; with it running the demo also
// carries the media's own work.
#include <benchmark/benchmark.h>
#include <x264.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A copy of the program with its input held open (so it stays in the room)
// and its output collected line by line.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& home,
        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      setenv("KORVANA_HOME", home.c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = read(output_, buf, sizeof(buf));
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(mu_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Child() { Finish(); }

  pid_t Pid() const { return pid_; }
  bool WaitFor(const std::string& needle, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (text_.find(needle) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }
  // End of input leaves the room; the whole run's usage comes back.
  rusage Finish() {
    rusage usage{};
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      const auto end = Clock::now() + std::chrono::seconds(30);
      pid_t r = 0;
      while ((r = wait4(pid_, &status, WNOHANG, &usage)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (r == 0) {
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &usage);
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) {
      close(output_);
      output_ = -1;
    }
    return usage;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
};

// Opens /proc/PID/<name> for reading; null when it cannot.
FILE* OpenProc(pid_t pid, const char* name) {
  char path[128];
  std::snprintf(path, sizeof(path), "/proc/%d/%s", static_cast<int>(pid), name);
  return std::fopen(path, "r");
}

// User plus system CPU seconds of a running process.
double CpuSeconds(pid_t pid) {
  FILE* f = OpenProc(pid, "stat");
  if (f == nullptr) return -1;
  char buf[2048];
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state is field 3, utime 14, stime 15.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ThreadCount(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
  DIR* d = opendir(path);
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
  closedir(d);
  return count;
}

// Times the process's threads were scheduled in, summed over the threads
// alive now (the third field of each thread's schedstat): every wake-up of a
// thread is one.
uint64_t WakeupCount(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
  DIR* d = opendir(path);
  if (d == nullptr) return 0;
  uint64_t total = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string name = std::string("task/") + e->d_name + "/schedstat";
    FILE* f = OpenProc(pid, name.c_str());
    if (f == nullptr) continue;
    unsigned long long run = 0, wait = 0, slices = 0;
    if (std::fscanf(f, "%llu %llu %llu", &run, &wait, &slices) == 3) total += slices;
    std::fclose(f);
  }
  closedir(d);
  return total;
}

// Resident size in MiB (VmRSS of /proc/PID/status), -1 when unknown.
double RssMib(pid_t pid) {
  FILE* f = OpenProc(pid, "status");
  if (f == nullptr) return -1;
  char line[256];
  double mib = -1;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    unsigned long kb = 0;
    if (std::sscanf(line, "VmRSS: %lu kB", &kb) == 1) {
      mib = static_cast<double>(kb) / 1024.0;
      break;
    }
  }
  std::fclose(f);
  return mib;
}

// One reading of a process from outside.
struct Reading {
  double cpu = 0;
  uint64_t wakeups = 0;
  static Reading Of(pid_t pid) { return Reading{CpuSeconds(pid), WakeupCount(pid)}; }
};

std::string TempHome(const char* name) {
  std::string dir = std::string("/tmp/korvana-bench-") + name + "-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return "/tmp";
  return dir;
}

int WindowSeconds() {
  const char* v = std::getenv("KORVANA_IDLE_SECONDS");
  const int s = v != nullptr ? std::atoi(v) : 0;
  return s > 0 ? s : 60;
}

// The like-for-like media pipeline of bare library calls (see the top of the
// file): the client's camera size, rate and encoder settings.
constexpr int kRefW = 640;
constexpr int kRefH = 480;
constexpr int kRefFps = 15;
constexpr int kRefBitRate = 250000;

// x264 as the client opens it for its camera: the default speed step
// (superfast, main profile, zero latency), bit-rate mode with the rate as
// the VBV cap, a key frame every second, sliced threads.
x264_t* OpenRefEncoder() {
  x264_param_t p;
  x264_param_default(&p);
  if (x264_param_default_preset(&p, "superfast", "zerolatency") < 0) return nullptr;
  x264_param_apply_fastfirstpass(&p);
  if (x264_param_apply_profile(&p, "main") < 0) return nullptr;
  p.b_vfr_input = 0;
  p.i_fps_num = kRefFps * 1000;
  p.i_fps_den = 1000;
  p.i_timebase_num = kRefFps * 1000;
  p.i_timebase_den = 1000;
  p.i_keyint_min = kRefFps;
  p.i_keyint_max = kRefFps;
  p.i_log_level = X264_LOG_NONE;
  p.i_width = kRefW;
  p.i_height = kRefH;
  p.i_csp = X264_CSP_I420;
  p.b_sliced_threads = 1;
  p.i_threads = static_cast<int>(std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), 4));
  p.rc.i_rc_method = X264_RC_CRF;
  p.rc.f_rate_tolerance = 0.2f;
  p.rc.i_vbv_max_bitrate = kRefBitRate / 1000;
  p.rc.i_vbv_buffer_size = p.rc.i_vbv_max_bitrate * 2;
  p.rc.f_vbv_buffer_init = 0.9f;
  return x264_encoder_open(&p);
}

// An H.264 decoder as the client opens one per received stream.
AVCodecContext* OpenRefDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return nullptr;
  ctx->thread_count = 2;
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Runs the pipeline in real time (15 pictures a second) for the window and
// answers its CPU use in % of one core, or -1 when a library would not open.
double RunFfmpegReference(int windowSeconds) {
  x264_t* enc = OpenRefEncoder();
  AVCodecContext* dec[2] = {OpenRefDecoder(), OpenRefDecoder()};
  SwsContext* toI420 = sws_getContext(kRefW, kRefH, AV_PIX_FMT_RGBA, kRefW, kRefH, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr);
  SwsContext* toRgba = sws_getContext(kRefW, kRefH, AV_PIX_FMT_YUV420P, kRefW, kRefH, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  double pct = -1;
  if (enc != nullptr && dec[0] != nullptr && dec[1] != nullptr && toI420 != nullptr && toRgba != nullptr &&
      pkt != nullptr && frame != nullptr) {
    std::vector<uint8_t> rgba(static_cast<size_t>(kRefW) * kRefH * 4);
    std::vector<uint8_t> i420(static_cast<size_t>(kRefW) * kRefH * 3 / 2);
    std::vector<uint8_t> view(rgba.size());
    uint8_t* const i420Planes[3] = {i420.data(), i420.data() + kRefW * kRefH, i420.data() + kRefW * kRefH * 5 / 4};
    const int i420Strides[3] = {kRefW, kRefW / 2, kRefW / 2};
    timespec c0{}, c1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const auto t0 = Clock::now();
    const int frames = windowSeconds * kRefFps;
    for (int f = 0; f < frames; ++f) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000LL * f / kRefFps));
      // A moving pattern, as the client's test camera draws one.
      for (int y = 0; y < kRefH; ++y) {
        uint8_t* row = rgba.data() + static_cast<size_t>(y) * kRefW * 4;
        for (int x = 0; x < kRefW; ++x) {
          row[x * 4] = static_cast<uint8_t>(x + f * 4);
          row[x * 4 + 1] = static_cast<uint8_t>(y + f * 2);
          row[x * 4 + 2] = static_cast<uint8_t>(x + y);
          row[x * 4 + 3] = 255;
        }
      }
      const uint8_t* src[1] = {rgba.data()};
      const int srcStride[1] = {kRefW * 4};
      sws_scale(toI420, src, srcStride, 0, kRefH, i420Planes, i420Strides);
      x264_picture_t pic, out;
      x264_picture_init(&pic);
      pic.img.i_csp = X264_CSP_I420;
      pic.img.i_plane = 3;
      for (int k = 0; k < 3; ++k) {
        pic.img.plane[k] = i420Planes[k];
        pic.img.i_stride[k] = i420Strides[k];
      }
      pic.i_pts = f;
      x264_nal_t* nals = nullptr;
      int count = 0;
      const int size = x264_encoder_encode(enc, &nals, &count, &pic, &out);
      if (size <= 0) continue;
      // x264 keeps a picture's NAL units back to back.
      for (AVCodecContext* d : dec) {
        if (av_new_packet(pkt, size) < 0) continue;
        std::memcpy(pkt->data, nals[0].p_payload, static_cast<size_t>(size));
        if (avcodec_send_packet(d, pkt) == 0) {
          while (avcodec_receive_frame(d, frame) == 0) {
            uint8_t* dst[1] = {view.data()};
            const int dstStride[1] = {frame->width * 4};
            if (frame->width == kRefW && frame->height == kRefH)
              sws_scale(toRgba, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            av_frame_unref(frame);
          }
        }
        av_packet_unref(pkt);
      }
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e9;
    pct = cpu / secs * 100.0;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  sws_freeContext(toRgba);
  sws_freeContext(toI420);
  for (AVCodecContext*& d : dec) avcodec_free_context(&d);
  if (enc != nullptr) x264_encoder_close(enc);
  return pct;
}

// Runs a demo (the program given), lets a second client enter its room and
// samples both over the window.
void MeasureIdle(benchmark::State& state, const char* demoExe, const char* demoReady, const char* name,
                 const std::vector<std::pair<std::string, std::string>>& idleEnv, bool withMediaReference) {
  const int window = WindowSeconds();
  for (auto _ : state) {
    const std::string demoHome = TempHome(name);
    Child demo({demoExe}, demoHome);
    if (!demo.WaitFor(demoReady, 90)) {
      state.SkipWithError("the demo meeting did not get ready");
      return;
    }
    // The link of the demo's conference server: "demo meeting at LINK in room".
    const std::string text = demo.Text();
    const size_t at = text.find("demo meeting at ");
    const size_t end = at == std::string::npos ? at : text.find(" in room ", at);
    if (end == std::string::npos) {
      state.SkipWithError("no demo link");
      return;
    }
    const std::string link = text.substr(at + 16, end - at - 16);
    // The demo's services are trusted through the CA file it writes.
    Child idle(
        {KORVANA_EXE, "--server", link, "--user", "Idle", "--room", "1000", "--web-ca", demoHome + "/demo-ca.pem"},
        TempHome("idle-client"), idleEnv);
    if (!idle.WaitFor("joined room", 90)) {
      state.SkipWithError("the idle client did not enter the room");
      return;
    }
    // Let start-up work settle before the window opens.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Reading demo0 = Reading::Of(demo.Pid());
    const Reading idle0 = Reading::Of(idle.Pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(window));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const Reading demo1 = Reading::Of(demo.Pid());
    const Reading idle1 = Reading::Of(idle.Pid());
    state.counters["idle_client_cpu_pct"] = (idle1.cpu - idle0.cpu) / secs * 100.0;
    state.counters["idle_client_wakeups_per_s"] = static_cast<double>(idle1.wakeups - idle0.wakeups) / secs;
    state.counters["idle_client_threads"] = ThreadCount(idle.Pid());
    state.counters["idle_client_rss_mib"] = RssMib(idle.Pid());
    state.counters["demo_cpu_pct"] = (demo1.cpu - demo0.cpu) / secs * 100.0;
    state.counters["demo_wakeups_per_s"] = static_cast<double>(demo1.wakeups - demo0.wakeups) / secs;
    state.counters["demo_threads"] = ThreadCount(demo.Pid());
    state.counters["demo_rss_mib"] = RssMib(demo.Pid());
    state.counters["ref_idle_cpu_pct_max"] = 2.0;
    state.counters["ref_idle_wakeups_per_s_max"] = 100.0;
    const rusage idleUsage = idle.Finish();
    const rusage demoUsage = demo.Finish();
    // Whole runs (start-up and leave included), as getrusage reports them.
    state.counters["idle_client_run_cpu_s"] =
        idleUsage.ru_utime.tv_sec + idleUsage.ru_stime.tv_sec + (idleUsage.ru_utime.tv_usec + idleUsage.ru_stime.tv_usec) / 1e6;
    state.counters["demo_run_cpu_s"] =
        demoUsage.ru_utime.tv_sec + demoUsage.ru_stime.tv_sec + (demoUsage.ru_utime.tv_usec + demoUsage.ru_stime.tv_usec) / 1e6;
    if (withMediaReference) {
      // Timed after both programs have ended, so that neither slows it.
      const double ref = RunFfmpegReference(window);
      state.counters["ref_ffmpeg_pipeline_cpu_pct"] = ref;
      if (ref > 0) state.counters["idle_client_vs_ref"] = state.counters["idle_client_cpu_pct"] / ref;
      state.counters["ref_idle_client_vs_ref_max"] = 2.0;
    }
    state.SetIterationTime(secs);
  }
}

// The demo with its media running: ready once the participant's media plays.
void BM_IdleClientAndDemo(benchmark::State& state) {
  MeasureIdle(state, KORVANA_EXE, "media: receiving audio and video", "idle-demo", {}, true);
}
BENCHMARK(BM_IdleClientAndDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The demo with its media stopped: ready once the participant has greeted.
void BM_IdleClientAndDemoMediaStopped(benchmark::State& state) {
  MeasureIdle(state, KORVANA_IDLE_DEMO_EXE, "welcome to the demo room", "idle-demo-nomedia",
              {{"KORVANA_CAMERA", "off"}}, false);
}
BENCHMARK(BM_IdleClientAndDemoMediaStopped)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
