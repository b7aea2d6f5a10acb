/*
 * Keeps a start time, an end time and a result for a join stage under its stage number, and turns
 * those numbers into report names. Begin opens a record or reopens it, End closes one that exists,
 * and Find copies one out. While disabled, Begin and End change nothing, though Find still answers
 * from what was recorded before.
 */
#include "conference/joinstages.h"

#include <sys/time.h>

namespace joinstage {
namespace {
// Names as the join report carries them ("whieteboard" included).
constexpr const char* kNames[kStageCount] = {
    "meetingFront", "auth",          "meetingInside",   "front",           "front_connect", "front_user",
    "front_room",   "front_room_list", "meeting",       "meeting_connect", "meeting_login", "meeting_complete",
    "media",        "file_mgr",      "whieteboard",     "local_audio",     "local_video"};
// The position is the stage number, as in kNames: entry 4 is "front_connect" in both tables, so
// they have to keep the same order.
constexpr const wchar_t* kWideNames[kStageCount] = {
    L"meetingFront", L"auth",          L"meetingInside",   L"front",           L"front_connect", L"front_user",
    L"front_room",   L"front_room_list", L"meeting",       L"meeting_connect", L"meeting_login", L"meeting_complete",
    L"media",        L"file_mgr",      L"whieteboard",     L"local_audio",     L"local_video"};
}  // namespace

const char* StageName(int stage) { return stage >= 0 && stage < kStageCount ? kNames[stage] : nullptr; }
const wchar_t* StageNameW(int stage) { return stage >= 0 && stage < kStageCount ? kWideNames[stage] : nullptr; }
}  // namespace joinstage

namespace {
JoinStageTime Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return JoinStageTime{static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
}
}  // namespace

void JoinStages::Begin(int stage) {
  if (!enabled_) return;
  JoinStageEntry& e = stages_[stage];
  e.start = Now();
  // A stage begun again reuses its record. Its end is cleared, while the result of the earlier run
  // stays until End replaces it.
  e.end = JoinStageTime{};
}

void JoinStages::End(int stage, int32_t result) {
  if (!enabled_) return;
  auto it = stages_.find(stage);
  // An end without a begin creates no record.
  if (it == stages_.end()) return;
  it->second.result = result;
  it->second.end = Now();
}

bool JoinStages::Find(int stage, JoinStageEntry* out) const {
  auto it = stages_.find(stage);
  if (it == stages_.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}
