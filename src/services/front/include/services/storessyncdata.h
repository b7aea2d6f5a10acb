#pragma once
// The settings-sync holder: one hot subject on which the network-use
// settings screen announces that the user changed the setting (an empty
// value). The subject completes when the holder goes away.
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

namespace services {

class SyncDataManager {
 public:
  // The process's one holder, made on the first call.
  static SyncDataManager& sharedInstance();

  // A holder of its own (tests); sharedInstance answers the process's one.
  SyncDataManager() = default;
  // Completes signalSyncData.
  ~SyncDataManager() { signalSyncData.OnCompleted(); }
  SyncDataManager(const SyncDataManager&) = delete;
  SyncDataManager& operator=(const SyncDataManager&) = delete;

  platform::reactive::Subject<platform::reactive::Unit> signalSyncData;
};

}  // namespace services
