// Vertex welding map: first-seen indices survive growth far past the size hint and resets.
#include <gtest/gtest.h>

#include "mesh_export/weld.hpp"

namespace zuv::mesh_export {
namespace {

TEST(WeldMap, KeepsFirstIndicesThroughGrowthAndReset) {
  WeldMap<std::uint32_t, 3> map;
  for (std::size_t hint : {std::size_t{0}, std::size_t{5000}}) {
    map.reset(hint);
    bool added = false;
    for (std::uint32_t i = 0; i < 3000; ++i) {
      EXPECT_EQ(map.find_or_add({i, i * 7, 1}, i, added), i);
      EXPECT_TRUE(added);
    }
    for (std::uint32_t i = 0; i < 3000; ++i) {
      EXPECT_EQ(map.find_or_add({i, i * 7, 1}, 99999, added), i);
      EXPECT_FALSE(added);
    }
    EXPECT_EQ(map.size(), 3000u);
  }
  EXPECT_EQ(weld_bits(-0.0f), weld_bits(0.0f));
  EXPECT_EQ(weld_bits(-0.0), weld_bits(0.0));
  EXPECT_NE(weld_bits(-1.0f), weld_bits(1.0f));
}

}  // namespace
}  // namespace zuv::mesh_export
