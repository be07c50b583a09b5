/*
 * Seals a payload into a password-protected JSON envelope and opens such envelopes again. Sealing
 * draws a random salt and IV, derives a key from password and salt, encrypts the payload and
 * stores the binary parts as Base64. Opening goes the other way, starting from the stored salt and
 * IV. Both directions share one key derivation, so changing it would leave existing files
 * unreadable.
 */
#include "services/transfer/export_envelope.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/crypto/aes_gcm.h"
#include "support/crypto/base64.h"
#include "support/crypto/pbkdf2.h"
#include "support/crypto/random.h"
#include "support/error/app_error.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"
#include "support/text/utf8_validate.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

template <>
struct JsonReader<ExportEncryption> {
  static ExportEncryption read(const Json& node) {
    using E = ExportEncryption;
    // All five members must be present, though opening a file takes only the salt and the IV from
    // them.
    static constexpr auto reader =
        record_reader<E>("ExportEncryption", required_field<&E::algorithm>("algorithm"),
                         required_field<&E::kdf>("kdf"), required_field<&E::iterations>("iterations"),
                         required_field<&E::salt>("salt"), required_field<&E::iv>("iv"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<ExportEnvelope> {
  static ExportEnvelope read(const Json& node) {
    using E = ExportEnvelope;
    // The export time and source are informative only: a file without them still opens.
    static constexpr auto reader = record_reader<E>(
        "ExportEnvelope", required_field<&E::version>("version"),
        defaulted_field<&E::exported_at>("exportedAt"), defaulted_field<&E::source>("source"),
        required_field<&E::encryption>("encryption"), required_field<&E::data>("data"));
    return reader.read(node);
  }
};

namespace {

// Written into each new envelope and also the highest version that opening accepts.
constexpr std::uint32_t kEnvelopeVersion = 1;
constexpr std::size_t kSaltSize = 16;

AppError malformed(std::string message) { return AppError(AppErrorKind::ENC_005, std::move(message)); }

// `what` names the member in the error message, so the user learns which part of the file is
// damaged.
Bytes decode_member(const std::string& text, const char* what) {
  Base64Decoded decoded = base64_decode(text);
  if (!decoded.error.empty()) throw malformed(fmt::format("{} base64 decode failed", what));
  return std::move(decoded.bytes);
}

}  // namespace

Key32 derive_export_key(std::string_view password, ByteView salt) {
  try {
    return pbkdf2_hmac_sha256(as_bytes(password), salt, kExportKdfIterations);
  } catch (const std::runtime_error&) {
    throw AppError(AppErrorKind::ENC_001, "key derivation failed");
  }
}

ExportEnvelope seal_export_payload(ByteView payload, std::string_view password) {
  std::array<std::uint8_t, kSaltSize> salt{};
  GcmNonce iv{};
  try {
    // Both values are drawn anew for every export. Reusing an IV under the same key would break
    // AES-GCM, and a new salt gives a new key even for a repeated password.
    fill_random(salt);
    fill_random(iv);
  } catch (const std::runtime_error&) {
    throw AppError(AppErrorKind::ENC_001, "the system random source failed; nothing was exported, try again");
  }
  Key32 key = derive_export_key(password, salt);
  // Placed right after the derivation so that the key is covered on every way out, including a
  // failed encryption.
  const WipeOnExit wipe_key(key);
  Bytes sealed;
  try {
    sealed = aes256_gcm_seal(key, iv, payload);
  } catch (const std::runtime_error&) {
    throw AppError(AppErrorKind::ENC_001, "AES-GCM encrypt failed");
  }

  ExportEnvelope envelope;
  envelope.version = kEnvelopeVersion;
  envelope.exported_at = utc_datetime_to_rfc3339(utc_now());
  envelope.source = "Quillmere";
  // Filled by position: salt and IV are both strings, so swapping them would still compile but
  // yield files that do not open. The 12-byte IV becomes 16 Base64 characters.
  envelope.encryption = {"aes-256-gcm", "pbkdf2", kExportKdfIterations, base64_encode(salt),
                         base64_encode(iv)};
  envelope.data = base64_encode(sealed);
  return envelope;
}

std::string write_export_envelope(const ExportEnvelope& envelope) {
  Json encryption = Json::object();
  encryption["algorithm"] = envelope.encryption.algorithm;
  encryption["kdf"] = envelope.encryption.kdf;
  encryption["iterations"] = envelope.encryption.iterations;
  encryption["salt"] = envelope.encryption.salt;
  encryption["iv"] = envelope.encryption.iv;
  Json out = Json::object();
  out["version"] = envelope.version;
  out["exportedAt"] = envelope.exported_at;
  out["source"] = envelope.source;
  out["encryption"] = std::move(encryption);
  out["data"] = envelope.data;
  // With the replace handler, invalid UTF-8 in a string is written as U+FFFD; the default handler
  // would throw.
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

ExportEnvelope read_export_envelope(std::string_view text) {
  try {
    return read_json<ExportEnvelope>(parse_json_text(text));
  } catch (const JsonReadError&) {
    throw malformed("malformed export file");
  }
}

ImportPayload open_export_envelope(std::string_view text, std::string_view password) {
  const ExportEnvelope envelope = read_export_envelope(text);
  // Checked before any decoding, so a file of a later format gets this message and not a
  // misleading one about its contents.
  if (envelope.version > kEnvelopeVersion) throw malformed("export file is from a newer version");
  const Bytes salt = decode_member(envelope.encryption.salt, "Salt");
  const Bytes iv = decode_member(envelope.encryption.iv, "IV");
  const Bytes data = decode_member(envelope.data, "Data");
  // The copy into the fixed-size nonce below relies on this check; a longer IV would write past
  // its end.
  if (iv.size() != kGcmNonceSize)
    throw malformed(fmt::format("IV must be {} bytes, got {}", kGcmNonceSize, iv.size()));

  Key32 key = derive_export_key(password, salt);
  const WipeOnExit wipe_key(key);
  GcmNonce nonce{};
  std::copy(iv.begin(), iv.end(), nonce.begin());
  GcmOpened opened = aes256_gcm_open(key, nonce, data);
  // Set up before the error check so that the throws below are covered too.
  const WipeOnExit wipe_plaintext(opened.plaintext);
  // GCM reports one tag mismatch for a wrong key and for changed bytes, so the two causes cannot
  // be told apart here.
  if (!opened.error.empty()) throw AppError(AppErrorKind::ENC_002, "wrong password or corrupted data");

  const std::string_view plaintext(reinterpret_cast<const char*>(opened.plaintext.data()),
                                   opened.plaintext.size());
  if (utf8_error(plaintext)) throw AppError(AppErrorKind::ENC_002, "decrypted payload is not valid UTF-8");
  try {
    // The returned payload owns its strings, so it stays intact when the plaintext buffer is wiped
    // on return.
    return read_import_payload(plaintext);
  } catch (const JsonReadError&) {
    throw malformed("export payload is corrupted");
  }
}

}  // namespace quillmere
