#pragma once
// The screen-share module's start and end. The first creation request that
// reaches the module registers its log "vncmp", initialises the video module,
// gives every RFB log channel the logger "WVNCLOG" and fills the decoder
// table; when the framework that started it goes, the module lets go of it.
#include "framework/wtypes.h"

struct IComponentFactory;

namespace vncview {

void ModuleFirstCreate(IComponentFactory* factory);
void ModuleFrameworkReleased(IComponentFactory* factory);

}  // namespace vncview
