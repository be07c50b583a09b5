#include "providers/database/runtime/ssh/rsa_signature_hash.h"

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

TEST(RsaSignatureHash, FirstOfSha512Sha256Sha1ThatTheServerLists) {
  struct Case {
    std::optional<std::string_view> list;
    RsaSignatureHash expected;
  };
  const Case cases[] = {
      {"ssh-ed25519,rsa-sha2-256,rsa-sha2-512", RsaSignatureHash::Sha512},
      {"rsa-sha2-256", RsaSignatureHash::Sha256},
      {"ssh-rsa,ssh-ed25519", RsaSignatureHash::Sha1},
      {"ssh-ed25519,rsa-sha2-5121", RsaSignatureHash::Sha256},
      {"", RsaSignatureHash::Sha256},
      {std::nullopt, RsaSignatureHash::Sha256},
  };
  for (const auto& c : cases)
    EXPECT_EQ(select_rsa_signature_hash(c.list), c.expected) << c.list.value_or("(none)");
}

}  // namespace
}  // namespace quillmere::testing
