// Tests stand above every library: any public header will do.
#include "wnetwork/netevent.h"
#include "avqostransfer/qospacket.h"
