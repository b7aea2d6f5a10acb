#pragma once
// The few media processor and audio device calls the share adaptors make,
// each asking the conference data container for the component at the
// moment of the call. Without the component nothing is called: a play
// source id is then 0 and a receiver call answers 0. Main thread only.
#include <cstdint>

namespace bridge::mediaengine {

// Media types of the media processor.
inline constexpr uint8_t kScreenData = 0;
inline constexpr uint8_t kAudio = 1;
inline constexpr uint8_t kVideo = 2;

// A new playback source of the audio device; 0 when none was made.
uint32_t AddPlaySource();
void RemovePlaySource(uint32_t sourceId);
// The user's stream of that type and media id into a render or playback
// source; the ids travel as decimal text. The engine's result, widened.
int64_t StartRecvMedia(uint32_t userId, uint8_t type, uint64_t mediaId, uint32_t renderId);
int64_t StopRecvMedia(uint32_t userId, uint8_t type, uint64_t mediaId);

}  // namespace bridge::mediaengine
