// The program reaches the engine past the bridge.
#include "framework/wlock.h"

int Run() { return 0; }
