#include "wnetwork/wnetdefine.h"
