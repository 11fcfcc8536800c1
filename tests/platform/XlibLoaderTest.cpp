// The one place Xlib is opened: entry points resolve by name, missing ones are nil.
#include "platform/XlibLoader.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

using TOpenDisplay = void* (*)(const char*);

TEST(XlibLoader, EntryPointsResolveByNameAndMissingOnesAreNil) {
  // The build machine and the program's machines have libX11 (SDL's X11 driver needs it).
  EXPECT_NE(XlibSymbol("XOpenDisplay"), nullptr);
  EXPECT_EQ(XlibSymbol("XOpenDisplay"), XlibSymbol("XOpenDisplay"));
  EXPECT_EQ(XlibSymbol("XNoSuchEntryPoint"), nullptr);
  EXPECT_EQ(XlibSymbol(nullptr), nullptr);

  TOpenDisplay open = nullptr;
  EXPECT_TRUE(LoadXlibSymbol(open, "XOpenDisplay"));
  EXPECT_EQ(reinterpret_cast<void*>(open), XlibSymbol("XOpenDisplay"));
  EXPECT_FALSE(LoadXlibSymbol(open, "XNoSuchEntryPoint"));
  EXPECT_EQ(open, nullptr) << "a missing entry point leaves no stale pointer";
}

}  // namespace
}  // namespace qv::platform
