#pragma once
// The data-area service as the whiteboard adaptors see it: the receiver of
// the whiteboard callbacks, which owns the one operations adaptor. The app
// service that shows whiteboards takes its place; until then the stand-in
// sets the adaptor up and lets every callback go.
#include <memory>
#include <string>

#include "bridge/multiwbnotifyadaptor.h"
#include "bridge/multiwboperateadaptor.h"

namespace bridge {

class DataAreaServiceStandIn : public MultiWBOperateDelegate,
                               public std::enable_shared_from_this<DataAreaServiceStandIn> {
 public:
  // On first use makes the adaptor with this service as receiver, then
  // gives it the whiteboard folder and 20 pages fetched ahead. Answers the
  // adaptor (the same one on later calls).
  MultiWBOperateAdaptor* wbAdaptor(const std::string& wbFolder);

 private:
  std::unique_ptr<MultiWBOperateAdaptor> adaptor_;
};

}  // namespace bridge
