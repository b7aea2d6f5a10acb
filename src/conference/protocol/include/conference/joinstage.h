#pragma once
// Join-stage hooks: the command writer marks the start of a join stage when it
// sends a login or room request and the parser marks its end when the reply
// arrives. The recorder that keeps the times is installed by the conference
// core; with none installed both calls do nothing.
#include <cstdint>

class IJoinStageRecorder {
 public:
  virtual ~IJoinStageRecorder() = default;
  virtual void Begin(int stage) = 0;
  virtual void End(int stage, int32_t result) = 0;
};

class JoinStageTimer {
 public:
  static void Begin(int stage) {
    if (IJoinStageRecorder* r = Recorder()) r->Begin(stage);
  }
  static void End(int stage, int32_t result) {
    if (IJoinStageRecorder* r = Recorder()) r->End(stage, result);
  }
  // Installs (or with nullptr removes) the recorder. Main thread only.
  static void SetRecorder(IJoinStageRecorder* recorder) { Recorder() = recorder; }

 private:
  static IJoinStageRecorder*& Recorder() {
    static IJoinStageRecorder* recorder = nullptr;
    return recorder;
  }
};
