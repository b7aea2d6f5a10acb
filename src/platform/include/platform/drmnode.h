#pragma once
// Where a hardware video encoder (VAAPI) is reached.
#include <string>

namespace platform {

// The first DRM render node that can be opened ("/dev/dri/renderD128" ...), or
// empty. The environment variable KORVANA_DRI_DIR names another folder to
// look in (tests point it at an empty one).
std::string FindDrmRenderNode();

}  // namespace platform
