/*
 * Defines the Run its header declares; it just returns zero.
 */
#include "host/runner.h"

int Run() { return 0; }
