#include "avqostransfer/qospacket.h"
