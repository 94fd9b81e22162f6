// Data URIs, buffer loading and accessor reading: strides, normalisation, sparse parts, bounds.
#include "gltf_import/accessor.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "gltf_import/buffers.hpp"

namespace zuv::gltf_import {
namespace {

using buffers::Bytes;

TEST(DataUri, DecodesBase64Only) {
  struct Case {
    const char* uri;
    std::optional<std::string> bytes;
  };
  // nullopt means refused, while an empty string is a successful decode of no bytes, as for
  // "====". Spaces, tabs and line breaks inside the digits are skipped. The first expected value
  // needs its explicit length because it starts with a zero byte.
  const Case cases[] = {
      {"data:application/octet-stream;base64,AAEC", std::string("\0\1\2", 3)},
      {"data:;base64,aGk=", "hi"},
      {"data:;base64,aA==", "h"},
      {"data:;base64, aG\n k=\r\t", "hi"},
      {"data:;base64,", ""},
      {"data:;base64,====", ""},
      {"data:;base64,aGk", std::nullopt},            // a group of three digits left over
      {"data:;base64,a-k=", std::nullopt},           // outside the alphabet
      {"data:;base64,aA==aGk=", std::nullopt},       // padding before the end
      {"data:text/plain,hi%20there", std::nullopt},  // not base64
      {"data:;base64", std::nullopt},                // no comma
      {"mesh.bin", std::nullopt},
      {"data", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto got = buffers::decode_data_uri(c.uri);
    // Stops here on a mismatch, so that *c.bytes below is read only when it holds a value.
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
    }
  }
}

TEST(Buffers, LoadTakesBinOrDataAndListsTheRest) {
  doc::Document d;
  // Buffers 0 and 4 have no URI and take the BIN chunk, 1 and 5 decode to "hi", 2 names an outside
  // file and 3 is a data URI that is not base64. Only 2 and 3 belong in `missing`, in buffer
  // order.
  d.buffers = {{std::nullopt, 4}, {"data:;base64,aGk=", 2}, {"external.bin", 8},
               {"data:,text", 4}, {std::nullopt, 4},        {"data:;base64,aGk=", 2}};
  const std::vector<std::uint8_t> bin{1, 2, 3, 4};
  std::vector<std::string> missing;
  // Views without a URI point into `bin`, and `list` below refers into `loaded`, so both must
  // outlive the checks.
  const buffers::Loaded loaded = buffers::load(d, std::span<const std::uint8_t>(bin), missing);
  const auto& list = loaded.views;
  ASSERT_EQ(list.size(), 6u);
  // Every buffer without URI shows the BIN chunk itself, never a copy of it.
  EXPECT_EQ(list[0]->data(), bin.data());
  EXPECT_EQ(list[4]->data(), bin.data());
  EXPECT_EQ(list[4]->size(), bin.size());
  EXPECT_EQ(std::string(list[1]->begin(), list[1]->end()), "hi");
  EXPECT_EQ(std::string(list[5]->begin(), list[5]->end()), "hi");
  EXPECT_FALSE(list[2]);
  EXPECT_FALSE(list[3]);
  EXPECT_EQ(missing, (std::vector<std::string>{"external.bin", "data:,text"}));
  // Emptied so that the count after the second load covers that load alone.
  missing.clear();
  EXPECT_FALSE(buffers::load(d, std::nullopt, missing).views[0]);  // no BIN chunk: absent, not listed
  EXPECT_EQ(missing.size(), 2u);
}

// Appends the value's bytes in host order, which is the little-endian layout glTF buffers use only
// on a little-endian host.
template <class T>
void append(Bytes& b, T v) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  b.insert(b.end(), raw, raw + sizeof(T));
}

/// One buffer of `bytes`, one view over all of it (with `stride` when non-zero), one accessor.
struct Fixture {
  doc::Document d;
  // `buffers` holds a span over this vector. Growing it, or copying the fixture, would leave that
  // span pointing at other memory than the fixture's own bytes.
  Bytes bytes;
  accessor::BufferList buffers;

  Fixture(Bytes b, std::uint32_t component, const char* type, std::uint64_t count, std::uint64_t stride = 0,
          std::uint64_t offset = 0)
      : bytes(std::move(b)) {
    // Sizes come from the member, since the parameter `b` has already been moved from. The buffer
    // needs no URI because the tests hand `buffers` to the accessor directly, without a load.
    d.buffers = {{std::nullopt, bytes.size()}};
    d.buffer_views = {{0, 0, bytes.size(), stride ? std::optional<std::uint64_t>(stride) : std::nullopt}};
    d.accessors = {{0, offset, component, false, count, type, std::nullopt}};
    buffers = {std::span<const std::uint8_t>(bytes)};
  }
};

TEST(Accessor, ReadsStridedFloatsAndNormalisedCoordinates) {
  Bytes b;
  // Each point is 12 bytes followed by a 4-byte filler, hence the stride of 16. A reader that
  // ignored the stride would start the second point at 99.
  for (float v : {1.0f, 2.0f, 3.0f, 99.0f, 4.0f, 5.0f, 6.0f, 99.0f}) append(b, v);
  Fixture f(b, 5126, "VEC3", 2, 16);
  const auto p = accessor::read_positions(f.d, f.buffers, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::array<float, 3>>{{1, 2, 3}, {4, 5, 6}}));

  // Unsigned bytes are divided by 255, so 51 gives 0.2 and 255 gives exactly 1. The 16-bit pair
  // below divides by 65535 in the same way.
  Fixture t(Bytes{0, 255, 51, 0}, 5121, "VEC2", 2);
  const auto uv = accessor::read_texcoords(t.d, t.buffers, 0);
  ASSERT_TRUE(uv);
  EXPECT_EQ(*uv, (std::vector<std::array<float, 2>>{{0.0f, 1.0f}, {0.2f, 0.0f}}));

  Bytes w;
  for (std::uint16_t v : {std::uint16_t{65535}, std::uint16_t{0}}) append(w, v);
  Fixture t16(w, 5123, "VEC2", 1);
  EXPECT_EQ(accessor::read_texcoords(t16.d, t16.buffers, 0)->at(0), (std::array<float, 2>{1.0f, 0.0f}));
}

TEST(Accessor, ReadsIndicesOfEachWidth) {
  struct Case {
    std::uint32_t component;
    Bytes bytes;
  };
  // The same indices 7, 0, 200 in one, two and four little-endian bytes each. 200 is above 127, so
  // a byte read as signed would show.
  const Case cases[] = {
      {5121, Bytes{7, 0, 200}},
      {5123, Bytes{7, 0, 0, 0, 200, 0}},
      {5125, Bytes{7, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Fixture f(c.bytes, c.component, "SCALAR", 3);
    const auto i = accessor::read_indices(f.d, f.buffers, 0);
    ASSERT_TRUE(i) << c.component;
    EXPECT_EQ(*i, (std::vector<std::uint32_t>{7, 0, 200}));
  }
}

TEST(Accessor, SparseSubstitution) {
  // Byte layout: nine floats at 0..35, the sparse index at 36, padding to 40, then the replacement
  // point at 40..51. The three views set below must match these offsets.
  Bytes b;
  for (float v : {0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 2.f, 2.f, 2.f}) append(b, v);  // base: three points
  b.push_back(2);                                                              // sparse index 2
  b.insert(b.end(), 3, 0);                                                     // padding
  for (float v : {7.f, 8.f, 9.f}) append(b, v);                                // its value
  Fixture f(b, 5126, "VEC3", 3);
  f.d.buffer_views = {{0, 0, 36, std::nullopt}, {0, 36, 1, std::nullopt}, {0, 40, 12, std::nullopt}};
  // One substitution: its index is a single byte in view 1, its value a point in view 2. Point 2
  // becomes (7, 8, 9) and the others keep their base values.
  f.d.accessors[0].sparse = doc::Sparse{1, {1, 0, 5121}, {2, 0}};
  const auto p = accessor::read_positions(f.d, f.buffers, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[2], (std::array<float, 3>{7, 8, 9}));
  EXPECT_EQ((*p)[1], (std::array<float, 3>{1, 1, 1}));

  f.d.accessors[0].buffer_view.reset();  // no base view: zeros under the substitution
  EXPECT_EQ((*accessor::read_positions(f.d, f.buffers, 0))[0], (std::array<float, 3>{0, 0, 0}));
  // 2^40 points of 12 bytes would need about 13 TB of zeros, so the count alone must be enough to
  // refuse them before anything is allocated.
  f.d.accessors[0].count = std::uint64_t{1} << 40;  // zeros no byte backs: refused
  EXPECT_FALSE(accessor::read_positions(f.d, f.buffers, 0));
  f.d.accessors[0].count = 2;  // sparse index 2 past the count
  EXPECT_FALSE(accessor::read_positions(f.d, f.buffers, 0));
}

TEST(Accessor, AbsentWhenAnythingDoesNotFit) {
  // 24 bytes are exactly two VEC3 float points, which is what "fits" reads; each other case breaks
  // one limit.
  Bytes b(24, 0);
  struct Case {
    const char* label;
    std::uint64_t count, stride, offset, view_length;
    bool buffer_present;
  };
  // With stride 16 the second point ends at 16 + 12 = 28, past 24; with offset 4 it ends at 28 as
  // well. The huge count is picked for overflow: 2^62 * 12 is a multiple of 2^64, so an unchecked
  // 64-bit product would wrap to 0 and seem to fit.
  const Case cases[] = {
      {"fits", 2, 0, 0, 24, true},
      {"one too many", 3, 0, 0, 24, true},
      {"offset past view", 1, 0, 28, 24, true},
      {"offset pushes last", 2, 0, 4, 24, true},
      {"stride pushes last", 2, 16, 0, 24, true},
      {"view past buffer", 1, 0, 0, 28, true},
      {"huge count", std::uint64_t{1} << 62, 0, 0, 24, true},
      {"buffer absent", 1, 0, 0, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f(b, 5126, "VEC3", c.count, c.stride, c.offset);
    // Set after construction, because the fixture makes its view as long as the whole buffer.
    f.d.buffer_views[0].byte_length = c.view_length;
    if (!c.buffer_present) f.buffers[0].reset();
    // The label decides the expectation: only the case called "fits" may succeed, so renaming it
    // changes what is tested.
    EXPECT_EQ(accessor::read_positions(f.d, f.buffers, 0).has_value(), std::string(c.label) == "fits");
  }
}

}  // namespace
}  // namespace zuv::gltf_import
