#pragma once
// The participant fakes live with the other test fixtures now; include
// "testing/participantfakes.h" instead.
#include "testing/participantfakes.h"
