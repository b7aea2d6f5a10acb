#pragma once
// The shared whiteboard (component "MultiWhiteBoard", interface
// IWMultiWhiteBoard) and its graphics helper (component
// "MultiWBGraphicsHelper"), as their owners use them.
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "multiwhiteboard/multiwbgraphicshelper.h"
#include "multiwhiteboard/wbnotify.h"
