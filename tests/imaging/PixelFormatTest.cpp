#include <gtest/gtest.h>

#include "imaging/PixelFormat.h"

using namespace qv;

TEST(PixelFormat, Placeholder) { EXPECT_EQ(pfA8R8G8B8->BytesPerPixel, 4); }
