#pragma once
// The record of a meeting join: per stage, when it started, when it ended and
// with which result. The conference core owns one and installs it as the
// recorder of JoinStageTimer, so the marks of the writer, the parser and the
// actions land in it. Marks come from the main thread only; no lock.
#include <cstdint>
#include <map>

#include "conference/joinstage.h"

namespace joinstage {
// Stage ids of a meeting join.
inline constexpr int kMeetingFront = 0;
inline constexpr int kAuth = 1;
inline constexpr int kMeetingInside = 2;
inline constexpr int kFront = 3;
inline constexpr int kFrontConnect = 4;
inline constexpr int kFrontUser = 5;
inline constexpr int kFrontRoom = 6;
inline constexpr int kFrontRoomList = 7;
inline constexpr int kMeeting = 8;
inline constexpr int kMeetingConnect = 9;
inline constexpr int kMeetingLogin = 10;
inline constexpr int kMeetingComplete = 11;
inline constexpr int kMedia = 12;
inline constexpr int kFileMgr = 13;
inline constexpr int kWhiteboard = 14;
inline constexpr int kLocalAudio = 15;
inline constexpr int kLocalVideo = 16;
inline constexpr int kStageCount = 17;

// The stage's name ("front_connect", ...), or null for an unknown id.
const char* StageName(int stage);
const wchar_t* StageNameW(int stage);
}  // namespace joinstage

// Wall-clock time of a mark (seconds and microseconds).
struct JoinStageTime {
  int64_t sec = 0;
  int64_t usec = 0;
  bool IsZero() const { return sec == 0 && usec == 0; }
};

struct JoinStageEntry {
  int32_t result = 0;   // 0 until the stage ends
  JoinStageTime start;
  JoinStageTime end;    // zero while the stage runs
};

class JoinStages : public IJoinStageRecorder {
 public:
  JoinStages() = default;

  // Starts (or restarts) a stage: new start time, end time cleared; the
  // result of an earlier run stays until the stage ends again.
  void Begin(int stage) override;
  // Ends a started stage with its result; a stage never started is not
  // recorded.
  void End(int stage, int32_t result) override;

  // Marks are ignored while disabled; enabled from construction.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IsEnabled() const { return enabled_; }

  // The entry of a stage; false when the stage was never started.
  bool Find(int stage, JoinStageEntry* out) const;
  const std::map<int32_t, JoinStageEntry>& Stages() const { return stages_; }
  void Clear() { stages_.clear(); }

 private:
  bool enabled_ = true;
  std::map<int32_t, JoinStageEntry> stages_;
};
