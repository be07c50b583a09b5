#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/transfer/import_payload.h"
#include "support/crypto/bytes.h"

namespace quillmere {

// The key derivation count of every connection export. Files of other installations are sealed with
// exactly this count, and the envelope's "iterations" member is not read, so it cannot change.
inline constexpr std::uint32_t kExportKdfIterations = 100000;

// The "encryption" object of an envelope.
struct ExportEncryption {
  std::string algorithm;
  std::string kdf;
  std::uint32_t iterations = 0;
  std::string salt;  // Base64
  std::string iv;    // Base64
};

// A connection export file: an encrypted, versioned JSON text in UTF-8.
struct ExportEnvelope {
  std::uint32_t version = 0;
  std::string exported_at;
  std::string source;
  ExportEncryption encryption;
  std::string data;  // Base64 of the AES-256-GCM ciphertext followed by its 16-byte tag
};

// PBKDF2-HMAC-SHA256 of the password's bytes as given and the salt, kExportKdfIterations, 32 bytes.
// Throws AppError ENC_001 when the library fails.
Key32 derive_export_key(std::string_view password, ByteView salt);

// Seals the payload text under the password with a fresh 16-byte salt and 12-byte IV from the
// system random source. Throws AppError ENC_001: a random source that fails stops the export (no
// envelope without fresh bytes), as does a payload larger than the cipher allows.
ExportEnvelope seal_export_payload(ByteView payload, std::string_view password);

// The pretty text: two blanks per level, members in written order, no line break at the end.
std::string write_export_envelope(const ExportEnvelope& envelope);

// Reads the envelope's JSON: every member of "encryption" and "version", "encryption" and "data"
// are required; a repeated member or trailing text is refused. Throws AppError ENC_005 "malformed
// export file".
ExportEnvelope read_export_envelope(std::string_view text);

// Reads, checks, derives, decrypts and parses, in that order; the first failing step is the
// AppError (ENC_005 for the file's form, ENC_002 for a wrong password or altered data). Any
// password opens what was sealed under it, the empty one included.
ImportPayload open_export_envelope(std::string_view text, std::string_view password);

}  // namespace quillmere
