#pragma once
// The demo meeting's participant runs in the demo test peer; this name is
// kept for the runner's sources that still include it here.
#include "demo/demoplatformuser.h"
