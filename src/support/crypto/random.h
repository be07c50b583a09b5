#pragma once

#include <span>

#include "support/crypto/bytes.h"

namespace quillmere {

// Fills `out` from the system's cryptographic random source. Throws std::runtime_error when the
// source fails; nothing is returned half-filled.
void fill_random(std::span<std::uint8_t> out);

}  // namespace quillmere
