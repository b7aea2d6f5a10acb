#pragma once
// A private PulseAudio server for tests: started from Debian's pulseaudio
// package in a temporary folder, reachable only through a unix socket there
// (anonymous clients allowed). It has one microphone, a pipe source the
// test feeds through its FIFO, and one speaker, a null sink whose monitor
// the test can record.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class PulseServer {
 public:
  struct Options {
    uint32_t rate = 16000;
    uint32_t channels = 1;
  };
  // Names of the fixture's devices.
  static constexpr const char* kMicName = "korvana_mic";
  static constexpr const char* kSpeakerName = "korvana_speaker";

  PulseServer();
  // Stops the server and removes its folder.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Whether the pulseaudio program is installed (tests skip without it).
  static bool Installed();

  // Starts the server and waits (bounded) until it answers with both
  // devices; false with the reason in error().
  bool Start(const Options& options);
  bool Start() { return Start(Options()); }
  const std::string& error() const { return error_; }
  // The server string for clients ("unix:FOLDER/native").
  const std::string& server() const { return server_; }
  // Sets PULSE_SERVER to server() for this process (restored on destruction).
  void ExportServer();
  pid_t pid() const { return pid_; }
  const std::string& folder() const { return dir_; }

  // Writes PCM into the microphone's FIFO, waiting at most timeoutMs for
  // room; answers whether all of it was written.
  bool WriteMicrophone(const void* data, size_t bytes, int timeoutMs = 5000);
  // Feeds a sine (peak amplitude in sample units) into the microphone in
  // 10 ms blocks at the real-time pace until StopMicrophoneFeed.
  void StartMicrophoneTone(double hz, double amplitude);
  void StopMicrophoneFeed();

  // Records the speaker's monitor (everything played to the null sink).
  bool StartSpeakerRecording();
  void StopSpeakerRecording();
  // Takes the interleaved samples recorded so far.
  std::vector<int16_t> TakeSpeakerSamples();
  size_t SpeakerSamples();

  // Runs pactl against this server with a bound; answers its exit status
  // (-1 when it could not run or timed out) and its output in out.
  int Pactl(const std::vector<std::string>& args, std::string* out = nullptr, int timeoutMs = 5000);
  // Loads another null sink at run time; answers its module index or -1.
  int LoadNullSink(const std::string& name);

  // Kills the server at once (SIGKILL), as a crash would.
  void Kill();
  // Stops the server: SIGTERM, then SIGKILL when it has not ended within a
  // bound.
  void Stop();
  // The server's log so far.
  std::string Log() const;

 private:
  bool WaitReady();
  bool Fail(const std::string& why);

  Options options_;
  std::string dir_;
  std::string server_;
  std::string error_;
  pid_t pid_ = -1;
  bool exported_ = false;
  bool hadPrevious_ = false;
  std::string previous_;

  int micFd_ = -1;
  std::thread feeder_;
  std::atomic<bool> feeding_{false};

  pid_t recorderPid_ = -1;
  int recorderFd_ = -1;
  std::thread reader_;
  std::mutex recMu_;
  std::vector<int16_t> recorded_;
  std::vector<uint8_t> recordedTail_;  // an odd byte waiting for its pair
};

// One address for whichever server runs: a symbolic link the test points at
// one server's socket and later at another's, so that a server seems to
// leave and come back at the same address.
class PulseServerLink {
 public:
  explicit PulseServerLink(std::string path) : path_(std::move(path)) {}
  // Points the link at the server's socket in one step; false when it could not.
  bool PointAt(const PulseServer& server);
  // The server string for clients.
  std::string Address() const { return "unix:" + path_; }

 private:
  std::string path_;
};

}  // namespace testing_support
