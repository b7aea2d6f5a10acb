#include "x264/x264encoder.h"
#include <gtest/gtest.h>
TEST(Dummy, Build) {}
