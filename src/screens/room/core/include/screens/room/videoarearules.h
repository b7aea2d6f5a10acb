#pragma once
// The video area's rules as pure decisions over its tiles: how many tiles
// the area keeps, which placeholders go, which tiles stop or pause
// receiving, the order of the tiles against the room's video blocks, the
// strip's window after a tile closes, the full-screen decisions and the
// book of shown videos and polling positions. The area's widget applies
// what these answer. No Qt.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/mediaobjects.h"

namespace room {

// What the rules need to know of one tile of the area.
struct AreaTile {
  // A tile without a user record (an empty placeholder, or a user the users
  // service does not know) has no user and user id 0.
  bool hasUser = false;
  uint64_t userID = 0;
  uint64_t mediaID = 0;
  bool isLocalUser = false;
  // The local user's tile while its video is shown only on this device.
  bool isLocalPreview = false;
  // The tile holds the local camera view.
  bool carriesLocalView = false;
};

// A block of type 6 names a video tile.
inline constexpr int32_t kVideoBlockType = 6;

// Whether the tile is the one of that user and channel (the channel as an
// unsigned 32-bit number, as blocks carry it).
bool TileMatches(const AreaTile& tile, uint64_t userID, uint64_t mediaID);
// The first tile of that user and channel.
std::optional<size_t> FindTile(const std::vector<AreaTile>& tiles, uint64_t userID, uint64_t mediaID);

// ---- How many tiles ----

// The tiles the area wants: 4 with videos only, else 1 when the strip is
// contracted (smallVideoShow 1), else 3.
size_t WantedTileCount(int64_t mainViewLayout, int64_t smallVideoShow);
// The placeholders made when the area loads: 4 with videos only, else 3.
size_t InitialTileCount(int64_t mainViewLayout);
// The placeholders beyond the wanted count that go, last first: from the
// last index down to `wanted`, every tile without a user. Tiles with a
// user stay, so the list may stay longer.
std::vector<size_t> SurplusPlaceholders(const std::vector<AreaTile>& tiles, size_t wanted);

// ---- The strip's window ----

// The strip's list is the area's tiles without the large tile (the first,
// with videos only); the strip index of area tile i, none for the large
// tile or past the end.
std::optional<size_t> StripIndexOf(size_t areaIndex, size_t tileCount, int64_t mainViewLayout);
// Whether strip tile k lies in the window [scrollIndex, scrollIndex +
// scrollCount); none (not in the strip) never does.
bool InStripWindow(std::optional<size_t> stripIndex, int64_t scrollIndex, int64_t scrollCount);

// The tiles to pause when the user hides the video area: the remote tiles
// of the strip's visible window (the window brought inside the list as the
// strip does), as indices of the area's tiles. Placeholders and the local
// tile are passed over.
std::vector<size_t> TilesToPauseOnHide(const std::vector<AreaTile>& tiles, int64_t mainViewLayout,
                                       int64_t scrollIndex, int64_t scrollCount);

// A tile at area index f of tileCount tiles (itself included) closes:
// whether the strip's first tile in sight moves back by one so the window
// stays over tiles. w is the strip's page (1 contracted, else 3).
bool CloseMovesWindowBack(size_t f, size_t tileCount, int64_t mainViewLayout, int64_t scrollIndex, int64_t w);

// ---- Order against the room's video blocks ----

// A block for (dataID, userData, dataType, pos), keeping the position the
// room's list already gives that user and channel (AVViewModel's factory).
using BlockFactory = std::function<bridge::DataBlockObj(uint64_t, uint64_t, int32_t, int64_t)>;

// The blocks describing the tiles in order. Positions count the tiles'
// places, empty ones included; when publishing, the local preview tile
// gives up its place and adds no block. The preview's block carries
// channel 0.
std::vector<bridge::DataBlockObj> VideoListBlocks(const std::vector<AreaTile>& tiles, bool publishing);

struct OrderContext {
  uint64_t localUserID = 0;
  // The local user opens its video: a presenter's own block goes first.
  bool addLocal = false;
  bool localVideoOpen = false;
  bool localIsPresenter = false;
  bool displayingLocalVideo = false;
  BlockFactory factory;
};
// The tiles' new order after a block list: result[i] is the old index of
// the tile now at i. The tiles the list names take its order from index 0
// on (the local preview keeps its place); the others fill the rest in the
// order the exchanges leave them.
std::vector<size_t> OrderAfterBlocks(const std::vector<AreaTile>& tiles, const std::vector<bridge::DataBlockObj>& blocks,
                                     const OrderContext& ctx);

// ---- Where a new tile goes ----

// The place of a tile that opens, the other tiles keeping their order. With
// videos only the first tile is the large view.
struct NewTilePlace {
  // Inserted at index 0 (surplus placeholders then go).
  bool front = false;
  // Takes the index of this placeholder, which goes; with neither, the
  // tile is appended.
  std::optional<size_t> placeholder;
  bool operator==(const NewTilePlace&) const = default;
};
// The first tile without a user (user id 0).
std::optional<size_t> FirstPlaceholder(const std::vector<AreaTile>& tiles);
// The local tile goes first when nobody presents or the local user does;
// under another presenter it takes the first placeholder's place.
NewTilePlace LocalTilePlace(const std::vector<AreaTile>& tiles, bool hasMainSpeaker, bool localIsPresenter);
// A remote tile takes the first placeholder's place.
NewTilePlace RemoteTilePlace(const std::vector<AreaTile>& tiles);

// The local preview tile is moved right behind the large tile (index 1)
// when the local preview is displayed, someone other than the local user
// presents and another user has video open; answers the index it moves
// from, none when it stays.
std::optional<size_t> LocalTileMoveToSecond(const std::vector<AreaTile>& tiles, bool displayingLocalVideo,
                                            bool hasMainSpeaker, bool localIsPresenter, bool otherVideoOpen);

// ---- Full screen ----

struct FullScreenDecision {
  // End the current full screen first.
  bool exitFirst = false;
  // Then put this tile full screen.
  std::optional<size_t> enter;
  bool operator==(const FullScreenDecision&) const = default;
};
// A new full-screen block (none or user id 0: no full screen). The
// current full-screen tile is named by full (when isFull).
FullScreenDecision DecideFullScreenBlock(const std::optional<bridge::DataBlockObj>& block,
                                         const std::vector<AreaTile>& tiles, bool isFull, uint64_t fullUserID,
                                         uint64_t fullMediaID, bool displayingLocalVideo, uint64_t localUserID,
                                         bool isFullLocalVideo);

enum class Reception { kNone, kResume, kStart };
// A remote tile going full screen while the application is active: one
// that has received resumes unless it sits in the strip's window (there it
// resumes only while the area is collapsed beside the data area); one that
// has not starts.
Reception FullScreenReception(bool isLocalUser, bool appActive, bool videoDidReceive, bool inStripWindow,
                              bool collapsedBesideData);
// Leaving full screen, a remote tile that is neither the large tile nor in
// the strip's window stops receiving.
bool StopsOnFullScreenExit(bool isLocalUser, bool isLargeView, bool inStripWindow);

// ---- Shown videos and polling positions ----

// Video states: 2 broadcast, 8 shown by polling, others closed.
inline constexpr uint64_t kVideoStateBroadcast = 2;
inline constexpr uint64_t kVideoStatePolled = 8;
bool IsShownVideoState(uint64_t state);

// (user id, channel, state) as the audio-video service sends it.
using VideoStateChange = std::tuple<uint64_t, uint64_t, uint64_t>;

class VideoStateBook {
 public:
  // A state change: the user's entry is written (2 or 8) or removed.
  void Record(uint64_t userID, uint64_t state);
  std::optional<uint64_t> StateOf(uint64_t userID) const;
  // A polling state: the state changes to send, in order (the previous
  // user of the position closed, the polled user shown or closed). The
  // position's record is dropped when its user is broadcast anyway; it is
  // replaced when the polled user was not shown.
  std::vector<VideoStateChange> Poll(const bridge::VideoPollingStateObj& poll);
  const std::map<uint64_t, uint64_t>& states() const { return states_; }
  const std::map<uint64_t, bridge::VideoPollingStateObj>& polls() const { return polls_; }

 private:
  std::map<uint64_t, uint64_t> states_;
  std::map<uint64_t, bridge::VideoPollingStateObj> polls_;
};

}  // namespace room
