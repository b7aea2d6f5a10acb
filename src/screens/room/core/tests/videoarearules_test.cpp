// The video area's rules: tile counts and surplus placeholders, the
// strip's window (pausing on hide, the window after a close), the tiles'
// order against block lists, the local preview's place, the full-screen
// decisions and the book of shown videos and polling positions.
#include "screens/room/videoarearules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace videoarearules_test {

using bridge::DataBlockObj;
using room::AreaTile;

constexpr uint64_t kLocal = 500;

AreaTile Empty() { return {}; }
AreaTile User(uint64_t id, uint64_t media = 0) {
  AreaTile t;
  t.hasUser = true;
  t.userID = id;
  t.mediaID = media;
  return t;
}
AreaTile LocalPreview() {
  AreaTile t = User(kLocal);
  t.isLocalUser = true;
  t.isLocalPreview = true;
  t.carriesLocalView = true;
  return t;
}
AreaTile LocalOpen() {
  AreaTile t = User(kLocal);
  t.isLocalUser = true;
  t.carriesLocalView = true;
  return t;
}
DataBlockObj Block(uint64_t id, uint32_t data, uint8_t pos) {
  DataBlockObj b;
  b.dataID = id;
  b.userData = data;
  b.dataType = room::kVideoBlockType;
  b.pos = pos;
  return b;
}
// The tiles' user ids in the new order (0 for an empty tile).
std::vector<uint64_t> Ids(const std::vector<AreaTile>& tiles, const std::vector<size_t>& order) {
  std::vector<uint64_t> out;
  for (size_t i : order) out.push_back(tiles.at(i).userID);
  return out;
}

TEST(RoomVideoAreaRules, WantedAndInitialTileCounts) {
  struct Case {
    int64_t mode, small;
    size_t wanted, initial;
  } cases[] = {{0, 0, 4, 4}, {0, 1, 4, 4}, {1, 0, 3, 3}, {1, 1, 1, 3}, {1, 2, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.small));
    EXPECT_EQ(room::WantedTileCount(c.mode, c.small), c.wanted);
    EXPECT_EQ(room::InitialTileCount(c.mode), c.initial);
  }
}

TEST(RoomVideoAreaRules, SurplusPlaceholdersSkipTilesWithUsers) {
  // Five tiles in mode 1, the fourth with a user and the fifth empty: only
  // the fifth goes, four remain.
  std::vector<AreaTile> tiles{Empty(), Empty(), Empty(), User(7), Empty()};
  EXPECT_EQ(room::SurplusPlaceholders(tiles, 3), (std::vector<size_t>{4}));
  // Contracted to one: every empty tile beyond the first, last first.
  EXPECT_EQ(room::SurplusPlaceholders(tiles, 1), (std::vector<size_t>{4, 2, 1}));
  EXPECT_TRUE(room::SurplusPlaceholders(tiles, 5).empty());
  EXPECT_TRUE(room::SurplusPlaceholders(tiles, 9).empty());
}

TEST(RoomVideoAreaRules, StripWindowMembership) {
  EXPECT_EQ(room::StripIndexOf(0, 5, 0), std::nullopt);
  EXPECT_EQ(room::StripIndexOf(3, 5, 0), std::optional<size_t>(2));
  EXPECT_EQ(room::StripIndexOf(0, 5, 1), std::optional<size_t>(0));
  EXPECT_EQ(room::StripIndexOf(5, 5, 1), std::nullopt);
  struct Case {
    std::optional<size_t> k;
    int64_t index, count;
    bool in;
  } cases[] = {{std::nullopt, 0, 3, false}, {0, 0, 3, true}, {2, 0, 3, true}, {3, 0, 3, false},
               {0, 1, 3, false},            {3, 1, 3, true}, {1, 1, 1, true}, {2, 1, 1, false}};
  for (const auto& c : cases) EXPECT_EQ(room::InStripWindow(c.k, c.index, c.count), c.in);
}

TEST(RoomVideoAreaRules, HidingPausesTheRemoteTilesOfTheVisibleWindow) {
  // Mode 1, six remote tiles and an empty one, scrolled to the third tile:
  // the window is tiles 3..5, not the first three of the list.
  std::vector<AreaTile> tiles{User(1), User(2), User(3), User(4), User(5), Empty(), User(6)};
  EXPECT_EQ(room::TilesToPauseOnHide(tiles, 1, 3, 3), (std::vector<size_t>{3, 4}));
  EXPECT_EQ(room::TilesToPauseOnHide(tiles, 1, 0, 3), (std::vector<size_t>{0, 1, 2}));
  // Contracted: one tile.
  EXPECT_EQ(room::TilesToPauseOnHide(tiles, 1, 4, 1), (std::vector<size_t>{4}));
  // A window past the end is brought back to the last full page.
  EXPECT_EQ(room::TilesToPauseOnHide(tiles, 1, 9, 3), (std::vector<size_t>{4, 6}));
  // The local tile is never paused.
  std::vector<AreaTile> withLocal{LocalOpen(), User(2), User(3)};
  EXPECT_EQ(room::TilesToPauseOnHide(withLocal, 1, 0, 3), (std::vector<size_t>{1, 2}));
  // Videos only: the strip starts behind the large tile.
  EXPECT_EQ(room::TilesToPauseOnHide(tiles, 0, 1, 3), (std::vector<size_t>{2, 3, 4}));
  EXPECT_TRUE(room::TilesToPauseOnHide(tiles, 1, 0, 0).empty());
  EXPECT_TRUE(room::TilesToPauseOnHide({}, 1, 0, 3).empty());
}

TEST(RoomVideoAreaRules, ClosingATileMovesTheWindowBackWhenItWouldRunOut) {
  struct Case {
    size_t f, n;
    int64_t mode, s, w;
    bool back;
  } cases[] = {
      // Mode 0, five tiles, window from 1 with three visible: 5 - 2 = 3 < 4.
      {4, 5, 0, 1, 3, true},
      // Mode 0, eight tiles, window from 1: 6 < 4 is false, f 5 >= 1.
      {5, 8, 0, 1, 3, false},
      // Mode 1: a tile before the window's first (f < s + 1) moves it back.
      {0, 8, 1, 2, 3, true},
      {2, 8, 1, 2, 3, true},
      {3, 8, 1, 2, 3, false},
      // Contracted: 8 - 1 = 7 < 7 + 1.
      {7, 8, 1, 7, 1, true},
      // Window at 0: moves to -1, which the strip brings back to 0.
      {0, 3, 1, 0, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.f) + " of " + std::to_string(c.n));
    EXPECT_EQ(room::CloseMovesWindowBack(c.f, c.n, c.mode, c.s, c.w), c.back);
  }
}

TEST(RoomVideoAreaRules, BlocksOfTheTiles) {
  // [A, empty, B] publishing: A at 0 and B at 2.
  auto blocks = room::VideoListBlocks({User(1, 11), Empty(), User(2, 22)}, true);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].dataID, 1u);
  EXPECT_EQ(blocks[0].userData, 11u);
  EXPECT_EQ(blocks[0].pos, 0);
  EXPECT_EQ(blocks[0].dataType, 6);
  EXPECT_EQ(blocks[1].dataID, 2u);
  EXPECT_EQ(blocks[1].pos, 2);
  // [local preview, A] publishing: only A at 0.
  blocks = room::VideoListBlocks({LocalPreview(), User(1, 11)}, true);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].dataID, 1u);
  EXPECT_EQ(blocks[0].pos, 0);
  // Without publishing the preview's block carries channel 0 at 0, A at 1.
  AreaTile preview = LocalPreview();
  preview.mediaID = 3;
  blocks = room::VideoListBlocks({preview, User(1, 11)}, false);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].dataID, kLocal);
  EXPECT_EQ(blocks[0].userData, 0u);
  EXPECT_EQ(blocks[0].pos, 0);
  EXPECT_EQ(blocks[1].pos, 1);
}

TEST(RoomVideoAreaRules, OrderFollowsTheBlockList) {
  room::OrderContext ctx;
  ctx.localUserID = kLocal;
  struct Case {
    std::string what;
    std::vector<AreaTile> tiles;
    std::vector<DataBlockObj> blocks;
    bool displaying;
    std::vector<uint64_t> want;
  } cases[] = {
      {"swap two", {User(1), User(2), Empty(), Empty()}, {Block(2, 0, 0), Block(1, 0, 1)}, false, {2, 1, 0, 0}},
      // Only the named tiles count: B becomes the list's first.
      {"unknown user ignored", {User(1), User(2), Empty()}, {Block(9, 0, 0), Block(2, 0, 1)}, false, {2, 1, 0}},
      {"preview moves behind the named tile",
       {User(1), Empty(), LocalPreview(), Empty()},
       {Block(1, 0, 0)},
       true,
       {1, kLocal, 0, 0}},
      {"preview keeps its first place",
       {LocalPreview(), User(1), User(2)},
       {Block(1, 0, 0), Block(2, 0, 1)},
       true,
       {kLocal, 1, 2}},
      {"a block for the local user never moves the closed local tile",
       {User(1), LocalPreview(), User(2)},
       {Block(kLocal, 0, 0), Block(1, 0, 1), Block(2, 0, 2)},
       true,
       {1, kLocal, 2}},
      {"channels told apart", {User(1, 1), User(1, 2)}, {Block(1, 2, 0), Block(1, 1, 1)}, false, {1, 1}},
      {"empty list", {User(1), User(2)}, {}, false, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.displayingLocalVideo = c.displaying;
    const auto order = room::OrderAfterBlocks(c.tiles, c.blocks, ctx);
    EXPECT_EQ(Ids(c.tiles, order), c.want);
  }
  // Channels: the second channel's tile goes first.
  std::vector<AreaTile> two{User(1, 1), User(1, 2)};
  EXPECT_EQ(room::OrderAfterBlocks(two, {Block(1, 2, 0), Block(1, 1, 1)}, ctx), (std::vector<size_t>{1, 0}));
}

TEST(RoomVideoAreaRules, APresenterOpeningItsVideoGoesFirst) {
  room::OrderContext ctx;
  ctx.localUserID = kLocal;
  ctx.addLocal = true;
  ctx.localIsPresenter = true;
  ctx.localVideoOpen = true;
  std::vector<AreaTile> tiles{User(1), User(2), LocalOpen()};
  // The room's list has the local user third; its own list puts it first.
  const auto order =
      room::OrderAfterBlocks(tiles, {Block(1, 0, 0), Block(2, 0, 1), Block(kLocal, 0, 2)}, ctx);
  EXPECT_EQ(Ids(tiles, order).front(), kLocal);
  // Not presenter: the list's order holds.
  ctx.localIsPresenter = false;
  EXPECT_EQ(Ids(tiles, room::OrderAfterBlocks(tiles, {Block(1, 0, 0), Block(2, 0, 1), Block(kLocal, 0, 2)}, ctx)),
            (std::vector<uint64_t>{1, 2, kLocal}));
}

TEST(RoomVideoAreaRules, TheFactoryKeepsTheRoomsPositions) {
  room::OrderContext ctx;
  ctx.localUserID = kLocal;
  // The room's list has user 1 at 3: the factory gives that position, so
  // user 2 (at 1) goes ahead of it.
  ctx.factory = [](uint64_t id, uint64_t data, int32_t type, int64_t pos) {
    DataBlockObj b = Block(id, static_cast<uint32_t>(data), static_cast<uint8_t>(pos));
    b.dataType = type;
    if (id == 1) b.pos = 3;
    return b;
  };
  std::vector<AreaTile> tiles{User(1), User(2)};
  EXPECT_EQ(Ids(tiles, room::OrderAfterBlocks(tiles, {Block(1, 0, 0), Block(2, 0, 1)}, ctx)),
            (std::vector<uint64_t>{2, 1}));
}

// The area's tiles (user ids, 0 for a placeholder) after tiles open one by
// one with videos only, placed as the area places them: four places at
// first, the first of them the large view.
std::vector<uint64_t> AfterOpenings(const std::vector<uint64_t>& openings, uint64_t presenter) {
  std::vector<AreaTile> tiles(room::InitialTileCount(0));
  for (uint64_t id : openings) {
    const bool local = id == kLocal;
    const room::NewTilePlace place = local ? room::LocalTilePlace(tiles, presenter != 0, presenter == kLocal)
                                           : room::RemoteTilePlace(tiles);
    const AreaTile tile = local ? LocalOpen() : User(id, 1);
    if (place.front) {
      tiles.insert(tiles.begin(), tile);
      for (size_t i : room::SurplusPlaceholders(tiles, room::WantedTileCount(0, 0)))
        tiles.erase(tiles.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    tiles.push_back(tile);
    if (place.placeholder) {
      std::swap(tiles[*place.placeholder], tiles.back());
      tiles.pop_back();
    }
  }
  std::vector<uint64_t> ids;
  for (const AreaTile& t : tiles) ids.push_back(t.userID);
  return ids;
}

// Who the large view (the first tile) shows: with one other person and
// nobody presenting, the local camera, whichever opened first; the other
// takes the strip's first place and the strip's other places stay empty.
TEST(RoomVideoAreaRules, NewTilesTakeTheirPlaces) {
  constexpr uint64_t kBob = 9001;
  struct Case {
    const char* name;
    std::vector<uint64_t> openings;
    uint64_t presenter;
    std::vector<uint64_t> want;
  } cases[] = {
      {"alone", {kLocal}, 0, {kLocal, 0, 0, 0}},
      {"own camera, then Bob's", {kLocal, kBob}, 0, {kLocal, kBob, 0, 0}},
      {"Bob's camera, then the own", {kBob, kLocal}, 0, {kLocal, kBob, 0, 0}},
      {"Bob presents, his camera first", {kBob, kLocal}, kBob, {kBob, kLocal, 0, 0}},
      {"Bob presents, the own camera first (his tile then goes first)", {kLocal, kBob}, kBob, {kLocal, kBob, 0, 0}},
      {"the local user presents", {kBob, kLocal}, kLocal, {kLocal, kBob, 0, 0}},
      {"others only", {1, 2}, 0, {1, 2, 0, 0}},
      {"no place left for a remote tile", {1, 2, 3, 4, 5}, 0, {1, 2, 3, 4, 5}},
      {"no place left, the local tile first", {1, 2, 3, 4, kLocal}, 0, {kLocal, 1, 2, 3, 4}},
      {"no place left under a presenter", {1, 2, 3, 4, kLocal}, 1, {1, 2, 3, 4, kLocal}},
  };
  for (const Case& c : cases) EXPECT_EQ(AfterOpenings(c.openings, c.presenter), c.want) << c.name;
  // A tile of a user the users service does not know (id 0) counts as a
  // placeholder.
  EXPECT_EQ(room::RemoteTilePlace({User(1), Empty(), Empty()}).placeholder, std::optional<size_t>(1));
  EXPECT_EQ(room::RemoteTilePlace({User(1), User(0)}).placeholder, std::optional<size_t>(1));
  EXPECT_EQ(room::RemoteTilePlace({User(1), User(2)}), room::NewTilePlace{});
}

TEST(RoomVideoAreaRules, LocalPreviewStandsBehindTheLargeTile) {
  // [local preview, A] with a presenter other than the local user: moved to 1.
  EXPECT_EQ(room::LocalTileMoveToSecond({LocalPreview(), User(1)}, true, true, false, true),
            std::optional<size_t>(0));
  // Already at 1, alone, not displaying, no presenter, local presenter, or
  // no other video: it stays.
  EXPECT_EQ(room::LocalTileMoveToSecond({User(1), LocalPreview()}, true, true, false, true), std::nullopt);
  EXPECT_EQ(room::LocalTileMoveToSecond({LocalPreview()}, true, true, false, true), std::nullopt);
  EXPECT_EQ(room::LocalTileMoveToSecond({LocalPreview(), User(1)}, false, true, false, true), std::nullopt);
  EXPECT_EQ(room::LocalTileMoveToSecond({LocalPreview(), User(1)}, true, false, false, true), std::nullopt);
  EXPECT_EQ(room::LocalTileMoveToSecond({LocalPreview(), User(1)}, true, true, true, true), std::nullopt);
  EXPECT_EQ(room::LocalTileMoveToSecond({LocalPreview(), User(1)}, true, true, false, false), std::nullopt);
  EXPECT_EQ(room::LocalTileMoveToSecond({User(1), User(2)}, true, true, false, true), std::nullopt);
}

TEST(RoomVideoAreaRules, FullScreenBlockDecisions) {
  std::vector<AreaTile> tiles{User(1, 1), User(1, 2), LocalPreview(), User(3, 0)};
  using D = room::FullScreenDecision;
  struct Case {
    std::string what;
    std::optional<DataBlockObj> block;
    bool isFull;
    uint64_t fu, fm;
    bool displaying, fullLocal;
    D want;
  } cases[] = {
      {"no block", std::nullopt, false, 0, 0, false, false, D{true, std::nullopt}},
      {"empty block", Block(0, 0, 0), true, 1, 1, false, false, D{true, std::nullopt}},
      {"second channel only", Block(1, 2, 0), false, 0, 0, false, false, D{false, 1}},
      {"same tile again", Block(1, 2, 0), true, 1, 2, false, false, D{false, std::nullopt}},
      {"another tile", Block(3, 0, 0), true, 1, 2, false, false, D{true, 3}},
      {"unknown tile", Block(9, 0, 0), false, 0, 0, false, false, D{false, std::nullopt}},
      {"room's block for the local preview", Block(kLocal, 0, 0), false, 0, 0, true, false, D{false, std::nullopt}},
      {"local request for the preview", Block(kLocal, 0, 0), false, 0, 0, true, true, D{false, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(room::DecideFullScreenBlock(c.block, tiles, c.isFull, c.fu, c.fm, c.displaying, kLocal, c.fullLocal),
              c.want);
  }
}

TEST(RoomVideoAreaRules, ReceptionAroundFullScreen) {
  using room::Reception;
  EXPECT_EQ(room::FullScreenReception(true, true, false, false, false), Reception::kNone);
  EXPECT_EQ(room::FullScreenReception(false, false, false, false, false), Reception::kNone);
  EXPECT_EQ(room::FullScreenReception(false, true, false, true, false), Reception::kStart);
  EXPECT_EQ(room::FullScreenReception(false, true, true, false, false), Reception::kResume);
  EXPECT_EQ(room::FullScreenReception(false, true, true, true, false), Reception::kNone);
  EXPECT_EQ(room::FullScreenReception(false, true, true, true, true), Reception::kResume);
  // Ending full screen: only a remote tile out of the window and not large stops.
  EXPECT_TRUE(room::StopsOnFullScreenExit(false, false, false));
  EXPECT_FALSE(room::StopsOnFullScreenExit(false, true, false));
  EXPECT_FALSE(room::StopsOnFullScreenExit(false, false, true));
  EXPECT_FALSE(room::StopsOnFullScreenExit(true, false, false));
}

bridge::VideoPollingStateObj PollOf(uint64_t position, uint64_t user, uint64_t media, int64_t operate = 1) {
  bridge::VideoPollingStateObj p;
  p.position = position;
  p.current_user = user;
  p.mediaID = media;
  p.operate = operate;
  return p;
}

TEST(RoomVideoAreaRules, StateBookRecordsShownUsers) {
  room::VideoStateBook book;
  book.Record(1, 2);
  book.Record(2, 8);
  book.Record(3, 5);
  EXPECT_EQ(book.StateOf(1), std::optional<uint64_t>(2));
  EXPECT_EQ(book.StateOf(2), std::optional<uint64_t>(8));
  EXPECT_EQ(book.StateOf(3), std::nullopt);
  book.Record(1, 0);
  EXPECT_EQ(book.StateOf(1), std::nullopt);
}

TEST(RoomVideoAreaRules, PollingMovesAPositionFromUserToUser) {
  using Change = room::VideoStateChange;
  room::VideoStateBook book;
  // A comes in at position 1.
  auto out = book.Poll(PollOf(1, 10, 100));
  EXPECT_EQ(out, (std::vector<Change>{{10, 100, 8}}));
  for (auto& [u, c, t] : out) book.Record(u, t);
  // B replaces A: A closed, B shown.
  out = book.Poll(PollOf(1, 20, 200));
  EXPECT_EQ(out, (std::vector<Change>{{10, 100, 0}, {20, 200, 8}}));
  for (auto& [u, c, t] : out) book.Record(u, t);
  // C replaces B, but B is broadcast meanwhile: B keeps its tile.
  book.Record(20, 2);
  out = book.Poll(PollOf(1, 30, 300));
  EXPECT_EQ(out, (std::vector<Change>{{30, 300, 8}}));
  EXPECT_EQ(book.polls().at(1).current_user, 30u);
}

TEST(RoomVideoAreaRules, PollingToAShownUserRecordsNothing) {
  using Change = room::VideoStateChange;
  room::VideoStateBook book;
  book.Poll(PollOf(1, 10, 100));
  book.Record(10, 8);
  book.Record(20, 2);
  // Polling to B, already shown: nothing closed, the position keeps A.
  EXPECT_TRUE(book.Poll(PollOf(1, 20, 200)).empty());
  EXPECT_EQ(book.polls().at(1).current_user, 10u);
  // Once A is broadcast the position's record is dropped.
  book.Record(10, 2);
  EXPECT_TRUE(book.Poll(PollOf(1, 20, 200)).empty());
  EXPECT_EQ(book.polls().count(1), 0u);
  // An operate other than 1 closes the polled channel and records the poll.
  EXPECT_EQ(book.Poll(PollOf(2, 40, 400, 2)), (std::vector<Change>{{40, 400, 0}}));
  EXPECT_EQ(book.polls().at(2).current_user, 40u);
}

}  // namespace videoarearules_test
