// Ordering entries by key: the bucketed pass against a plain sort of (key, position).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mesh_heal/key_sort.hpp"

namespace zuv::mesh_heal {
namespace {

TEST(SortedByKey, MatchesAPlainSortForEveryWidthAndSize) {
  struct Case {
    unsigned width;
    std::size_t count;
    std::uint64_t distinct;  // keys drawn from this many values (repeats test the tie order); 0: all the top key
  };
  const Case cases[] = {{0, 3, 1},        {1, 5000, 2},       {17, 0, 1},        {17, 1, 1},
                        {17, 20000, 300}, {40, 70000, 70000}, {64, 70000, 5000}, {64, 9000, 0}};
  std::mt19937_64 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << ", " << c.count << " keys");
    const std::uint64_t top = c.width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << c.width) - 1;
    std::vector<std::uint64_t> values(std::max<std::size_t>(c.distinct, 1));
    for (auto& v : values) v = c.distinct == 0 ? top : rng() & top;
    std::vector<std::uint64_t> keys(c.count);
    for (auto& k : keys) k = values[rng() % values.size()];

    std::vector<std::pair<std::uint64_t, std::uint32_t>> want;
    for (std::uint32_t i = 0; i < keys.size(); ++i) want.emplace_back(keys[i], i);
    std::sort(want.begin(), want.end());
    const std::vector<KeyedIndex> got = sorted_by_key(keys, c.width);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].key, want[i].first) << "at " << i;
      ASSERT_EQ(got[i].index, want[i].second) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace zuv::mesh_heal
