#pragma once
// The step codes that the states post to themselves (message 1125, code in
// the type field). One table for the login and the room phases: a code is
// read only by the state current when it arrives, so the same number may
// serve two phases (6 cancels both the room selection and the start-up).
#include <cstdint>

namespace confstep {
// Login phase.
inline constexpr uint64_t kStepNoneStart = 0;
inline constexpr uint64_t kStepNoneSecond = 1;
inline constexpr uint64_t kStepLogin = 2;
inline constexpr uint64_t kStepRoomList = 3;
inline constexpr uint64_t kStepLoginSecond = 4;
inline constexpr uint64_t kStepSelectStart = 5;
inline constexpr uint64_t kStepSelectCancel = 6;
inline constexpr uint64_t kStepSelected = 8;
// Room phases.
inline constexpr uint64_t kStepStartupCancel = 6;
inline constexpr uint64_t kStepStartup = 9;
inline constexpr uint64_t kStepStartupPassword = 10;
inline constexpr uint64_t kStepStartupUpdateLater = 11;
inline constexpr uint64_t kStepStartupDone = 12;  // also: group switch cancelled
inline constexpr uint64_t kStepRoomStarted = 13;
inline constexpr uint64_t kStepRoom2 = 14;
inline constexpr uint64_t kStepRoom3 = 15;
inline constexpr uint64_t kStepGroupSwitch = 16;
inline constexpr uint64_t kStepGroupSwitchDone = 17;  // also: main switch cancelled
inline constexpr uint64_t kStepGroup1 = 18;
inline constexpr uint64_t kStepGroup2 = 19;
inline constexpr uint64_t kStepMainSwitch = 20;
// Both phases.
inline constexpr uint64_t kStepCancel = 22;
}  // namespace confstep
