#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::testing {

// An Ed25519 key pair made fresh at run time, standing in for a download service's signing key.
class Ed25519Signer {
 public:
  Ed25519Signer();
  ~Ed25519Signer();
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  // The raw 64-byte signature of exactly `message`.
  std::string sign(std::string_view message) const;

 private:
  void* key_;  // EVP_PKEY
  std::array<std::uint8_t, 32> public_key_{};
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);

}  // namespace quillmere::testing
