#pragma once
// The kinds of block the data area shows, as the room's layout carries them
// in a block's dataType, and what its data id then names.
#include <cstdint>

namespace dataarea {

inline constexpr int32_t kBlockWhiteboard = 1;   // data id: the whiteboard id
inline constexpr int32_t kBlockScreenShare = 2;  // data id: the sharing user's id
inline constexpr int32_t kBlockMediaShare = 4;   // data id: the sharing user's id
inline constexpr int32_t kBlockVote = 5;         // data id: the vote id
inline constexpr int32_t kBlockLocalVideo = 6;   // not a data-area block

}  // namespace dataarea
