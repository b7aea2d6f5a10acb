/*
 * Turns raw battery values into level codes and holds the process's one pen kit behind a mutex, so
 * fetching and installing it may happen on different threads.
 */
#include "platform/pen/penkit.h"

#include <mutex>

#include "platform/pen/simulatedpenkit.h"

namespace platform::pen {

int32_t BatteryLevelCode(int32_t raw) {
  if (raw >= 2 && raw <= 7) return raw - 1;
  if (raw == 254) return 7;
  if (raw == 255) return 8;
  return 0;
}

namespace {

std::mutex& KitMutex() {
  // Allocated and not freed, so the lock still exists while static destructors run.
  static auto* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<PenKit>& Kit() {
  static auto* kit = new std::shared_ptr<PenKit>();
  return *kit;
}

}  // namespace

std::shared_ptr<PenKit> SharedPenKit() {
  std::lock_guard<std::mutex> g(KitMutex());
  if (!Kit()) Kit() = std::make_shared<SimulatedPenKit>();
  return Kit();
}

void InstallPenKit(std::shared_ptr<PenKit> kit) {
  std::lock_guard<std::mutex> g(KitMutex());
  Kit() = std::move(kit);
}

}  // namespace platform::pen
