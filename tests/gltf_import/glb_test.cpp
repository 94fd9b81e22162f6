// GLB container: header and chunk errors with their exact texts, and every truncated prefix.
#include "gltf_import/glb.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zuv::gltf_import::glb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Shifts the value out lowest byte first, so the result is little-endian on any host: 2 becomes 2,
// 0, 0, 0.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One chunk as make_glb writes it. `declared` can differ from the real data size, which is how the
// cases get a length field that runs past the data.
struct ChunkSpec {
  const char* type;  // four bytes
  std::string data;
  std::uint32_t declared = 0xFFFFFFFFu;  // all ones: the data's own length
};

// Writes a 12-byte header, then for each chunk its length, type and data. Data goes in as given,
// without padding to four bytes, so {kJson, "{}"} makes a file of 12 + 8 + 2 = 22 bytes. With
// `right_total` false the header claims far more bytes than there are.
Bytes make_glb(std::vector<ChunkSpec> chunks, std::uint32_t version = 2, bool right_total = true) {
  Bytes body;
  for (const ChunkSpec& c : chunks) {
    put32(body, c.declared == 0xFFFFFFFFu ? static_cast<std::uint32_t>(c.data.size()) : c.declared);
    body.insert(body.end(), c.type, c.type + 4);
    body.insert(body.end(), c.data.begin(), c.data.end());
  }
  Bytes out{'g', 'l', 'T', 'F'};
  put32(out, version);
  put32(out, right_total ? static_cast<std::uint32_t>(12 + body.size()) : 0x7FFFFFFFu);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

/// `b` with `n` more bytes counted in its total length (a partial chunk header).
Bytes with_tail(Bytes b, std::uint8_t n) {
  b.insert(b.end(), n, 0);
  // Byte 8 is the lowest byte of the total length, after magic and version. Only that byte is
  // changed, so the new total must stay below 256: 22 + 4 = 26 here.
  b[8] = static_cast<std::uint8_t>(b[8] + n);
  return b;
}

constexpr char kJson[] = "JSON";
// The fourth byte of this type is a real zero, written out because make_glb copies exactly four
// bytes.
constexpr char kBin[] = {'B', 'I', 'N', '\0'};

TEST(Glb, ReadsJsonAndBinChunks) {
  // The two trailing spaces are part of the JSON chunk and must come back with it. The BIN data
  // ends in a zero byte, so its string needs the explicit length.
  const Bytes b = make_glb({{kJson, "{\"asset\":{}}  "}, {kBin, std::string("\x01\x02\x03\x00", 4)}});
  const auto c = read_container(b);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->json, "{\"asset\":{}}  ");
  ASSERT_TRUE(c->bin);
  EXPECT_EQ(c->bin->size(), 4u);
  EXPECT_EQ((*c->bin)[1], 2);
}

// Input that does not start with the magic is handed back whole as JSON text with no BIN part. It
// is not parsed here, which is why even "glT" succeeds.
TEST(Glb, PlainTextIsJson) {
  const std::string text = "{}";
  const auto c = read_container({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->json, "{}");
  EXPECT_FALSE(c->bin);
  const Bytes glt{'g', 'l', 'T'};  // shorter than the magic: JSON text
  ASSERT_TRUE(read_container(glt));
}

TEST(Glb, ErrorsHaveTheirTexts) {
  struct Case {
    const char* label;
    Bytes bytes;
    const char* message;
  };
  // Each container is sound up to the one flaw named by its label. "no chunk" has a correct total
  // of 12 and fails on the missing chunk header, "half second header" has 4 of the 8 bytes it
  // needs, and the "too long" cases declare 100 and 9 bytes over 2 and 4.
  const Case cases[] = {
      {"short header", Bytes{'g', 'l', 'T', 'F', 2, 0, 0}, "failed to fill whole buffer"},
      {"total past end", make_glb({{kJson, "{}"}}, 2, false), "could not completely read the object"},
      {"version 1", make_glb({{kJson, "{}"}}, 1), "unsupported version"},
      {"no chunk", make_glb({}), "failed to fill whole buffer"},
      {"bin first", make_glb({{kBin, "xxxx"}}), "was not expecting BIN\\0 chunk"},
      {"unknown first", make_glb({{"ABCD", "xxxx"}}), "unknown chunk type"},
      {"json too long", make_glb({{kJson, "{}", 100}}), "JSON chunk length exceeds that of slice"},
      {"two json", make_glb({{kJson, "{}"}, {kJson, "{}"}}), "was not expecting JSON chunk"},
      {"unknown second", make_glb({{kJson, "{}"}, {"ABCD", "{}"}}), "unknown chunk type"},
      {"bin too long", make_glb({{kJson, "{}"}, {kBin, "abcd", 9}}), "BIN\\0 chunk length exceeds that of slice"},
      {"half second header", with_tail(make_glb({{kJson, "{}"}}), 4), "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = read_container(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(Glb, EveryTruncatedPrefixFailsCleanly) {
  const Bytes b = make_glb({{kJson, "{\"asset\":{\"version\":\"2.0\"}}"}, {kBin, std::string(16, '\x7f')}});
  // Starts at 4 because a shorter prefix lacks the full magic and would be accepted as JSON text.
  // A cut at 12 + 8 + 27 = 47 bytes leaves a complete JSON chunk, yet it must fail too, since the
  // header still declares all 71 bytes.
  for (std::size_t n = 4; n < b.size(); ++n) {
    const Bytes prefix(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    const auto r = read_container(prefix);
    ASSERT_FALSE(r) << n;
    EXPECT_FALSE(r.error().empty());
  }
}

}  // namespace
}  // namespace zuv::gltf_import::glb
