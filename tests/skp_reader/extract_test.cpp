// Byte-pattern extraction: string markers, attributes, scenes, guides, images, materials.
#include <gtest/gtest.h>

#include "skp_helpers.hpp"
#include "skp_reader/extract.hpp"

namespace zuv::tarvik::extract {
namespace {

using testing::Bytes;

// str_markers() lists a marker by its bytes alone and does not check that its text fits; that is
// left to marker_name(), which returns nothing for the second one.
TEST(Extract, MarkersAndNames) {
  const Bytes b = Bytes().u8(1).str("abc").u8(0xFF).u8(0xFE).u8(0xFF).u8(0xFF);
  const auto ms = str_markers(b.b);
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].m, 1u);
  EXPECT_EQ(ms[0].n, 3u);
  EXPECT_EQ(marker_name(b.b, ms[0].n, ms[0].t), "abc");
  EXPECT_EQ(ms[1].n, 255u);
  EXPECT_FALSE(marker_name(b.b, ms[1].n, ms[1].t));  // 510 bytes of text do not follow

  // The two decoders differ on purpose in this check: marker_name() refuses text with an unpaired
  // surrogate, while matwalk::utf16() replaces it and also returns the offset behind the record.
  const Bytes lone = Bytes().u8(0xFF).u8(0xFE).u8(0xFF).u8(2).u16(0xD800).u16('a');
  EXPECT_FALSE(marker_name(lone.b, 2, 4));
  auto lenient = matwalk::utf16(lone.b, 0);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->first,
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(lenient->second, lone.size());

  // Empty text counts as printable; a tab and a no-break space do not.
  EXPECT_TRUE(is_printable("plain text"));
  EXPECT_TRUE(is_printable(""));
  EXPECT_FALSE(is_printable("tab\there"));
  EXPECT_FALSE(is_printable("nbsp\xC2\xA0"));
}

// A string is an attribute when a type byte and a fitting value follow: 4 is a 32-bit integer, 6 a
// double, 7 a boolean. Integers of a million are refused and -999,999 passes. Doubles are rounded
// to six places, so 0.12345675 becomes 0.123457. Results keep the order of the data.
TEST(Extract, Attributes) {
  Bytes b;
  b.str("CFace").u8(4).u32(5);        // class-like: skipped
  b.str("Cx").u8(4).u32(7);           // not class-like
  b.str("big").u8(4).u32(1'000'000);  // refused
  b.str("neg").u8(4).u32(static_cast<std::uint32_t>(-999'999));
  b.str("ratio").u8(6).f64(0.12345675);
  b.str("flag").u8(7).u8(1);
  b.str("odd").u8(7).u8(2);  // not a boolean
  const auto attrs = attributes(b.b);
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_EQ(attrs[0].name, "Cx");
  EXPECT_EQ(std::get<std::int32_t>(attrs[0].value), 7);
  EXPECT_EQ(std::get<std::int32_t>(attrs[1].value), -999'999);
  EXPECT_DOUBLE_EQ(std::get<double>(attrs[2].value), 0.123457);
  EXPECT_TRUE(std::get<bool>(attrs[3].value));
}

// Positions are converted from inches to metres: 39.37007874015748 × 0.0254 = 1. Directions are
// not scaled and must have unit length: 0.6² + 0.8² = 1 passes, while 1.000002 is far enough off
// for the second guide to be dropped.
TEST(Extract, ScenesAndGuides) {
  Bytes b;
  b.str("Scene 1").u8(0xFF).u8(0xFE).u8(0xFF).u8(0).u8(0x7F).zeros(3).u8(0).u8(0x80);
  const auto guide_at = b.size();
  b.raw("CConstructionLine").zeros(15).f64(39.37007874015748).f64(0).f64(-78.74015748031496);
  b.f64(0).f64(0.6).f64(0.8);
  b.raw("CConstructionLine").zeros(15).f64(0).f64(0).f64(0).f64(1.000002).f64(0).f64(0);
  b.zeros(8);
  EXPECT_EQ(scenes(b.b), std::vector<std::string>{"Scene 1"});
  const auto gs = guides(b.b);
  ASSERT_EQ(gs.size(), 1u) << guide_at;
  EXPECT_EQ(gs[0].point, (std::array<double, 3>{1, 0, -2}));
  EXPECT_EQ(gs[0].direction, (std::array<double, 3>{0, 0.6, 0.8}));
}

// An image is listed when the 32-bit number right before its signature is a size that fits the
// data. The second one claims 100 bytes but only 84 are left from its start; the third claims 16,
// exactly what remains.
TEST(Extract, Images) {
  Bytes b;
  b.zeros(5).raw("\x89PNG\r\n\x1a\n");                 // at offset 5: never listed
  b.u32(4).u32(100).raw("\xFF\xD8\xFF").zeros(57);     // size beyond the data
  b.u32(1).u32(16).raw("\x89PNG\r\n\x1a\n").zeros(8);  // listed
  const auto imgs = images(b.b);
  ASSERT_EQ(imgs.size(), 1u);
  EXPECT_EQ(imgs[0].extension, "png");
  EXPECT_EQ(imgs[0].size, 16u);
}

// A plain material record: name, 0, colour, an empty string record, opacity and its flag.
Bytes plain(std::string_view name, std::uint8_t flag) {
  // `flag` decides whether the stored opacity counts: with 1 it is used, rounded from 0.55555 to
  // 0.5556, and with 2 the material is opaque.
  Bytes b;
  b.str(name).u16(0).u8(10).u8(20).u8(30).u8(255).u8(0xFF).u8(0xFE).u8(0xFF).u8(0).zeros(8).f64(0.55555).u8(flag).u8(0);
  return b;
}

// An embedded-texture material whose image is `image`.
Bytes embedded(std::string_view name, std::string_view image) {
  // The image's length stands right before its bytes, and the two sizes, the file name and the
  // colour are found behind the image. A wrong length would therefore lose those as well.
  Bytes b;
  b.str(name).u32(1).u16(0x8003).u32(0).u32(static_cast<std::uint32_t>(image.size())).raw(image);
  b.f64(12.3456).f64(7.0).str("tex.PNG").u8(1).u8(2).u8(3).u8(4).zeros(32);
  return b;
}

TEST(Extract, PlainMaterials) {
  const Bytes b = Bytes().append(plain("Glass", 1)).append(plain("Brick", 2));
  const auto [mats, shared] = materials(b.b);
  ASSERT_EQ(mats.size(), 2u);
  EXPECT_EQ(mats[0].name, "Glass");
  EXPECT_EQ(mats[0].colour, (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
  EXPECT_DOUBLE_EQ(mats[0].opacity, 0.5556);
  EXPECT_DOUBLE_EQ(mats[1].opacity, 1.0);
  EXPECT_FALSE(mats[0].texture);
  EXPECT_TRUE(shared.empty());
}

// Two bytes are too few for the JPEG signature FF D8 FF, so the second texture has no bytes, but
// its material stays listed. The ".PNG" name does not keep the first image's JPEG data from being
// accepted. Sizes are rounded to three places: 12.3456 becomes 12.346.
TEST(Extract, EmbeddedTextures) {
  const Bytes b = Bytes().append(embedded("Jpeg", "\xFF\xD8\xFF")).append(embedded("Short", "\xFF\xD8"));
  const auto [mats, shared] = materials(b.b);
  ASSERT_EQ(mats.size(), 2u);
  ASSERT_TRUE(mats[0].texture);
  ASSERT_TRUE(mats[0].texture->bytes);
  EXPECT_EQ(mats[0].texture->bytes->size(), 3u);
  EXPECT_EQ(mats[0].texture->file_name, "tex.PNG");
  EXPECT_EQ(mats[0].texture->size, (std::pair{12.346, 7.0}));
  EXPECT_EQ(mats[0].colour, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(mats[1].texture->bytes);
}

TEST(Extract, OverlappingTextureClaimsCopyAtMostTheFileSize) {
  // 200 markers, each claiming an image that starts right behind it and runs over all later
  // markers and a 4 KB payload: without a cap the copies would grow with the square of the size.
  const std::size_t claims = 200, record = 24, payload = 4096;
  // `record` must match what the loop writes: 6 bytes of string, 4 + 2 + 4 + 4 of fields and 4 of
  // signature make 24. The first claim is 4 + 199 × 24 + 4096 = 8876 bytes of a file of 8960; all
  // 200 together would come to 1,297,600.
  Bytes b;
  for (std::size_t i = 0; i < claims; ++i) {
    const std::size_t len = 4 + (claims - 1 - i) * record + payload;
    b.str("m").u32(1).u16(0x8003).u32(0).u32(static_cast<std::uint32_t>(len)).raw("\x89PNG");
  }
  b.zeros(payload + 64);
  const auto [mats, shared] = materials(b.b);
  std::size_t copied = 0, with_bytes = 0;
  for (const auto& m : mats) {
    if (m.texture && m.texture->bytes) {
      copied += m.texture->bytes->size();
      ++with_bytes;
    }
  }
  // The cap costs a texture its bytes, not the material its place in the list.
  EXPECT_EQ(mats.size(), claims);
  EXPECT_GT(with_bytes, 0u);
  EXPECT_LT(with_bytes, claims);
  EXPECT_LE(copied, b.size());
}

// The type is passed as an argument, so the data begins at the count behind it. Eight levels take
// 8 × 5 = 40 bytes and end at the size; a ninth exceeds the depth limit and gives no end. Type 5
// is unknown and gives none either.
TEST(Extract, AttributeValueEnds) {
  // Arrays nested n deep, the innermost holding one empty value (one level deeper still).
  auto nested = [](int n) {
    Bytes b;
    for (int i = 1; i < n; ++i) b.u32(1).u8(11);
    return b.u32(1).u8(0);
  };
  const Bytes eight = nested(8), nine = nested(9);
  EXPECT_EQ(matwalk::attr_value_end(eight.b, 0, 11, 0), eight.size());
  EXPECT_FALSE(matwalk::attr_value_end(nine.b, 0, 11, 0));
  EXPECT_FALSE(matwalk::attr_value_end(eight.b, 0, 5, 0));
  // A type 4 value is four bytes wide whatever they hold, so from offset 3 it ends at 7.
  EXPECT_EQ(matwalk::attr_value_end(eight.b, 3, 4, 0), 7u);
}

}  // namespace
}  // namespace zuv::tarvik::extract
