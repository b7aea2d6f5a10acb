#include "framework/wlock.h"
#include "poolimpl.h"
#include "wnetwork/netevent.h"
