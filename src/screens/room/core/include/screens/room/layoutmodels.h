#pragma once
// The remote window state as the room screen may hold it: LayoutModel, a
// window-state event whose state is brought up to date field by field so
// that observers of a field hear only of real changes, and
// LayoutViewModel, which offers one signal per field of that state. The
// room's shared local layout is services::LocalLayoutModel
// (services/layoutmodel.h). Main thread only.
#include <cstdint>
#include <memory>

#include "bridge/areaobjects.h"
#include "bridge/eventobjects.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

namespace room {

// Value comparison of the window-state parts: every field, lists element by
// element and blocks by their fields (two areas holding distinct but equal
// blocks are equal).
bool SameArea(const bridge::AreaDataObj& a, const bridge::AreaDataObj& b);
bool SameFullArea(const bridge::FullAreaObj& a, const bridge::FullAreaObj& b);
bool SameBlockValue(const bridge::DataBlockObj& a, const bridge::DataBlockObj& b);

// A window-state event (state created empty, bValidFullMode true,
// isNewProtocol false) whose state fields are told when copyFromState
// assigns them. Writing state's fields directly tells nobody.
class LayoutModel : public bridge::insideOnWndState {
 public:
  LayoutModel();
  // Completes the signals of every field.
  ~LayoutModel();
  LayoutModel(const LayoutModel&) = delete;
  LayoutModel& operator=(const LayoutModel&) = delete;

  // Brings state up to date with other, assigning only the fields that
  // differ, in this order: screenID, layoutMode (as numbers), fullArea,
  // tabArea, splitArea, fullDataBlock (by value). An assigned area takes
  // the other's blocks themselves (they are shared, not copied). The state
  // object itself is never replaced.
  void copyFromState(const bridge::RoomWndStateObj& other);

  // A field's current value when subscribed, then every value that
  // copyFromState assigns to it; completes when the model goes.
  platform::reactive::Observable<uint8_t> screenIDValues() const;
  platform::reactive::Observable<int32_t> layoutModeValues() const;
  platform::reactive::Observable<bridge::FullAreaObj> fullAreaValues() const;
  platform::reactive::Observable<bridge::AreaDataObj> tabAreaValues() const;
  platform::reactive::Observable<bridge::AreaDataObj> splitAreaValues() const;
  platform::reactive::Observable<bridge::DataBlockObj> fullDataBlockValues() const;

  struct Fields;

 private:
  std::shared_ptr<Fields> fields_;
};

// One signal per field of a remote window state. Each signal follows the
// state of the model made with the view model; it gives the field's current
// value on subscription, then every assigned value, and completes when the
// view model or that model goes.
class LayoutViewModel {
 public:
  LayoutViewModel();
  ~LayoutViewModel();
  LayoutViewModel(const LayoutViewModel&) = delete;
  LayoutViewModel& operator=(const LayoutViewModel&) = delete;

  const std::shared_ptr<LayoutModel>& model() const { return model_; }
  // The signals keep following the model made with the view model.
  void setModel(std::shared_ptr<LayoutModel> model) { model_ = std::move(model); }

  platform::reactive::Observable<int32_t> signalLayoutMode;
  platform::reactive::Observable<bridge::FullAreaObj> signalFullArea;
  platform::reactive::Observable<bridge::AreaDataObj> signalTabArea;
  platform::reactive::Observable<bridge::AreaDataObj> signalSplitArea;
  platform::reactive::Observable<bridge::DataBlockObj> signalFullDataBlock;

  const platform::reactive::Observable<int32_t>& layoutModeSignal() const { return signalLayoutMode; }
  const platform::reactive::Observable<bridge::FullAreaObj>& fullAreaSignal() const { return signalFullArea; }
  const platform::reactive::Observable<bridge::AreaDataObj>& tabAreaSignal() const { return signalTabArea; }
  const platform::reactive::Observable<bridge::AreaDataObj>& splitAreaSignal() const { return signalSplitArea; }
  const platform::reactive::Observable<bridge::DataBlockObj>& fullDataBlockSignal() const {
    return signalFullDataBlock;
  }

 private:
  std::shared_ptr<LayoutModel> model_;
  // Completed when the view model goes: every signal ends with it.
  std::shared_ptr<platform::reactive::Subject<platform::reactive::Unit>> gone_;
};

}  // namespace room
