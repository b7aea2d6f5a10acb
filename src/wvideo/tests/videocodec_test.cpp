#include "wvideo/videocodec.h"
#include <gtest/gtest.h>
TEST(Dummy, Build) {}
