/*
 * Works out the two-column grid of the data block switcher and runs the model behind it. The free
 * functions do the arithmetic and the matching: where tiles lie, which part of a picture a tile
 * shows, and which listed blocks a chosen tile activates. The view model serves one opening:
 * open() subscribes to layout, user and refresh signals and sets the service's isThumbing flag; a
 * choice or one of those signals leads to exitWBThumbView(), which clears the flag, drops the
 * subscriptions and calls onExit. Layout, service and presenter come from the links when given,
 * otherwise from the running room.
 */
#include "screens/data/wbthumb.h"

#include <algorithm>
#include <cmath>

#include "bridge/meetinginsidemanager.h"
#include "bridge/multiwboperateadaptor.h"
#include "platform/notificationcenter.h"
#include "screens/data/datablocktypes.h"
#include "services/dataareaservice.h"
#include "services/layoutmodel.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"

namespace dataarea {

double ThumbTitleBarHeight(bool landscape, bool notch) {
  if (landscape) return 42;
  return notch ? 88 : 64;
}

ThumbGridGeometry ThumbGrid(double gridWidth, bool landscape) {
  ThumbGridGeometry g;
  g.sideInset = landscape ? 68 : 15;
  g.columnGap = landscape ? 66 : 25;
  // What the insets and the gap leave is split between two columns: a portrait grid 375 wide gives
  // (375 - 30 - 25) * 0.5 = 160, and so a height of 176. A grid narrower than its margins gets
  // width 0, not a negative one.
  g.tileWidth = std::max(0.0, (gridWidth - 2 * g.sideInset - g.columnGap) * 0.5);
  g.tileHeight = 1.1 * g.tileWidth;
  return g;
}

// Even indexes fall in the left column and odd ones in the right; together with tileY(), tile 3
// lands in the second column of the second row.
double ThumbGridGeometry::tileX(size_t i) const {
  return sideInset + static_cast<double>(i % 2) * (tileWidth + columnGap);
}

double ThumbGridGeometry::tileY(size_t i) const {
  return topInset + static_cast<double>(i / 2) * (tileHeight + lineSpacing);
}

double ThumbGridGeometry::contentHeight(size_t n) const {
  // Handled apart because rows - 1 is unsigned and would wrap round at zero rows. Otherwise an odd
  // count rounds up: 3 tiles take 2 rows with one line spacing between them.
  if (n == 0) return topInset + bottomInset;
  const size_t rows = (n + 1) / 2;
  return topInset + static_cast<double>(rows) * tileHeight + static_cast<double>(rows - 1) * lineSpacing +
         bottomInset;
}

// Left and top edges belong to a tile, right and bottom ones do not. A point in a gap, in an inset
// or below the last tile finds nothing.
std::optional<size_t> ThumbGridGeometry::tileAt(double x, double y, size_t n) const {
  for (size_t i = 0; i < n; ++i) {
    const double tx = tileX(i);
    const double ty = tileY(i);
    if (x >= tx && x < tx + tileWidth && y >= ty && y < ty + tileHeight) return i;
  }
  return std::nullopt;
}

std::optional<ThumbCrop> ThumbCropRect(double PW, double PH, double TW, double TH) {
  // Written as negated tests so that NaN, which is not greater than 0, is turned away too.
  if (!(PW > 0) || !(PH > 0) || !(TW > 0) || !(TH > 0)) return std::nullopt;
  if (!std::isfinite(PW) || !std::isfinite(PH) || !std::isfinite(TW) || !std::isfinite(TH)) return std::nullopt;
  // The top of the picture, full width, at the tile's aspect, in the
  // picture's own pixels; a picture flatter than the tile is kept whole.
  ThumbCrop c;
  c.width = PW;
  // A 1000 by 2000 picture for a 160 by 176 tile keeps 1000 * 176 / 160 = 1100 rows; a picture 800
  // high keeps its 800.
  c.height = std::min(PH, PW * TH / TW);
  if (!(c.height >= 1) || !(c.width >= 1)) return std::nullopt;
  return c;
}

bool IsActiveThumb(const ThumbBlock& block, const std::optional<bridge::DataBlockObj>& active) {
  // A vote and a whiteboard may carry the same id: the type tells them apart.
  return active && active->dataID == block.dataID && active->dataType == block.dataType;
}

// A share is matched by the sharing user's id against dataID, other kinds by the block's own id,
// and the type must agree in both cases. Matches keep the list's order; whiteboards are queued for
// activation just for a presenter.
ThumbChoice ChooseThumb(const ThumbBlock& block, const std::vector<bridge::DataBlockObj>& dataBlockList,
                        bool presenter) {
  ThumbChoice choice;
  const bool share = block.dataType == kBlockScreenShare || block.dataType == kBlockMediaShare;
  for (const bridge::DataBlockObj& d : dataBlockList) {
    if (share) {
      if (d.dataID == block.dwUserID && d.dataType == block.dataType) choice.activated.push_back(d);
    } else if (d.dataID == block.dataID && d.dataType == block.dataType) {
      choice.activated.push_back(d);
      if (d.dataType == kBlockWhiteboard && presenter) choice.activateWhiteboards.push_back(d.dataID);
    }
  }
  return choice;
}

WBThumbViewModel::WBThumbViewModel(WBThumbLinks links) : links_(std::move(links)) {}

WBThumbViewModel::~WBThumbViewModel() {
  // The handlers capture a bare this, so they are dropped first. After an exit the flag is left
  // alone, since a later switcher may have set it again.
  subscriptions_.Dispose();
  // Released while open: the pages must not stay frozen.
  if (open_ && !exited_) {
    if (services::DataAreaService* s = service()) s->isThumbing = false;
  }
}

services::LocalLayoutModel* WBThumbViewModel::layout() const {
  if (links_.layout) return links_.layout;
  auto room = services::MeetingRoomService::existing();
  return room ? &room->layoutModel() : nullptr;
}

services::DataAreaService* WBThumbViewModel::service() const {
  if (links_.service) return links_.service;
  return services::DataAreaService::current().get();
}

bool WBThumbViewModel::presenter() const {
  if (links_.isPresenter) return links_.isPresenter();
  auto local = services::UsersService::shareInstance()->localUser();
  return local && local->isMainSpeaker();
}

void WBThumbViewModel::open() {
  // open_ is not cleared on exit, so a model serves a single opening.
  if (open_) return;
  open_ = true;
  services::LocalLayoutModel* model = layout();
  if (model) {
    // assigned() leaves out the values current at opening: only later
    // changes close the switcher.
    subscriptions_.Add(model->mainViewLayout.assigned().Subscribe([this](const int64_t&) { exitWBThumbView(); }));
    // A presenter changes the active block by choosing a tile, and select() still has to reload
    // the grid after that, so for a presenter the switcher closes here just when no block is
    // active any more. For other users a new active block closes it.
    subscriptions_.Add(model->dataActiveBlockObj.assigned().Subscribe([this](const services::OptionalBlock& b) {
      updateEmptyTip();
      if (!presenter() || !b) exitWBThumbView();
    }));
    subscriptions_.Add(model->fullVideoBlockObj.assigned().Subscribe([this](const services::OptionalBlock& b) {
      if (b && b->dataID != 0) exitWBThumbView();
    }));
  }
  platform::reactive::Subject<bridge::insideOnUserDataState>* dataState = links_.userDataState;
  if (!dataState) {
    if (auto hub = services::RoomServicesHub()) dataState = &hub->signalUserDataState;
  }
  if (dataState) {
    subscriptions_.Add(dataState->Subscribe([this](const bridge::insideOnUserDataState& e) {
      // A change of the local user's own data state closes the switcher; while no local user is
      // known the event is ignored.
      std::optional<uint64_t> local;
      if (links_.localUserID) {
        local = links_.localUserID();
      } else if (auto user = services::UsersService::shareInstance()->localUser()) {
        local = user->userInfo.dwUserID;
      }
      if (local && static_cast<uint64_t>(e.dwStateUserID) == *local) exitWBThumbView();
    }));
  }
  if (services::DataAreaService* s = service()) {
    subscriptions_.Add(s->signalUpdateThumbView.Subscribe([this](const platform::reactive::Unit&) { reload(); }));
  }
  updateEmptyTip();
  if (links_.post) {
    links_.post(kDataBlockNeedHideTitle);
  } else {
    platform::NotificationCenter::Default().Post(kDataBlockNeedHideTitle);
  }
  if (services::DataAreaService* s = service()) s->isThumbing = true;
}

void WBThumbViewModel::exitWBThumbView() {
  // Set before the callbacks run, so a signal arriving during the exit cannot run it, or onExit, a
  // second time.
  if (exited_) return;
  exited_ = true;
  if (services::DataAreaService* s = service()) s->isThumbing = false;
  subscriptions_.Dispose();
  if (onExit) onExit();
}

// Posts the counterpart of the notice from open(). It leaves isThumbing alone, which the exit or
// the destructor clears.
void WBThumbViewModel::dismissed() {
  if (links_.post) {
    links_.post(kDataBlockNeedShowTitle);
  } else {
    platform::NotificationCenter::Default().Post(kDataBlockNeedShowTitle);
  }
}

size_t WBThumbViewModel::numberOfItems() const { return blocks ? blocks().size() : 0; }

std::optional<ThumbBlock> WBThumbViewModel::itemAt(size_t i) {
  std::vector<ThumbBlock> list = blocks ? blocks() : std::vector<ThumbBlock>{};
  if (i >= list.size()) {
    // The data area's list shrank under the grid: an empty tile now, and
    // the grid catches up with the list.
    reload();
    return std::nullopt;
  }
  return list[i];
}

bool WBThumbViewModel::isActive(const ThumbBlock& block) const {
  services::LocalLayoutModel* model = layout();
  return model && IsActiveThumb(block, model->dataActiveBlockObj.get());
}

bool WBThumbViewModel::showsDeleteButton() const { return presenter(); }

void WBThumbViewModel::select(size_t i) {
  std::vector<ThumbBlock> list = blocks ? blocks() : std::vector<ThumbBlock>{};
  if (i >= list.size()) {
    reload();
    return;
  }
  const ThumbBlock block = list[i];
  services::LocalLayoutModel* model = layout();
  const bool isPresenter = presenter();
  const ThumbChoice choice = ChooseThumb(block, model ? model->dataBlockList.get() : services::BlockList{}, isPresenter);
  // activateWhiteboards holds the ids of the whiteboards in activated, in the same order, so one
  // counter pairs them. For a non-presenter it is empty and the activation is skipped.
  size_t nextWhiteboard = 0;
  for (const bridge::DataBlockObj& d : choice.activated) {
    if (model) model->dataActiveBlockObj.set(d);
    if (nextWhiteboard < choice.activateWhiteboards.size() && d.dataType == kBlockWhiteboard) {
      const uint64_t wb = choice.activateWhiteboards[nextWhiteboard++];
      if (links_.activateWhiteboard) {
        links_.activateWhiteboard(wb);
      } else if (services::DataAreaService* s = service()) {
        if (bridge::MultiWBOperateAdaptor* op = s->wbOperater()) op->setActive(static_cast<uint32_t>(wb), true);
      }
    }
  }
  // The reload has to precede the exit, because reload() does nothing once exited_ is set.
  reload();
  exitWBThumbView();
}

void WBThumbViewModel::reload() {
  if (exited_) return;
  if (onReload) onReload();
}

void WBThumbViewModel::updateEmptyTip() {
  if (onEmptyTip) onEmptyTip(emptyTipHidden());
}

}  // namespace dataarea
