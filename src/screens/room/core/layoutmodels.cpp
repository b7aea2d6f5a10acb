/*
 * Keeps one room window state and offers its fields as streams that begin with the current value
 * and go on with the changes. copyFromState compares an incoming state field by field, stores what
 * differs and sends it through that field's subject. The streams hold the subjects weakly, so they
 * neither keep the model alive nor outlast it. LayoutViewModel owns a model and wraps five of its
 * streams with a second end signal, so these complete when the view model goes, even if the model
 * is still held elsewhere.
 */
#include "screens/room/layoutmodels.h"

#include <utility>

namespace room {

using platform::reactive::Observable;
using platform::reactive::Subject;
using platform::reactive::Subscriber;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

bool SameBlockValue(const bridge::DataBlockObj& a, const bridge::DataBlockObj& b) { return a.isEqualTo(b); }

// Blocks are compared place by place, so the same blocks in another order count as a different
// area and are sent again.
bool SameArea(const bridge::AreaDataObj& a, const bridge::AreaDataObj& b) {
  if (a.AreaDataid != b.AreaDataid || a.screenID != b.screenID || a.style != b.style || a.userData != b.userData ||
      a.dataBlockList.size() != b.dataBlockList.size())
    return false;
  // The sizes were found equal above, so one index serves both lists.
  for (size_t i = 0; i < a.dataBlockList.size(); ++i) {
    const auto& x = a.dataBlockList[i];
    const auto& y = b.dataBlockList[i];
    // The same pointer on both sides, or null on both, is equal without looking into the block. A
    // block edited in place behind a pointer that both lists hold is therefore no change.
    if (x == y) continue;
    // A missing block equals only a missing block.
    if (!x || !y || !SameBlockValue(*x, *y)) return false;
  }
  return true;
}

bool SameFullArea(const bridge::FullAreaObj& a, const bridge::FullAreaObj& b) { return a.isEqualTo(b); }

// The subjects of the state's fields; the signals hold them weakly and read
// the current values through the model that owns them.
struct LayoutModel::Fields {
  // Raw pointer back to the model, set in its constructor. It is good as long as the model lives,
  // and the model holds these fields by a shared pointer that the streams lock just while they
  // subscribe.
  const LayoutModel* owner = nullptr;
  Subject<uint8_t> screenID;
  Subject<int32_t> layoutMode;
  Subject<bridge::FullAreaObj> fullArea;
  Subject<bridge::AreaDataObj> tabArea;
  Subject<bridge::AreaDataObj> splitArea;
  Subject<bridge::DataBlockObj> fullDataBlock;
};

namespace {

template <typename T>
Observable<T> FieldValues(std::weak_ptr<LayoutModel::Fields> weak, T (*read)(const bridge::RoomWndStateObj&),
                          Subject<T> LayoutModel::Fields::*subject) {
  // The body runs once per subscription, so a late subscriber reads the state as it is then and
  // not as it was when the stream was made.
  return Observable<T>::Create([weak, read, subject](const SubscriberPtr<T>& s) {
    const std::shared_ptr<LayoutModel::Fields> fields = weak.lock();
    // With the model gone there is no value to read; the subscriber gets an end and nothing else.
    if (!fields) {
      s->SendCompleted();
      return;
    }
    // The subscriber owns the cleanup and the cleanup holds these callbacks; a strong pointer here
    // would close a circle and keep the subscriber alive.
    std::weak_ptr<Subscriber<T>> ws = s;
    s->AddCleanup(((*fields).*subject)
                      .Subscribe(
                          [ws](const T& value) {
                            if (auto target = ws.lock()) target->SendNext(value);
                          },
                          [ws] {
                            if (auto target = ws.lock()) target->SendCompleted();
                          }));
    // Sent after the subject is subscribed, so that a change set off by this first value is not
    // missed.
    s->SendNext(read(fields->owner->state));
  });
}

// The source's events until the subject completes.
template <typename T>
Observable<T> UntilGone(Observable<T> source, std::weak_ptr<Subject<Unit>> gone) {
  return Observable<T>::Create([source, gone](const SubscriberPtr<T>& s) {
    // A missing subject and a completed one both mean that the owner has gone, and the source is
    // then not subscribed at all.
    const std::shared_ptr<Subject<Unit>> end = gone.lock();
    if (!end || end->Completed()) {
      s->SendCompleted();
      return;
    }
    std::weak_ptr<Subscriber<T>> ws = s;
    s->AddCleanup(end->Subscribe({}, [ws] {
      if (auto target = ws.lock()) target->SendCompleted();
    }));
    // Comes last because the model's streams send a value as soon as they are subscribed; if the
    // receiver destroys the view model in answer, the end is already being watched.
    source.Forward(s);
  });
}

uint8_t ReadScreenID(const bridge::RoomWndStateObj& s) { return s.screenID; }
int32_t ReadLayoutMode(const bridge::RoomWndStateObj& s) { return s.layoutMode; }
bridge::FullAreaObj ReadFullArea(const bridge::RoomWndStateObj& s) { return s.fullArea; }
bridge::AreaDataObj ReadTabArea(const bridge::RoomWndStateObj& s) { return s.tabArea; }
bridge::AreaDataObj ReadSplitArea(const bridge::RoomWndStateObj& s) { return s.splitArea; }
bridge::DataBlockObj ReadFullDataBlock(const bridge::RoomWndStateObj& s) { return s.fullDataBlock; }

}  // namespace

LayoutModel::LayoutModel() : fields_(std::make_shared<Fields>()) { fields_->owner = this; }

// The body runs before the members go, so a receiver that reacts to the end can still find the
// state in place.
LayoutModel::~LayoutModel() {
  fields_->screenID.OnCompleted();
  fields_->layoutMode.OnCompleted();
  fields_->fullArea.OnCompleted();
  fields_->tabArea.OnCompleted();
  fields_->splitArea.OnCompleted();
  fields_->fullDataBlock.OnCompleted();
}

// A field is stored before it is sent, and the fields are handled one after the other. When
// layoutMode and tabArea both change, a receiver of layoutMode reads the new mode but still the
// old tabArea. Fields that are equal send nothing.
void LayoutModel::copyFromState(const bridge::RoomWndStateObj& other) {
  if (state.screenID != other.screenID) {
    state.screenID = other.screenID;
    fields_->screenID.OnNext(state.screenID);
  }
  if (state.layoutMode != other.layoutMode) {
    state.layoutMode = other.layoutMode;
    fields_->layoutMode.OnNext(state.layoutMode);
  }
  if (!SameFullArea(state.fullArea, other.fullArea)) {
    state.fullArea = other.fullArea;
    fields_->fullArea.OnNext(state.fullArea);
  }
  if (!SameArea(state.tabArea, other.tabArea)) {
    state.tabArea = other.tabArea;
    fields_->tabArea.OnNext(state.tabArea);
  }
  if (!SameArea(state.splitArea, other.splitArea)) {
    state.splitArea = other.splitArea;
    fields_->splitArea.OnNext(state.splitArea);
  }
  if (!SameBlockValue(state.fullDataBlock, other.fullDataBlock)) {
    state.fullDataBlock = other.fullDataBlock;
    fields_->fullDataBlock.OnNext(state.fullDataBlock);
  }
}

Observable<uint8_t> LayoutModel::screenIDValues() const {
  return FieldValues<uint8_t>(fields_, &ReadScreenID, &Fields::screenID);
}
Observable<int32_t> LayoutModel::layoutModeValues() const {
  return FieldValues<int32_t>(fields_, &ReadLayoutMode, &Fields::layoutMode);
}
Observable<bridge::FullAreaObj> LayoutModel::fullAreaValues() const {
  return FieldValues<bridge::FullAreaObj>(fields_, &ReadFullArea, &Fields::fullArea);
}
Observable<bridge::AreaDataObj> LayoutModel::tabAreaValues() const {
  return FieldValues<bridge::AreaDataObj>(fields_, &ReadTabArea, &Fields::tabArea);
}
Observable<bridge::AreaDataObj> LayoutModel::splitAreaValues() const {
  return FieldValues<bridge::AreaDataObj>(fields_, &ReadSplitArea, &Fields::splitArea);
}
Observable<bridge::DataBlockObj> LayoutModel::fullDataBlockValues() const {
  return FieldValues<bridge::DataBlockObj>(fields_, &ReadFullDataBlock, &Fields::fullDataBlock);
}

// The signals get the end subject weakly; a copy of a signal kept by a screen does not hold the
// view model's end open.
LayoutViewModel::LayoutViewModel() : model_(std::make_shared<LayoutModel>()), gone_(std::make_shared<Subject<Unit>>()) {
  signalLayoutMode = UntilGone(model_->layoutModeValues(), std::weak_ptr<Subject<Unit>>(gone_));
  signalFullArea = UntilGone(model_->fullAreaValues(), std::weak_ptr<Subject<Unit>>(gone_));
  signalTabArea = UntilGone(model_->tabAreaValues(), std::weak_ptr<Subject<Unit>>(gone_));
  signalSplitArea = UntilGone(model_->splitAreaValues(), std::weak_ptr<Subject<Unit>>(gone_));
  signalFullDataBlock = UntilGone(model_->fullDataBlockValues(), std::weak_ptr<Subject<Unit>>(gone_));
}

// Ends the signals while the model still exists, since the members are destroyed after this body.
LayoutViewModel::~LayoutViewModel() { gone_->OnCompleted(); }

}  // namespace room
