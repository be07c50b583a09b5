#include "support/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

std::string decoded_text(std::string_view text) {
  const Base64Decoded d = base64_decode(text);
  EXPECT_EQ(d.error, "") << text;
  return std::string(d.bytes.begin(), d.bytes.end());
}

TEST(Base64, RoundTripsRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    EXPECT_EQ(decoded_text(encoded), plain);
  }
}

TEST(Base64, RefusesEveryNonCanonicalForm) {
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set, one pad
      "Zg==Zg==",  // padding inside
      "Z===",      // too much padding
      "====",      //
      "Zm9v\n",    // whitespace
      "Zm 9",      //
      "Zm-_",      // URL-safe alphabet
      "Zm9vY",     // length
  };
  for (const char* text : bad) EXPECT_NE(base64_decode(text).error, "") << text;
}

}  // namespace
}  // namespace quillmere
