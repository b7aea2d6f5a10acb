#pragma once
// The room commands about one user (open or close the user's video and
// audio, apply to speak, apply for, award or withdraw the presenter role,
// send a renamed user's information) live on BaseUser and UsersService
// (usersservice.h); each goes to the room through the room service's
// adaptor and its outcome comes back later as a room event.
//
// Opening or closing the local user's own video also tells the audio and
// video service, through the three signals below. That service belongs to
// the audio and video part of the in-meeting services; until it installs
// itself here, a stand-in sends on subjects of its own. Main thread only.
#include <memory>

#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

namespace services {

// What the room commands send on the audio and video service.
class LocalVideoSignals {
 public:
  virtual ~LocalVideoSignals() = default;
  virtual void sendAddLocalVideo() = 0;     // addLocalVideoSignal
  virtual void sendUpdateVideoList() = 0;   // updateVideoListSingle
  virtual void sendCloseLocalVideo() = 0;   // closeLocalVideoSignal
};

// Sends on subjects of its own.
class LocalVideoSignalsStandIn : public LocalVideoSignals {
 public:
  void sendAddLocalVideo() override { addLocalVideoSignal.OnNext({}); }
  void sendUpdateVideoList() override { updateVideoListSingle.OnNext({}); }
  void sendCloseLocalVideo() override { closeLocalVideoSignal.OnNext({}); }

  platform::reactive::Subject<platform::reactive::Unit> addLocalVideoSignal;
  platform::reactive::Subject<platform::reactive::Unit> updateVideoListSingle;
  platform::reactive::Subject<platform::reactive::Unit> closeLocalVideoSignal;
};

// The signals the commands use; a LocalVideoSignalsStandIn until set. A
// null argument puts a new stand-in in.
std::shared_ptr<LocalVideoSignals> CurrentLocalVideoSignals();
void SetLocalVideoSignals(std::shared_ptr<LocalVideoSignals> signals);

}  // namespace services
