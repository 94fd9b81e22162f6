// Base64: RFC 4648 vectors, round trips and refusals.
#include <gtest/gtest.h>

#include "api/base64.hpp"

namespace zuv::api {
namespace {

// Takes the characters byte for byte with no terminator, so "" gives an empty vector.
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
  // Every byte value once: 256 bytes are 85 groups of three and one byte over, so the padded tail
  // is covered too.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
  // The standard alphabet and the URL-safe one differ only in these two characters, so both must
  // turn up.
  EXPECT_NE(base64_encode(all).find('+'), std::string::npos);
  EXPECT_NE(base64_encode(all).find('/'), std::string::npos);
}

TEST(Base64, Refusals) {
  // Length is judged first: "Zm9v\n" has five characters and answers BadLength despite its line
  // feed. "Zh==" has a proper shape, but h stands for 33 (100001), whose low four bits would be
  // lost.
  const std::pair<const char*, Base64Error> cases[] = {
      {"Zg=", Base64Error::BadLength},     {"Zm9v\n", Base64Error::BadLength}, {"Zm9-", Base64Error::BadCharacter},
      {"Zm_v", Base64Error::BadCharacter}, {"Z===", Base64Error::BadPadding},  {"Zg==Zm9v", Base64Error::BadPadding},
      {"Zh==", Base64Error::BadPadding},   {"Zm9=", Base64Error::BadPadding},  {"Zm=v", Base64Error::BadPadding},
  };
  for (const auto& [text, err] : cases) {
    auto r = base64_decode(text);
    // Stops here on a success, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), err) << text;
    EXPECT_FALSE(kernel::error_message(err).empty());
  }
}

}  // namespace
}  // namespace zuv::api
