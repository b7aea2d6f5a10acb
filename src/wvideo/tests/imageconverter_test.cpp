#include "wvideo/imageconverter.h"
#include <gtest/gtest.h>
TEST(Dummy, Build) {}
