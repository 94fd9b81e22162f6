// Damaged input: truncated prefixes and flipped bytes of the sample files must give a model with
// diagnostics or one of the two parse errors, never a crash or a hang (run under the sanitizers).
#include <gtest/gtest.h>

#include "skp_helpers.hpp"
#include "skp_reader/model.hpp"

namespace zuv::tarvik::model {
namespace {

// Parsing a prefix costs time linear in its length; the stride keeps each file's sweep to about
// this many bytes parsed in total, while the header region is swept byte by byte.
constexpr std::size_t kSweepBytes = 1'000'000;
constexpr std::size_t kHeaderRegion = 1024;

void expect_clean(std::span<const std::uint8_t> bytes, const std::string& what) {
  auto m = Model::parse(bytes);
  if (!m) return;  // UnsupportedContainer or MalformedHeader
  EXPECT_FALSE(m->diagnostics.empty()) << what;
  for (const auto& d : m->diagnostics) EXPECT_FALSE(to_string(d).empty()) << what;
  for (const auto& r : m->runs) {
    for (const auto& f : r.mesh.faces) {
      for (auto v : f.outer) ASSERT_LT(v, r.mesh.points.size()) << what;
      for (const auto& h : f.holes)
        for (auto v : h) ASSERT_LT(v, r.mesh.points.size()) << what;
    }
    for (const auto& e : r.mesh.edges) ASSERT_LT(std::max(e.start, e.end), r.mesh.points.size()) << what;
  }
}

TEST(Robustness, TruncatedPrefixes) {
  for (const std::string& name : testing::fixture_names()) {
    const auto bytes = testing::fixture(name);
    const std::size_t n = bytes.size();
    const std::size_t stride = std::max<std::size_t>(1, n * n / (2 * kSweepBytes)) | 1;
    for (std::size_t len = 0; len < n; len += len < kHeaderRegion ? 1 : stride) {
      expect_clean(std::span(bytes.data(), len), name + " cut at " + std::to_string(len));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Robustness, PrefixesBeforeTheStreamAreHeaderErrors) {
  const auto bytes = testing::fixture("small_square.skp");
  for (std::size_t len = 0; len < 40; ++len) {
    auto m = Model::parse(std::span(bytes.data(), len));
    ASSERT_FALSE(m) << len;
  }
}

TEST(Robustness, FlippedBytes) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (const std::string& name : testing::fixture_names()) {
    const auto intact = testing::fixture(name);
    auto m = Model::parse(intact);
    ASSERT_TRUE(m);
    // Half the flips land in the geometry the walk read, half anywhere.
    const std::size_t geo_start = m->runs.back().start, geo_len = m->runs.back().end - geo_start + 1;
    for (int variant = 0; variant < 24; ++variant) {
      auto bytes = intact;
      const int flips = 1 + variant % 4;
      for (int k = 0; k < flips; ++k) {
        const std::size_t at = variant % 2 ? geo_start + next() % geo_len : next() % bytes.size();
        bytes[std::min(at, bytes.size() - 1)] ^= static_cast<std::uint8_t>(1u << (next() % 8));
      }
      expect_clean(bytes, name + " variant " + std::to_string(variant));
    }
  }
}

}  // namespace
}  // namespace zuv::tarvik::model
