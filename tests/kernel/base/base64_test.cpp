// Base64: RFC 4648 vectors, round trips, refusals, and what each reading rule accepts.
#include <gtest/gtest.h>

#include "kernel/base/base64.hpp"

#include <optional>

namespace zuv::kernel {
namespace {

// Pins the exact text the encoder writes and the exact answer the decoder gives, against tables of
// literal cases walked row by row. Encoding and decoding are first checked as inverses, then bad
// text is matched with the error it must give, then each text is read under the three rules side
// by side. This helper turns literals into the byte vectors that the encoder takes and the
// decoder's results are compared with.
std::vector<std::uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RfcVectorsRoundTrip) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64_encode(b(plain)), coded);
    EXPECT_EQ(base64_decode(coded).value(), b(plain));
  }
  // Covers each byte value once; 256 is 85 groups of three and one byte over, so the text also
  // ends in padding.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
  // The group starting at byte 0xf9 has top six bits 111110, which is 62 or '+'; the next starts
  // at 0xfc with 111111, which is 63 or '/'. An encoder using '-' and '_' would fail here.
  EXPECT_NE(base64_encode(all).find('+'), std::string::npos);
  EXPECT_NE(base64_encode(all).find('/'), std::string::npos);
}

TEST(Base64, Refusals) {
  // With no rule named, the decoder must refuse even what Groups takes, such as "Zg==Zm9v". Length
  // is reported ahead of content: "Zm9v\n" has five characters, so the answer is BadLength
  // although the newline is no base64 character either. In "Zh==", 'h' is 33 (100001), and its low
  // four bits, which belong to no byte, are not zero.
  const std::pair<const char*, Base64Error> cases[] = {
      {"Zg=", Base64Error::BadLength},     {"Zm9v\n", Base64Error::BadLength}, {"Zm9-", Base64Error::BadCharacter},
      {"Zm_v", Base64Error::BadCharacter}, {"Z===", Base64Error::BadPadding},  {"Zg==Zm9v", Base64Error::BadPadding},
      {"Zh==", Base64Error::BadPadding},   {"Zm9=", Base64Error::BadPadding},  {"Zm=v", Base64Error::BadPadding},
  };
  for (const auto& [text, err] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), err) << text;
    EXPECT_FALSE(error_message(err).empty());
  }
  // Lenient reading still refuses letters after padding, even with white space between.
  for (const char* text : {"Zg==Zm9v", "Zm=v", "Zg==\tZg=="}) {
    auto r = base64_decode(text, Base64Rule::Lenient);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), Base64Error::BadPadding) << text;
  }
}

// Each rule's answer, nothing meaning refused: canonical text for what this program wrote,
// groups for a peer's reply, lenient for a data URI's payload.
TEST(Base64, EachRuleAcceptsWhatItAlwaysHas) {
  using Out = std::optional<std::string>;
  // Differs from an empty string, which means accepted with no bytes: "Z===" is refused
  // canonically, but leniently its six bits make no whole byte and give "".
  const Out no;
  struct Case {
    std::string_view text;
    Out canonical, groups, lenient;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"Zm9vYmFy", "foobar", "foobar", "foobar"},
      {"Zg==", "f", "f", "f"},
      {"Zm8=", "fo", "fo", "fo"},
      {"Zg==Zm9v", no, "ffoo", no},  // leniently, '=' only ends the text
      {"Zh==", no, "f", "f"},        // bits under the padding
      {"Zm9=", no, "fo", "fo"},
      {" Zm9v", no, no, "foo"},
      {"Zm 9v", no, no, "foo"},
      {"Zg==\r\n\t\f", no, no, "f"},
      {"Zm9v\v", no, no, no},  // a vertical tab is no white space to any rule
      {"Z===", no, no, ""},
      {"====", no, no, ""},
      {"Zm=v", no, no, no},
      {"A=AA", no, no, no},
      {"Zg==\n Zg==", no, no, no},
      {"Zm9v====", no, no, "foo"},  // a group of padding alone adds nothing
      {"Zm8 =\n", no, no, "fo"},
      {"Zm9", no, no, no},
      {"AAAAA", no, no, no},
      {"Zm9-", no, no, no},
      {"Zm_v", no, no, no},
      {"Zm9\xc3", no, no, no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& [rule, want] :
         {std::pair{Base64Rule::Canonical, c.canonical}, std::pair{Base64Rule::Groups, c.groups},
          std::pair{Base64Rule::Lenient, c.lenient}}) {
      const auto got = base64_decode(c.text, rule);
      // Must stop the test on a mismatch, since the comparison below dereferences the expected
      // value whenever a result came back.
      ASSERT_EQ(got.has_value(), want.has_value()) << static_cast<int>(rule);
      if (got) {
        EXPECT_EQ(std::string(got->begin(), got->end()), *want) << static_cast<int>(rule);
      }
    }
  }
}

}  // namespace
}  // namespace zuv::kernel
