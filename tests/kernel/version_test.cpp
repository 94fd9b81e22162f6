/*
 * Any change to kVersion fails this exact string comparison.
 */
#include <gtest/gtest.h>
#include <string_view>

#include "kernel/version.hpp"

TEST(Version, IsSemver) { EXPECT_EQ(std::string_view(zuv::kVersion), "1.0.0"); }
