/*
 * Creates the whiteboard adaptor on demand; later calls ignore their folder, and a shared_ptr must
 * already own the service for weak_from_this to yield a live receiver.
 */
#include "bridge/dataareaservice.h"

namespace bridge {

MultiWBOperateAdaptor* DataAreaServiceStandIn::wbAdaptor(const std::string& wbFolder) {
  if (adaptor_ == nullptr) {
    adaptor_ = std::make_unique<MultiWBOperateAdaptor>(weak_from_this());
    adaptor_->SetWBFolder(wbFolder);
    adaptor_->setDefaultDownloadPageCount(20);
  }
  return adaptor_.get();
}

}  // namespace bridge
