#include "kernel/base/boxed_optional.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuv::kernel {
namespace {

using Boxed = BoxedOptional<std::string>;
const std::string kLong(64, 'x');  // owns heap memory of its own

TEST(BoxedOptional, CopiesAreDeepAndCompareByValue) {
  Boxed a = kLong;
  Boxed b = a;
  EXPECT_EQ(a, b);
  *b += "!";
  EXPECT_EQ(*a, kLong);
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(b, kLong);
  Boxed empty;
  EXPECT_NE(empty, a);
  EXPECT_EQ(empty, Boxed(std::nullopt));
  EXPECT_EQ(empty, std::nullopt);
  a = empty;
  EXPECT_FALSE(a.has_value());
  EXPECT_THROW((void)a.value(), std::bad_optional_access);
  EXPECT_EQ(a.value_or("fallback"), "fallback");
}

TEST(BoxedOptional, ConvertsBothWaysWithStdOptional) {
  for (const std::optional<std::string>& o : {std::optional<std::string>(), std::optional<std::string>(kLong)}) {
    const Boxed boxed = o;
    EXPECT_EQ(boxed.has_value(), o.has_value());
    EXPECT_EQ(boxed, o);
    const std::optional<std::string> back = boxed;
    EXPECT_EQ(back, o);
    Boxed assigned = std::string("before");
    assigned = o;
    EXPECT_EQ(assigned, o);
  }
  Boxed moved_from = kLong;
  const Boxed moved = std::move(moved_from);
  EXPECT_EQ(moved, kLong);
  Boxed emplaced;
  emplaced.emplace(3, 'y');
  EXPECT_EQ(emplaced, std::string("yyy"));
  emplaced.reset();
  EXPECT_EQ(emplaced, std::nullopt);
}

}  // namespace
}  // namespace zuv::kernel
