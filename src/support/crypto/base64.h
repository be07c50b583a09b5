#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/crypto/bytes.h"

namespace quillmere {

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(ByteView data);

struct Base64Decoded {
  Bytes bytes;
  // Empty on success; otherwise what is wrong with the input and where.
  std::string error;
};

// Strict: the length must be a multiple of four, padding only at the end and only as much as
// needed, no whitespace, and the unused bits of the last symbol must be zero, so every byte
// sequence has exactly one accepted text.
Base64Decoded base64_decode(std::string_view text);

}  // namespace quillmere
