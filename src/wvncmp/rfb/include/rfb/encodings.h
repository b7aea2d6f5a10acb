#pragma once
// RFB encoding numbers the viewer knows, and their names for log lines.
namespace rfb {

inline constexpr int encodingRaw = 0;
inline constexpr int encodingCopyRect = 1;
inline constexpr int encodingRRE = 2;
inline constexpr int encodingCoRRE = 4;
inline constexpr int encodingHextile = 5;
inline constexpr int encodingTight = 7;
inline constexpr int encodingVideo = 8;
inline constexpr int encodingZRLE = 16;
inline constexpr int encodingMax = 255;

inline constexpr int pseudoEncodingCursor = -239;
inline constexpr int pseudoEncodingDesktopSize = -223;
inline constexpr int pseudoEncodingLastRect = -224;

// "raw", "copyRect", "RRE", "CoRRE", "hextile", "Tight", "Video", "ZRLE";
// "[unknown encoding]" for every other number.
const char* encodingName(int num);

}  // namespace rfb
