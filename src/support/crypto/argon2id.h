#pragma once

#include <cstdint>
#include <string_view>

#include "support/crypto/bytes.h"

namespace quillmere {

struct Argon2idParams {
  std::uint32_t memory_kib;
  std::uint32_t passes;
  std::uint32_t lanes;
};

// Argon2id, version 0x13, 32-byte output, no secret and no associated data. Throws
// std::runtime_error with the library's error text.
Key32 argon2id_hash(ByteView password, std::string_view salt, const Argon2idParams& params);

}  // namespace quillmere
