#include "wavdevice/devlog.h"

ModuleLogHandle g_avDevLog;
