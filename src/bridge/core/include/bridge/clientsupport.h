#pragma once
// What a client without the app's platform, device and settings screens
// does beyond the adaptors: the room start-up's stand-ins and the feature
// switches given on its command line. Main thread only, with the
// conference data container started.
#include <cstdint>
#include <string>

namespace bridge {

// Reads the audio device lists into the engine, as a device screen does
// before the room picks its microphone and speaker by their saved names.
void LoadAudioDeviceLists();

// Without a meeting platform (online status mode 0) nobody reports the
// meeting join that the start-up waits for once its room is set up; this
// reports it (result 0) in the platform's stead. True when reported, false
// (nothing done) when a meeting platform is in use.
bool ReportMeetingJoinWithoutPlatform();

// Stores a feature switch's text as it is as the configuration service's
// value (the configuration channel's adapter stores service values only as
// "True" or "False"). False when the store failed or there is no
// configuration channel.
bool SetServiceFeatureText(const std::string& key, const std::string& value);

// The start-up stages a client acts on (as the start-up reports them to its
// receiver's OnState).
inline constexpr int32_t kStartupStageAudioInit = 6;
inline constexpr int32_t kStartupStageRoomSetUp = 8;

// The start-up results a client tells apart (OnActionResult; any other is
// the server's refusal).
inline constexpr int32_t kStartupResultOk = 0;
inline constexpr int32_t kStartupResultModuleFailed = 4098;
inline constexpr int32_t kStartupResultNeedRoomPassword = 8457;
inline constexpr int32_t kStartupResultTimeout = 8600;

// The room modules of StartupModuleReceiver::OnModuleLoginResult.
inline constexpr int32_t kStartupModuleMeetingJoin = 0;
inline constexpr int32_t kStartupModuleMediaProcessor = 1;
inline constexpr int32_t kStartupModuleFileServer = 2;

}  // namespace bridge
