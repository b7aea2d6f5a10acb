#pragma once
// The block switcher's rules: a full-screen grid of the room's data blocks
// (whiteboards, shared screens, media shares, votes) from which the user
// picks the block the data area shows, the presenter also closing blocks.
// The grid's geometry, the tile crop, which tile carries the active border,
// what a choice does to the room layout and to the whiteboard engine, and
// the triggers that close the switcher live here; the widgets only place
// and paint what this answers. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/eventobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"

namespace services {
class LocalLayoutModel;
class DataAreaService;
}  // namespace services

namespace dataarea {

// ---- layout numbers (logical pixels)
inline constexpr double kThumbTitleFontSize = 17;   // bold
inline constexpr uint32_t kThumbTitleColor = 0x28282d;
inline constexpr double kThumbDoneFontSize = 16;
inline constexpr uint32_t kThumbDoneColor = 0x3290f6;
inline constexpr double kThumbNameBarHeight = 24;
inline constexpr double kThumbCornerRadius = 8;
inline constexpr double kThumbBorderWidth = 2;
inline constexpr uint32_t kThumbActiveBorderColor = 0x2c82e2;  // RGB (44, 130, 226)
inline constexpr double kThumbShadowRadius = 8;
inline constexpr double kThumbShadowOffsetY = 7;
inline constexpr double kThumbShadowOpacity = 0.15;
// The names the switcher posts on the default notification centre.
inline constexpr const char* kDataBlockNeedHideTitle = "dataBlockNeedHideTitle";
inline constexpr const char* kDataBlockNeedShowTitle = "dataBlockNeedShowTitle";

// The title bar: 42 in landscape, else 88 with a notch and 64 without.
double ThumbTitleBarHeight(bool landscape, bool notch);

// The two-column grid for a grid of that width.
struct ThumbGridGeometry {
  double sideInset = 0;   // left and right section insets
  double columnGap = 0;   // between the two columns
  double tileWidth = 0;
  double tileHeight = 0;  // 1.1 x the width
  double topInset = 15;
  double bottomInset = 20;
  double lineSpacing = 20;
  // Where tile i's top-left corner sits in the grid's content, and the
  // content's height for n tiles.
  double tileX(size_t i) const;
  double tileY(size_t i) const;
  double contentHeight(size_t n) const;
  // The tile under a point of the content, if any.
  std::optional<size_t> tileAt(double x, double y, size_t n) const;
};
ThumbGridGeometry ThumbGrid(double gridWidth, bool landscape);

// The part of a thumbnail picture (PW x PH pixels) a tile of TW x TH
// shows: the picture's full width from its top, as high as the tile's
// aspect asks, clipped to the picture. Nothing for empty or unusable sizes
// (the tile then shows the whole picture).
struct ThumbCrop {
  double x = 0, y = 0, width = 0, height = 0;
};
std::optional<ThumbCrop> ThumbCropRect(double PW, double PH, double TW, double TH);

// What the switcher knows of one data block view.
struct ThumbBlock {
  uint64_t dataID = 0;
  int32_t dataType = 0;
  uint64_t dwUserID = 0;  // the sharing user for screen and media shares
  std::string name;
  bool hasThumbnail = false;
};

// The tile of a block carries the blue border exactly when the block is
// the one the data area shows.
bool IsActiveThumb(const ThumbBlock& block, const std::optional<bridge::DataBlockObj>& active);

// What choosing a block does: the layout blocks that become active, in
// list order (the last one stays), and the whiteboards the engine is asked
// to activate (only a presenter's choice of a whiteboard asks).
struct ThumbChoice {
  std::vector<bridge::DataBlockObj> activated;
  std::vector<uint64_t> activateWhiteboards;
};
ThumbChoice ChooseThumb(const ThumbBlock& block, const std::vector<bridge::DataBlockObj>& dataBlockList,
                        bool presenter);

// What the switcher reaches beyond itself; unset ones have defaults.
struct WBThumbLinks {
  // The room's local layout; the room service's by default.
  services::LocalLayoutModel* layout = nullptr;
  // The data-area service (isThumbing, signalUpdateThumbView); the
  // current one by default.
  services::DataAreaService* service = nullptr;
  // The local user presents; the users service's local user by default.
  std::function<bool()> isPresenter;
  // The local user's id; the users service's by default.
  std::function<std::optional<uint64_t>()> localUserID;
  // The room hub's data-state events; the room hub's by default.
  platform::reactive::Subject<bridge::insideOnUserDataState>* userDataState = nullptr;
  // Asks the engine to make a whiteboard the active one; the service's
  // whiteboard adaptor by default.
  std::function<void(uint64_t wbId)> activateWhiteboard;
  // Posts a notification by name; the default centre by default.
  std::function<void(const std::string&)> post;
};

// The switcher's state while it is open: the blocks come from the data
// area screen's list through `blocks`, read on every question since that
// list may change under the open grid.
class WBThumbViewModel {
 public:
  explicit WBThumbViewModel(WBThumbLinks links = {});
  // Ends the subscriptions (the switcher released).
  ~WBThumbViewModel();
  WBThumbViewModel(const WBThumbViewModel&) = delete;
  WBThumbViewModel& operator=(const WBThumbViewModel&) = delete;

  // The blocks as the data area screen holds them now.
  std::function<std::vector<ThumbBlock>()> blocks;
  // Told to the screen: reload the grid; show or hide the empty tip (true:
  // hidden); close (dismiss with animation, then call dismissed()).
  std::function<void()> onReload;
  std::function<void(bool hidden)> onEmptyTip;
  std::function<void()> onExit;

  // The screen has loaded: subscribes to the close triggers, the refresh
  // and the empty tip, posts "dataBlockNeedHideTitle", then marks the
  // service as thumbing.
  void open();
  // Closes once: isThumbing false, the subscriptions end, onExit.
  void exitWBThumbView();
  // The dismissal finished: posts "dataBlockNeedShowTitle".
  void dismissed();
  bool isOpen() const { return open_ && !exited_; }

  size_t numberOfItems() const;
  // The block of item i; nothing at or beyond the end of the list, which
  // also asks for a reload (the list changed under the grid).
  std::optional<ThumbBlock> itemAt(size_t i);
  bool isActive(const ThumbBlock& block) const;
  bool showsDeleteButton() const;
  bool emptyTipHidden() const { return numberOfItems() > 0; }
  // The user chose item i: the layout's active block, the engine's active
  // whiteboard, a reload, and the switcher closes. An item beyond the list
  // only reloads.
  void select(size_t i);

 private:
  services::LocalLayoutModel* layout() const;
  services::DataAreaService* service() const;
  bool presenter() const;
  void reload();
  void updateEmptyTip();

  WBThumbLinks links_;
  bool open_ = false;
  bool exited_ = false;
  platform::reactive::CompositeDisposable subscriptions_;
};

}  // namespace dataarea
