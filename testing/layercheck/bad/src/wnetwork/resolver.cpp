// Private header reached through an include folder, not a relative path.
#include "poolimpl.h"
