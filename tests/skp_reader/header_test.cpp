// The header records, the container test and the reading context.
#include <gtest/gtest.h>

#include "skp_helpers.hpp"
#include "skp_reader/ctx.hpp"
#include "skp_reader/header.hpp"

namespace zuv::tarvik {
namespace {

using testing::Bytes;

// Three header records with the identifier between the second and third, four skipped bytes,
// then `stream`.
Bytes file_with(std::string_view version, const Bytes& stream) {
  Bytes b;
  b.str("SketchUp Model").str(version);
  // Sixteen different values make a swapped or shifted byte show up in the identifier text.
  for (int i = 0; i < 16; ++i) b.u8(static_cast<std::uint8_t>(0xA0 + i));
  b.str("x").zeros(4).append(stream);
  return b;
}

Bytes version_map(std::initializer_list<std::pair<const char*, std::uint32_t>> entries) {
  Bytes b;
  b.new_class("CVersionMap", 1);
  for (const auto& [name, v] : entries) b.str(name).u32(v);
  // The closing name and a zero value are written even when entries is empty, so version_map({})
  // is still a complete map.
  return b.str("End-Of-Version-Map").u32(0);
}

TEST(Header, RecordsIdentifierAndStreamStart) {
  const Bytes f = file_with("{17.0.1}", version_map({}));
  auto h = header::parse_header(f.b);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->version, "{17.0.1}");
  EXPECT_EQ(h->id, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  // Strings take four bytes of prefix and two per character: 4 + 28 for "SketchUp Model", 4 + 16
  // for the eight-character version, 16 for the identifier, 4 + 2 for "x" and 4 skipped, which
  // makes 78.
  const std::size_t start = 4 + 28 + 4 + 16 + 16 + 4 + 2 + 4;
  EXPECT_EQ(header::object_stream_start(f.b), start);
  const auto c = ctx::detect_container(f.b);
  EXPECT_FALSE(c.foreign);
  EXPECT_EQ(c.stream, start);
}

TEST(Header, ForeignLayouts) {
  Bytes changed = file_with("{17.0}", version_map({}));
  const std::size_t start = *header::object_stream_start(changed.b);
  // The three header records stay intact, so the refusal comes from the start of the object stream
  // alone.
  changed.b[start] = 0x12;
  EXPECT_TRUE(ctx::detect_container(changed.b).foreign);
  Bytes cut = file_with("{17.0}", Bytes());
  cut.b.resize(cut.size() - 4);  // ends right after the third record
  EXPECT_TRUE(ctx::detect_container(cut.b).foreign);
  EXPECT_TRUE(ctx::detect_container(Bytes().raw("PK\x03\x04 not a skp").b).foreign);
}

TEST(Header, LengthByteHasNoEscape) {
  Bytes b;
  // In MFC string archives a length byte of 0xFF announces a longer length field. Here it must
  // simply mean 255 characters, so the record is 4 + 510 = 514 bytes long.
  b.u8(0xFF).u8(0xFE).u8(0xFF).u8(0xFF);
  for (int i = 0; i < 255; ++i) b.u16('a');
  auto r = header::read_str_record(b.b, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, std::string(255, 'a'));
  EXPECT_EQ(r->second, b.size());
  // One missing byte cuts the last character in half; the read must fail rather than return 254
  // characters.
  b.b.pop_back();
  EXPECT_FALSE(header::read_str_record(b.b, 0));
}

TEST(Ctx, VersionWithoutBracesAndTheLaterClassVersion) {
  // CEdge is listed twice to show that the later entry replaces the earlier one.
  const Bytes f = file_with("{{17.0}}", version_map({{"CEdge", 1}, {"CFace", 3}, {"CEdge", 2}}));
  auto c = ctx::Ctx::of(f.b);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->version, "17.0");
  EXPECT_EQ(c->version_map.at("CEdge"), 2u);
  EXPECT_EQ(c->version_map.at("CFace"), 3u);
  // The braces are removed only in the context; the header keeps the text as stored.
  EXPECT_EQ(header::parse_header(f.b)->version, "{{17.0}}");
  // A stream that does not open with the version map gives no context.
  EXPECT_FALSE(ctx::Ctx::of(file_with("{17}", Bytes().new_class("CLoop", 1).zeros(5).u16(0)).b));
}

}  // namespace
}  // namespace zuv::tarvik
