// Known answers computed outside this code base: Argon2id with Debian's `argon2` command and
// with Python's `cryptography` (an independent implementation), AES-256-GCM with Python's
// `cryptography`. Regenerate with:
//   printf '0123456789abcdef0123456789ABCDEF' |
//     argon2 ombra-lute-r7-pinwheel -id -t 2 -k 19456 -p 1 -l 32 -r
//   python3: AESGCM(bytes(range(32))).encrypt(bytes(range(100, 112)), plaintext, None)
#include <gtest/gtest.h>

#include <string>

#include "support/crypto/aes_gcm.h"
#include "support/crypto/argon2id.h"

namespace quillmere {
namespace {

std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Key32 sequence_key() {
  Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

GcmNonce sequence_nonce() {
  GcmNonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(100 + i);
  return nonce;
}

constexpr Argon2idParams kCredentialParams{19456, 2, 1};

TEST(Argon2idKnownAnswer, TextPassword) {
  const Key32 out = argon2id_hash(as_bytes("0123456789abcdef0123456789ABCDEF"), "ombra-lute-r7-pinwheel",
                                  kCredentialParams);
  EXPECT_EQ(hex(out), "45f0dbb43b57878c4c770d2e71ac4e8e20461bfaaf7235650b4f42777f30dffc");
}

TEST(Argon2idKnownAnswer, BinaryPassword) {
  const Key32 password = sequence_key();
  const Key32 out = argon2id_hash(password, "ombra-lute-r7-pinwheel", kCredentialParams);
  EXPECT_EQ(hex(out), "1e84164348251b73fa8a3bcc0337df29ea0235339b4de8b8117bc3ac83b52f98");
}

TEST(Argon2id, RejectsBadParameters) {
  EXPECT_THROW(argon2id_hash(as_bytes("x"), "short", kCredentialParams), std::runtime_error);
}

struct GcmCase {
  std::string plaintext;
  std::string sealed_hex;
};

class AesGcmKnownAnswer : public ::testing::TestWithParam<GcmCase> {};

TEST_P(AesGcmKnownAnswer, SealsAndOpens) {
  const auto& c = GetParam();
  const Bytes sealed = aes256_gcm_seal(sequence_key(), sequence_nonce(), as_bytes(c.plaintext));
  EXPECT_EQ(hex(sealed), c.sealed_hex);
  const GcmOpened opened = aes256_gcm_open(sequence_key(), sequence_nonce(), sealed);
  ASSERT_EQ(opened.error, "");
  EXPECT_EQ(std::string(opened.plaintext.begin(), opened.plaintext.end()), c.plaintext);
}

INSTANTIATE_TEST_SUITE_P(
    Python, AesGcmKnownAnswer,
    ::testing::Values(GcmCase{"hunter22", "206eb0121c9b64ac95aa5afbb9cf4f5e1cd8270631ce249a"},
                      GcmCase{"", "609bd50f6ad76df665f048ba8c5fd706"},
                      GcmCase{"p\xc3\xa4ss w\xc3\xb6rd \xe2\x9c\x93",
                              "38d87a150ac9215d88103bc838f9f9027d616d35e73dab3991ea22a7212305"}));

TEST(AesGcm, RefusesDamagedShortOrForeignInput) {
  Bytes sealed = aes256_gcm_seal(sequence_key(), sequence_nonce(), as_bytes("hunter22"));
  Key32 other = sequence_key();
  other[0] ^= 1;
  EXPECT_NE(aes256_gcm_open(other, sequence_nonce(), sealed).error, "");
  Bytes damaged = sealed;
  damaged[3] ^= 0x80;
  EXPECT_NE(aes256_gcm_open(sequence_key(), sequence_nonce(), damaged).error, "");
  const Bytes short_input(sealed.begin(), sealed.begin() + 15);
  EXPECT_NE(aes256_gcm_open(sequence_key(), sequence_nonce(), short_input).error, "");
  EXPECT_TRUE(aes256_gcm_open(other, sequence_nonce(), sealed).plaintext.empty());
}

}  // namespace
}  // namespace quillmere
