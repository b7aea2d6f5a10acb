/*
 * Decides, without touching widgets, how a room's video tiles are counted, ordered, paused, closed
 * and shown full screen. Most functions take a snapshot of the tiles, a vector of AreaTile in area
 * order, and answer with indices into it, so an answer holds only until the caller changes its
 * list. In the video-only layout tile 0 is the large view and the strip begins at tile 1; in the
 * other layouts the strip begins at tile 0. VideoStateBook is the one part with state: it
 * remembers which users are shown and which poll holds each position, and its Poll relies on
 * states having been passed to Record first.
 */
#include "screens/room/videoarearules.h"

#include <algorithm>
#include <limits>

#include "screens/room/stripgeometry.h"
#include "screens/room/videoareageometry.h"

namespace room {

// Only the low 32 bits of the media ID count, because a block carries it in the 32-bit userData. A
// tile with media 0x100000005 therefore matches a block with userData 5.
bool TileMatches(const AreaTile& tile, uint64_t userID, uint64_t mediaID) {
  return tile.userID == userID && static_cast<uint32_t>(tile.mediaID) == static_cast<uint32_t>(mediaID);
}

// Gives the first match in area order, or nullopt when no tile carries the pair.
std::optional<size_t> FindTile(const std::vector<AreaTile>& tiles, uint64_t userID, uint64_t mediaID) {
  for (size_t i = 0; i < tiles.size(); ++i)
    if (TileMatches(tiles[i], userID, mediaID)) return i;
  return std::nullopt;
}

// The video-only layout needs one large tile and three strip tiles. Elsewhere there is only the
// strip, with one tile when contracted (smallVideoShow of 1) and three otherwise.
size_t WantedTileCount(int64_t mainViewLayout, int64_t smallVideoShow) {
  if (mainViewLayout == kVideoOnlyLayout) return 4;
  return smallVideoShow == 1 ? 1 : 3;
}

// Unlike WantedTileCount this ignores the contracted state, so the first fill outside the
// video-only layout is three tiles.
size_t InitialTileCount(int64_t mainViewLayout) { return mainViewLayout == kVideoOnlyLayout ? 4 : 3; }

// Indices come out in descending order, so a caller can erase them one after another without
// shifting those still to come. With 5 tiles and 3 wanted, indices 4 and 3 are looked at; a tile
// with a user stays even beyond the wanted count.
std::vector<size_t> SurplusPlaceholders(const std::vector<AreaTile>& tiles, size_t wanted) {
  std::vector<size_t> out;
  for (size_t i = tiles.size(); i > wanted; --i)
    if (!tiles[i - 1].hasUser) out.push_back(i - 1);
  return out;
}

// Translates an area index into a strip index. In the video-only layout area index 2 becomes strip
// index 1, and the large tile at 0 has no strip index.
std::optional<size_t> StripIndexOf(size_t areaIndex, size_t tileCount, int64_t mainViewLayout) {
  if (areaIndex >= tileCount) return std::nullopt;
  if (mainViewLayout == kVideoOnlyLayout) {
    if (areaIndex == 0) return std::nullopt;
    return areaIndex - 1;
  }
  return areaIndex;
}

// The window is half open: with scrollIndex 1 and scrollCount 3 the strip indices 1, 2 and 3 are
// inside and 4 is not. A tile outside the strip is never inside the window.
bool InStripWindow(std::optional<size_t> stripIndex, int64_t scrollIndex, int64_t scrollCount) {
  if (!stripIndex) return false;
  // Clamped before the cast, so a huge index cannot turn negative and slip in below the window's
  // end.
  const auto k = static_cast<int64_t>(std::min<size_t>(*stripIndex, std::numeric_limits<int64_t>::max()));
  return k >= scrollIndex && k < scrollIndex + scrollCount;
}

// Lists the remote tiles on the visible strip page, as area indices. Placeholders and the local
// user's tile are left out, since neither receives anything.
std::vector<size_t> TilesToPauseOnHide(const std::vector<AreaTile>& tiles, int64_t mainViewLayout,
                                       int64_t scrollIndex, int64_t scrollCount) {
  std::vector<size_t> out;
  if (scrollCount <= 0) return out;
  const size_t first = mainViewLayout == kVideoOnlyLayout ? 1 : 0;
  if (tiles.size() <= first) return out;
  const auto stripCount = static_cast<int64_t>(tiles.size() - first);
  const int64_t start = ScrollTotalIndex(stripCount, scrollIndex, scrollCount);
  // The loop counts strip positions and adds first to get back to area indices. In the video-only
  // layout with 6 tiles the strip holds 5; from start 2 with a page of 3 it visits strip positions
  // 2 to 4, which are tiles 3 to 5.
  for (int64_t k = start; k < start + scrollCount && k < stripCount; ++k) {
    const size_t i = first + static_cast<size_t>(k);
    if (tiles[i].hasUser && !tiles[i].isLocalUser) out.push_back(i);
  }
  return out;
}

// Asks whether the strip should scroll back one step when tile f closes. It must be asked while
// tileCount still includes the closing tile.
bool CloseMovesWindowBack(size_t f, size_t tileCount, int64_t mainViewLayout, int64_t scrollIndex, int64_t w) {
  const int64_t n = static_cast<int64_t>(tileCount);
  // The strip tiles that remain after the close: the closing tile is taken off, and in the
  // video-only layout the large one too. With 5 tiles in another layout, 4 remain; at scrollIndex
  // 2 with w 3 the window would end at 5, so it moves back.
  const int64_t left = n - (mainViewLayout == kVideoOnlyLayout ? 2 : 1);
  const int64_t shift = mainViewLayout != kVideoOnlyLayout ? 1 : 0;
  return left < scrollIndex + w || static_cast<int64_t>(f) < scrollIndex + shift;
}

// A placeholder yields no block but still uses up a position, so a user, a placeholder and a user
// give blocks at positions 0 and 2.
std::vector<bridge::DataBlockObj> VideoListBlocks(const std::vector<AreaTile>& tiles, bool publishing) {
  std::vector<bridge::DataBlockObj> out;
  uint64_t k = 0;
  for (const AreaTile& t : tiles) {
    if (!t.hasUser) {
      ++k;
      continue;
    }
    // A preview the room does not know of yet is not published, and it takes no position either:
    // the tiles after it move up by one.
    if (t.isLocalPreview && publishing) continue;
    bridge::DataBlockObj b;
    b.dataID = t.userID;
    b.dataType = kVideoBlockType;
    b.userData = t.isLocalPreview ? 0 : static_cast<uint32_t>(t.mediaID);
    b.pos = static_cast<uint8_t>(k);
    out.push_back(b);
    ++k;
  }
  return out;
}

// Returns a permutation of the tile indices: entry i names the old index of the tile that belongs
// at place i. Tiles without a block also stay in the result, moved only when a swap displaces
// them.
std::vector<size_t> OrderAfterBlocks(const std::vector<AreaTile>& tiles, const std::vector<bridge::DataBlockObj>& blocks,
                                     const OrderContext& ctx) {
  auto make = [&ctx](uint64_t id, uint64_t data, int32_t type, int64_t pos) {
    if (ctx.factory) return ctx.factory(id, data, type, pos);
    bridge::DataBlockObj b;
    b.dataID = id;
    b.userData = static_cast<uint32_t>(data);
    b.dataType = type;
    b.pos = static_cast<uint8_t>(pos);
    return b;
  };
  std::vector<bridge::DataBlockObj> r;
  for (const AreaTile& t : tiles) {
    const auto b = std::find_if(blocks.begin(), blocks.end(),
                                [&t](const bridge::DataBlockObj& x) { return TileMatches(t, x.dataID, x.userData); });
    if (b == blocks.end()) continue;
    // Without addLocal, a block of the local user counts only while that user's video is open.
    if (b->dataID == ctx.localUserID && !ctx.addLocal && !ctx.localVideoOpen) continue;
    bridge::DataBlockObj n = make(b->dataID, b->userData, b->dataType, b->pos);
    // A presenting local user goes to the front at position 0. The stable sort below then keeps
    // this block ahead of another one that also has position 0.
    if (ctx.addLocal && n.dataID == ctx.localUserID && ctx.localIsPresenter) {
      n.pos = 0;
      r.insert(r.begin(), n);
    } else {
      r.push_back(n);
    }
  }
  std::stable_sort(r.begin(), r.end(),
                   [](const bridge::DataBlockObj& a, const bridge::DataBlockObj& b) { return a.pos < b.pos; });
  if (ctx.displayingLocalVideo) {
    // The local tile is put back at the place it holds now, so a block list that does not know it
    // cannot push it away.
    for (size_t i = 0; i < tiles.size(); ++i) {
      if (!tiles[i].isLocalUser) continue;
      const bridge::DataBlockObj local =
          make(ctx.localUserID, tiles[i].mediaID, kVideoBlockType, static_cast<int64_t>(i));
      if (i < r.size())
        r.insert(r.begin() + static_cast<std::ptrdiff_t>(i), local);
      else
        r.push_back(local);
      break;
    }
  }
  // Positions are made dense again after the sort and the insertion, because the swaps below use
  // them as target slots.
  for (size_t i = 0; i < r.size(); ++i) r[i].pos = static_cast<uint8_t>(i);

  std::vector<size_t> order(tiles.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The search goes through order and not tiles, since earlier swaps have already moved entries.
  // For tiles A, B, C and blocks in the order C, A, B, the order runs from 0 1 2 to 2 1 0 and then
  // to 2 0 1.
  for (const bridge::DataBlockObj& b : r) {
    std::optional<size_t> j;
    for (size_t i = 0; i < order.size(); ++i) {
      if (TileMatches(tiles[order[i]], b.dataID, b.userData)) {
        j = i;
        break;
      }
    }
    if (j && *j != b.pos && b.pos < order.size()) std::swap(order[*j], order[b.pos]);
  }
  return order;
}

// Goes by a user ID of 0 and not by hasUser. An area full of users gives nullopt, and the new tile
// is then appended.
std::optional<size_t> FirstPlaceholder(const std::vector<AreaTile>& tiles) {
  for (size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i].userID == 0) return i;
  return std::nullopt;
}

// The local tile goes in front when nobody presents or the local user does. Otherwise the front
// belongs to the presenter, and the tile takes the first placeholder's place or the end of the
// list.
NewTilePlace LocalTilePlace(const std::vector<AreaTile>& tiles, bool hasMainSpeaker, bool localIsPresenter) {
  NewTilePlace place;
  if (!hasMainSpeaker || localIsPresenter)
    place.front = true;
  else
    place.placeholder = FirstPlaceholder(tiles);
  return place;
}

NewTilePlace RemoteTilePlace(const std::vector<AreaTile>& tiles) {
  NewTilePlace place;
  place.placeholder = FirstPlaceholder(tiles);
  return place;
}

// Gives the index of the local tile when it has to move to place 1, directly behind the presenter.
// Nothing moves when it is there already, when no other video is open or when there are fewer than
// two tiles.
std::optional<size_t> LocalTileMoveToSecond(const std::vector<AreaTile>& tiles, bool displayingLocalVideo,
                                            bool hasMainSpeaker, bool localIsPresenter, bool otherVideoOpen) {
  if (!displayingLocalVideo || !hasMainSpeaker || localIsPresenter) return std::nullopt;
  const auto b = std::find_if(tiles.begin(), tiles.end(), [](const AreaTile& t) { return t.carriesLocalView; });
  if (b == tiles.end()) return std::nullopt;
  const auto index = static_cast<size_t>(b - tiles.begin());
  if (otherVideoOpen && index != 1 && tiles.size() >= 2) return index;
  return std::nullopt;
}

// The result can ask for an exit, an entry, both in that order, or nothing. A missing block or a
// user ID of 0 means exit; the tile that is full already means nothing; a different block means
// exit first and then enter if its tile exists.
FullScreenDecision DecideFullScreenBlock(const std::optional<bridge::DataBlockObj>& block,
                                         const std::vector<AreaTile>& tiles, bool isFull, uint64_t fullUserID,
                                         uint64_t fullMediaID, bool displayingLocalVideo, uint64_t localUserID,
                                         bool isFullLocalVideo) {
  FullScreenDecision d;
  if (!block || block->dataID == 0) {
    d.exitFirst = true;
    return d;
  }
  if (isFull) {
    if (fullUserID == block->dataID && static_cast<uint32_t>(fullMediaID) == block->userData) return d;
    d.exitFirst = true;
  }
  const auto i = FindTile(tiles, block->dataID, block->userData);
  if (!i) return d;
  // A previewed local tile goes full screen only when isFullLocalVideo says that this user asked
  // for it.
  if (displayingLocalVideo && block->dataID == localUserID && !isFullLocalVideo) return d;
  d.enter = i;
  return d;
}

// A tile on the visible strip page is receiving already and needs nothing, unless the strip was
// collapsed beside the data area, which paused it. Off the page a stream that was started once
// only needs resuming.
Reception FullScreenReception(bool isLocalUser, bool appActive, bool videoDidReceive, bool inStripWindow,
                              bool collapsedBesideData) {
  if (isLocalUser || !appActive) return Reception::kNone;
  if (!videoDidReceive) return Reception::kStart;
  if (inStripWindow) return collapsedBesideData ? Reception::kResume : Reception::kNone;
  return Reception::kResume;
}

// A remote tile keeps receiving after full screen only where it can still be seen: in the large
// view or on the visible strip page.
bool StopsOnFullScreenExit(bool isLocalUser, bool isLargeView, bool inStripWindow) {
  return !isLocalUser && !isLargeView && !inStripWindow;
}

bool IsShownVideoState(uint64_t state) { return state == kVideoStateBroadcast || state == kVideoStatePolled; }

// Only shown states are kept, so having an entry at all means that the user's video is shown.
void VideoStateBook::Record(uint64_t userID, uint64_t state) {
  if (IsShownVideoState(state))
    states_[userID] = state;
  else
    states_.erase(userID);
}

std::optional<uint64_t> VideoStateBook::StateOf(uint64_t userID) const {
  const auto it = states_.find(userID);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// Turns one poll into state changes and leaves recording them to the caller. When position 2 held
// A and now names B with operate 1, the result closes A with state 0 and then opens B as polled.
std::vector<VideoStateChange> VideoStateBook::Poll(const bridge::VideoPollingStateObj& poll) {
  std::vector<VideoStateChange> out;
  std::optional<bridge::VideoPollingStateObj> prev;
  if (const auto it = polls_.find(poll.position); it != polls_.end()) prev = it->second;
  // A previous user who broadcasts by now is no longer the poll's to close, so the position
  // forgets that user.
  if (prev && StateOf(prev->current_user) == kVideoStateBroadcast) {
    polls_.erase(poll.position);
    prev.reset();
  }
  // A user who is shown already, broadcast or polled, yields no change, and the position keeps
  // what it held.
  if (StateOf(poll.current_user)) return out;
  if (prev) out.emplace_back(prev->current_user, prev->mediaID, 0);
  polls_[poll.position] = poll;
  out.emplace_back(poll.current_user, poll.mediaID, poll.operate == 1 ? kVideoStatePolled : 0);
  return out;
}

}  // namespace room
