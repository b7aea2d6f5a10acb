#include <cstdint>
#include "framework/wlock.h"
#include "../framework/poolimpl.h"
#include "wnetwork/netevent.h"
