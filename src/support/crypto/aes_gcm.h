#pragma once

#include <array>
#include <optional>
#include <string>

#include "support/crypto/bytes.h"

namespace quillmere {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
using GcmNonce = std::array<std::uint8_t, kGcmNonceSize>;

// AES-256-GCM without associated data. Returns the ciphertext followed by the 16-byte tag.
// Throws std::runtime_error with the library's error text when the cipher fails.
Bytes aes256_gcm_seal(const Key32& key, const GcmNonce& nonce, ByteView plaintext);

// The plaintext (a stored secret) is wiped when the result goes away.
struct GcmOpened {
  ~GcmOpened() { secure_wipe(plaintext.data(), plaintext.size()); }

  Bytes plaintext;
  // Empty on success; otherwise why the data did not authenticate.
  std::string error;
};

// Opens ciphertext-plus-tag. A wrong key, damaged data and input shorter than the tag all fail
// the same way: nothing of an unauthenticated plaintext is returned.
GcmOpened aes256_gcm_open(const Key32& key, const GcmNonce& nonce, ByteView sealed);

}  // namespace quillmere
