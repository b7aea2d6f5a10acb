// The settings-sync holder: one process-wide holder whose subject carries
// each announcement to the subscribers of that moment and completes when
// the holder goes away.
#include <gtest/gtest.h>

#include <memory>

#include "services/storessyncdata.h"

namespace {

using platform::reactive::Unit;
using services::SyncDataManager;

TEST(StoresSyncData, TheSharedHolderIsOneAndCarriesEachChange) {
  SyncDataManager& shared = SyncDataManager::sharedInstance();
  EXPECT_EQ(&shared, &SyncDataManager::sharedInstance());
  int seen = 0;
  shared.signalSyncData.OnNext(Unit{});  // before anyone listens: not kept
  auto sub = shared.signalSyncData.Subscribe([&](const Unit&) { ++seen; });
  shared.signalSyncData.OnNext(Unit{});
  shared.signalSyncData.OnNext(Unit{});
  EXPECT_EQ(2, seen);
  sub.Dispose();
  shared.signalSyncData.OnNext(Unit{});
  EXPECT_EQ(2, seen);
  EXPECT_FALSE(shared.signalSyncData.Completed());
}

TEST(StoresSyncData, TheSubjectCompletesWhenTheHolderGoesAway) {
  auto holder = std::make_unique<SyncDataManager>();
  int values = 0;
  int completions = 0;
  auto sub = holder->signalSyncData.Subscribe([&](const Unit&) { ++values; }, [&] { ++completions; });
  holder->signalSyncData.OnNext(Unit{});
  holder.reset();
  EXPECT_EQ(1, values);
  EXPECT_EQ(1, completions);
}

}  // namespace
