#include "wvncmp/viewerconnection.h"

#include <atomic>

namespace vncview {

namespace {
std::atomic<ViewerConnectionMaker> g_maker{nullptr};
}  // namespace

void SetViewerConnectionMaker(ViewerConnectionMaker maker) { g_maker.store(maker); }

IViewerConnection* MakeViewerConnection() {
  const ViewerConnectionMaker maker = g_maker.load();
  return maker ? maker() : nullptr;
}

}  // namespace vncview
