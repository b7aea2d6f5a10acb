// Tests stand above every library: a higher layer's public header will do.
#include "framework/wlock.h"
#include "avqostransfer/qospacket.h"
