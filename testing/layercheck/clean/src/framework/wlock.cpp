#include "framework/wlock.h"
#include "poolimpl.h"
