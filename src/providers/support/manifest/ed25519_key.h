#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Whether the 32 bytes are the encoding of a point on the Ed25519 curve, decoded as RFC 8032
// section 5.1.3 does: y below p, (y² − 1) / (d·y² + 1) a square mod p, and no x = 0 with the sign
// bit set. OpenSSL 3.0 takes some encodings that are no curve point (y = 2 among them) as keys,
// so keys are checked here before it sees them.
bool is_ed25519_point(const Ed25519PublicKey& key);

// Ed25519 (RFC 8032, no context, no pre-hash) over exactly `message`; false for any failure.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t, 64> signature,
                    std::string_view message);

}  // namespace quillmere
