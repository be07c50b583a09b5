/*
 * Offers SHA-1 and SHA-256 digests and HMACs over buffers held in memory.
 */
#pragma once

#include "support/crypto/bytes.h"

namespace quillmere {

enum class DigestKind { Sha1, Sha256 };

Bytes digest(DigestKind kind, ByteView data);
Bytes hmac(DigestKind kind, ByteView key, ByteView data);

}  // namespace quillmere
