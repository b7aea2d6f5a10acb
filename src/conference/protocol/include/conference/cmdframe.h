#pragma once
// The command frame codec lives in the framework, so that the file list and
// the whiteboard, which the conference builds on, share it.
#include "framework/cmdframe.h"
