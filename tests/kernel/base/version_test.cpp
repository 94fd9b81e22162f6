/*
 * Pins the kernel's version string to an exact value.
 */
#include <gtest/gtest.h>
#include <string_view>

#include "kernel/base/version.hpp"

TEST(Version, IsSemver) { EXPECT_EQ(std::string_view(zuv::kVersion), "1.0.0"); }
