#include "screens/home/editroominfoviewmodel.h"

#include <limits>
#include <utility>

#include "shell/localizedstrings.h"

namespace home {

namespace {

using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

// The errors the form makes: the shell's default domain, the text, shown
// as a message box (0) or a tip (1).
Error FormError(const std::string& text, int messageType) { return shell::ViewModel::DefaultError(text, messageType); }

// The time-out texts are looked up, and their text once more as a key.
std::string TwiceLocalized(const std::string& key) {
  return shell::LocalizedStrings::CommonString(shell::LocalizedStrings::CommonString(key));
}

// A request that had no room record for an answer (the web client's answer
// when the network is gone at request time), or that went nowhere at all.
Error NoReplyError(int64_t taskId) {
  return FormError(
      shell::LocalizedStrings::CommonString(taskId == bridge::kNoInternetCode ? "noInternetTip" : "NetworkFailedMsg"),
      0);
}

// The server refused the query: its message (looked up as a key, so that a
// text without one shows unchanged), else the text of its code.
Error RefusalError(const bridge::tagRespondInfoObj& rep) {
  return FormError(rep.strMessage.empty() ? shell::LocalizedStrings::ErrorMsgString(true, rep.nCode)
                                          : shell::LocalizedStrings::CommonString(rep.strMessage),
                   0);
}

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

std::shared_ptr<EditRoomInfoViewModel> Lock(const std::weak_ptr<shell::ViewModel>& weak) {
  return std::static_pointer_cast<EditRoomInfoViewModel>(weak.lock());
}

}  // namespace

EditRoomInfoViewModel::EditRoomInfoViewModel()
    : EditRoomInfoViewModel(EditRoomInfoWebClient(), EditRoomInfoAppHooks()) {}

EditRoomInfoViewModel::EditRoomInfoViewModel(EditRoomInfoWeb web, EditRoomInfoHooks hooks,
                                             std::shared_ptr<platform::reactive::Scheduler> main)
    : web_(std::move(web)),
      hooks_(std::move(hooks)),
      main_(main ? std::move(main) : platform::reactive::MainThreadScheduler()) {}

EditRoomInfoViewModel::~EditRoomInfoViewModel() {
  subscriptions_.Dispose();
  save_.reset();
  query_.reset();
  updateAllowToChair_.OnCompleted();
  updateEnableRoomPassword_.OnCompleted();
}

void EditRoomInfoViewModel::initialize() {
  verifyModelType.Set(3);
  chairPassword.Set("");
  roomPassword.Set("");

  // Any field the rule reads makes it asked again; only changes go out.
  std::weak_ptr<shell::ViewModel> weak = weak_from_this();
  EditRoomInfoViewModel* raw = this;
  validSave_ =
      Observable<bool>::Create([weak, raw](const SubscriberPtr<bool>& s) {
        auto self = weak.lock();
        if (!self) {
          s->SendCompleted();
          return;
        }
        // Each field's own delivery updates a copy of the form, read once
        // before: a delivery never reads another field (each field delivers
        // under its own lock, so reading one from another's delivery would
        // order their locks both ways).
        auto form = std::make_shared<RoomFormFields>(raw->fields());
        auto ask = [weak, form, s] {
          if (auto alive = weak.lock()) s->SendNext(IsRoomFormValid(*form));
        };
        auto watch = [&s, &ask, &form](auto signal, auto member) {
          s->AddCleanup(signal.Subscribe([ask, form, member](const auto& value) {
            (*form).*member = value;
            ask();
          }));
        };
        watch(raw->name.Signal(), &RoomFormFields::name);
        watch(raw->maxUserCount.Signal(), &RoomFormFields::maxUserCount);
        watch(raw->isAllowToChair.Signal(), &RoomFormFields::isAllowToChair);
        watch(raw->isEnableRoomPassword.Signal(), &RoomFormFields::isEnableRoomPassword);
        watch(raw->chairPassword.Signal(), &RoomFormFields::chairPassword);
        watch(raw->roomPassword.Signal(), &RoomFormFields::roomPassword);
      }).DistinctUntilChanged();

  save_ = std::make_unique<EditRoomInfoCommand>([this] { return SaveSignal(); }, main_);
  query_ = std::make_unique<EditRoomInfoCommand>([this] { return QuerySignal(); }, main_);
  subscriptions_ += save_->errors().Subscribe([this](const Error& e) { errors()->OnNext(e); });
  subscriptions_ += query_->errors().Subscribe([this](const Error& e) { errors()->OnNext(e); });
}

void EditRoomInfoViewModel::setData(std::string data) {
  shell::ViewModel::setData(std::move(data));
  ApplyPendingRouteData();
}

void EditRoomInfoViewModel::applyRouteData() { ApplyPendingRouteData(); }

void EditRoomInfoViewModel::ApplyPendingRouteData() {
  if (data() == appliedData_) return;
  appliedData_ = data();
  if (appliedData_.empty()) return;
  const RoomFormEntrance entrance = RoomFormEntranceFromData(appliedData_);
  entranceType.Set(entrance.entranceType);
  if (entrance.entranceType == 1) roomID.Set(entrance.roomID);
}

RoomFormFields EditRoomInfoViewModel::fields() const {
  RoomFormFields f;
  f.name = name.Get();
  f.maxUserCount = maxUserCount.Get();
  f.isAllowToChair = isAllowToChair.Get();
  f.chairPassword = chairPassword.Get();
  f.isEnableRoomPassword = isEnableRoomPassword.Get();
  f.roomPassword = roomPassword.Get();
  f.verifyModelType = verifyModelType.Get();
  return f;
}

Observable<Unit> EditRoomInfoViewModel::SaveSignal() {
  ApplyPendingRouteData();
  std::weak_ptr<shell::ViewModel> weak = weak_from_this();
  return Observable<Unit>::Create([weak](const SubscriberPtr<Unit>& s) {
    auto self = Lock(weak);
    if (!self) {
      s->SendCompleted();
      return;
    }
    bridge::EditRoomInfoParamObj room = RoomFormParam(self->fields());
    const bool edit = self->entranceType.Get() != 0;
    auto answered = std::make_shared<bool>(false);
    RoomDetailBlock block = [weak, s, edit, answered](int64_t taskId, const bridge::tagRoomDetailInfoObj* reply) {
      *answered = true;
      if (s->Stopped()) return;
      if (reply == nullptr) {
        s->SendError(NoReplyError(taskId));
        return;
      }
      s->SendCompleted();
      auto self = Lock(weak);
      if (!self) return;
      // The command's completion reaches the screen on the next turn of the
      // main loop; the response follows it there.
      EditRoomInfoResponse response{reply->rep.nCode, reply->rep.strMessage};
      self->main_->Schedule([weak, edit, response] {
        auto self = Lock(weak);
        if (!self) return;
        self->response.Set(response);
        if (!edit && self->hooks_.postEvent) self->hooks_.postEvent("meeting_create_ok");
      });
    };
    int64_t task = 0;
    if (edit) {
      // The web client sends 32-bit room ids; another id names no room.
      if (FitsInt32(self->roomID.Get()) && self->web_.editMeetingRoom) {
        room.roomID = static_cast<int32_t>(self->roomID.Get());
        task = self->web_.editMeetingRoom(room, block);
      }
    } else if (self->web_.createMeetingRoom) {
      task = self->web_.createMeetingRoom(room, block);
    }
    const std::string key = edit ? "EditRoomTimeOut" : "CreateRoomTimeOut";
    if (self->web_.setTimeOutBlock) {
      self->web_.setTimeOutBlock([s, key] { s->SendError(FormError(TwiceLocalized(key), 0)); });
    }
    // Nothing went out and nothing will answer (a private server, no web
    // client): the form must not wait for ever.
    if (task == 0 && !*answered) s->SendError(NoReplyError(0));
  });
}

Observable<Unit> EditRoomInfoViewModel::QuerySignal() {
  ApplyPendingRouteData();
  std::weak_ptr<shell::ViewModel> weak = weak_from_this();
  return Observable<Unit>::Create([weak](const SubscriberPtr<Unit>& s) {
    auto self = Lock(weak);
    if (!self) {
      s->SendCompleted();
      return;
    }
    if (self->web_.isEnableInterNet && !self->web_.isEnableInterNet()) {
      s->SendError(FormError(shell::LocalizedStrings::CommonString("noInternetTip"), 0));
      return;
    }
    auto answered = std::make_shared<bool>(false);
    RoomDetailBlock block = [weak, s, answered](int64_t taskId, const bridge::tagRoomDetailInfoObj* reply) {
      *answered = true;
      if (s->Stopped()) return;
      if (reply == nullptr) {
        s->SendError(NoReplyError(taskId));
        return;
      }
      if (reply->rep.nCode != 1) {
        s->SendError(RefusalError(reply->rep));
        return;
      }
      if (auto self = Lock(weak)) self->LoadRoom(*reply);
      s->SendCompleted();
    };
    int64_t task = 0;
    if (FitsInt32(self->roomID.Get()) && self->web_.queryMeetingRoomInfo) {
      task = self->web_.queryMeetingRoomInfo(static_cast<int32_t>(self->roomID.Get()), block);
    }
    if (self->web_.setTimeOutBlock) {
      self->web_.setTimeOutBlock([s] { s->SendError(FormError(TwiceLocalized("QueryMeetingInfoTimeOut"), 1)); });
    }
    if (task == 0 && !*answered) s->SendError(NoReplyError(0));
  });
}

void EditRoomInfoViewModel::LoadRoom(const bridge::tagRoomDetailInfoObj& reply) {
  name.Set(reply.info.roomName);
  maxUserCount.Set(std::to_string(reply.info.maxUserCount));
  verifyModelType.Set(reply.verifyMode);
  const bool chair = reply.ifChairPwd != 0;
  const bool login = reply.ifRoomPwd != 0;
  isAllowToChair.Set(chair);
  isEnableRoomPassword.Set(login);
  // The query does not return passwords: the placeholder stands for one.
  if (chair) chairPassword.Set(kRoomPasswordPlaceholder);
  if (login) roomPassword.Set(kRoomPasswordPlaceholder);
  updateAllowToChair_.OnNext(chair);
  updateEnableRoomPassword_.OnNext(login);
}

}  // namespace home
