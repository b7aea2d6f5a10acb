/*
 * Holds the process's one SyncDataManager, made at the first call.
 */
#include "services/storessyncdata.h"

namespace services {

SyncDataManager& SyncDataManager::sharedInstance() {
  static SyncDataManager manager;
  return manager;
}

}  // namespace services
