#include "services/peripheralservice.h"

#include <mutex>

namespace services {

namespace {

std::mutex& ServiceMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<PeripheralService>& Installed() {
  static auto* service = new std::shared_ptr<PeripheralService>();
  return *service;
}

}  // namespace

std::shared_ptr<PeripheralService> PeripheralService::sharedInstance() {
  std::lock_guard<std::mutex> g(ServiceMutex());
  if (!Installed()) Installed() = std::make_shared<PeripheralServiceStandIn>();
  return Installed();
}

void PeripheralService::setInstance(std::shared_ptr<PeripheralService> service) {
  std::lock_guard<std::mutex> g(ServiceMutex());
  Installed() = std::move(service);
}

bool PeripheralService::reportPenPoint(const PenPoint& point) {
  if (point.state == 0 || point.state == 4) return false;
  markSignal.OnNext(point);
  return true;
}

PenAreaSize PeripheralService::areaSize() const {
  std::lock_guard<std::mutex> g(areaMu_);
  return areaSize_;
}

void PeripheralService::setAreaSize(PenAreaSize size) {
  std::lock_guard<std::mutex> g(areaMu_);
  areaSize_ = size;
}

void PeripheralServiceStandIn::destory() {
  std::lock_guard<std::mutex> g(ServiceMutex());
  if (Installed().get() == this) Installed().reset();
}

}  // namespace services
