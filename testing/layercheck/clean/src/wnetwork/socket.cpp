#include <cstdint>
#include "framework/wlock.h"
#include "wnetwork/netevent.h"
