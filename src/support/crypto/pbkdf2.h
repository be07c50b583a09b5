#pragma once

#include <cstdint>

#include "support/crypto/bytes.h"

namespace quillmere {

// PBKDF2 with HMAC-SHA256 (RFC 8018), 32-byte output, over the password's bytes exactly as given.
// Throws std::runtime_error with the library's error text.
Key32 pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations);

}  // namespace quillmere
