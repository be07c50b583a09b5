/*
 * Turns connection secrets into sealed text and back, where sealed text is a prefix followed by
 * the Base64 of nonce and AES-GCM output. encrypt and decrypt handle one text; the credentials
 * pair wraps them for JSON values, and the config methods apply both to a copy of a whole
 * configuration. All of them share the one key, which is not changed between construction and
 * destruction. Failures surface as AppError, except in the lenient and verifying methods, which
 * turn them into a result.
 */
#include "services/crypto/aes_gcm_credential_cipher.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "domain/connections/connection_secrets.h"
#include "support/crypto/aes_gcm.h"
#include "support/crypto/base64.h"
#include "support/crypto/random.h"
#include "support/error/app_error.h"
#include "support/error/system_errors.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace {

// Part of the stored format: with another value here, decrypt would refuse the texts sealed so far
// as an unsupported scheme.
constexpr std::string_view kSealedPrefix = "enc:v2:";
constexpr std::string_view kAnySealedPrefix = "enc:";

// A text in the sealed form: the prefix, canonical Base64, and room for a nonce and a tag. Such a
// text is never sealed again. Anything else, "enc:" texts of other shapes included, is a secret
// of the user's and is sealed like any other.
bool is_sealed_text(std::string_view text) {
  if (!text.starts_with(kSealedPrefix)) return false;
  const Base64Decoded decoded = base64_decode(text.substr(kSealedPrefix.size()));
  return decoded.error.empty() && decoded.bytes.size() >= kGcmNonceSize + kGcmTagSize;
}

}  // namespace

AesGcmCredentialCipher::~AesGcmCredentialCipher() { secure_wipe(key_.data(), key_.size()); }

std::string AesGcmCredentialCipher::encrypt(std::string_view plaintext) const {
  // Passing sealed text through makes a second encrypt harmless, so a configuration with some
  // fields already sealed can be sealed again without a double layer. Empty text stays empty, and
  // decrypt mirrors that.
  if (plaintext.empty() || is_sealed_text(plaintext)) return std::string(plaintext);
  GcmNonce nonce{};
  Bytes payload;
  try {
    // GCM loses its protection when a nonce repeats under the same key, so each call draws a new
    // one. Sealing the same secret twice therefore gives different texts, and sealed texts cannot
    // be compared for equality.
    fill_random(nonce);
    payload.assign(nonce.begin(), nonce.end());
    const Bytes sealed = aes256_gcm_seal(key_, nonce, as_bytes(plaintext));
    // The nonce goes in front because decrypt takes it from the first kGcmNonceSize bytes.
    payload.insert(payload.end(), sealed.begin(), sealed.end());
  } catch (const std::runtime_error& e) {
    throw app_error_with_message(AppErrorKind::ENC_001, fmt::format("AES-GCM encrypt failed: {}", e.what()));
  }
  return std::string(kSealedPrefix) + base64_encode(payload);
}

std::string AesGcmCredentialCipher::decrypt(std::string_view text) const {
  if (text.empty()) return {};
  if (text.starts_with(kSealedPrefix)) {
    const Base64Decoded decoded = base64_decode(text.substr(kSealedPrefix.size()));
    if (!decoded.error.empty()) {
      throw base64_decode_error(AppErrorKind::ENC_005, decoded.error);
    }
    // Without this check copy_n and subspan below would run past the end of a short payload. A
    // payload that has its nonce but too little after it is left to aes256_gcm_open.
    if (decoded.bytes.size() < kGcmNonceSize) {
      throw app_error_with_message(
          AppErrorKind::ENC_005,
          fmt::format("Encrypted data too short: {} bytes (minimum 12)", decoded.bytes.size()));
    }
    GcmNonce nonce{};
    std::copy_n(decoded.bytes.begin(), kGcmNonceSize, nonce.begin());
    const GcmOpened opened = aes256_gcm_open(key_, nonce, ByteView(decoded.bytes).subspan(kGcmNonceSize));
    if (!opened.error.empty()) {
      throw app_error_with_message(
          AppErrorKind::ENC_002,
          fmt::format("AES-GCM decrypt failed (wrong key or corrupted data): {}", opened.error));
    }
    std::string plain(opened.plaintext.begin(), opened.plaintext.end());
    // Invalid UTF-8 is refused here because a JSON dump of such a string would throw later, far
    // from the cause.
    if (auto bad = utf8_error(plain)) {
      secure_wipe(plain.data(), plain.size());
      throw app_error_with_message(AppErrorKind::ENC_002, fmt::format("UTF-8 conversion failed: {}", *bad));
    }
    return plain;
  }
  // This test has to follow the one for kSealedPrefix, since every text with that prefix also
  // starts with "enc:".
  if (text.starts_with(kAnySealedPrefix)) {
    throw app_error_with_message(
        AppErrorKind::ENC_002,
        "credential is encrypted under an unsupported scheme (legacy or unknown version)");
  }
  // Text without a prefix counts as never sealed and comes back unchanged, so plain and sealed
  // fields can stand side by side in one configuration.
  return std::string(text);
}

std::optional<Json> AesGcmCredentialCipher::encrypt_credentials(const std::optional<Json>& value) const {
  if (!value) return value;
  // A value that is already sealed stays as it is; any other is sealed as its compact text.
  if (value->is_string() && is_sealed_text(value->get_ref<const std::string&>())) return value;
  std::string serialized;
  try {
    // dump throws on a string that is not valid UTF-8, which is reported as ENC_001.
    serialized = value->dump();
  } catch (const nlohmann::json::exception& e) {
    throw app_error_with_message(AppErrorKind::ENC_001,
                                 fmt::format("Failed to serialize credentials: {}", e.what()));
  }
  // The JSON string pw is sealed as four characters, quotes included, which lets
  // decrypt_credentials parse it back to a string. The compact text is never empty and never
  // starts with "enc:", so encrypt always seals it.
  Json sealed = encrypt(serialized);
  secure_wipe(serialized.data(), serialized.size());
  return sealed;
}

std::optional<Json> AesGcmCredentialCipher::decrypt_credentials(const std::optional<Json>& value) const {
  // encrypt_credentials leaves a string for any present value, so an object, number or other type
  // here was never sealed.
  if (!value || !value->is_string()) return value;
  std::string plain = decrypt(value->get_ref<const std::string&>());
  // Parsing runs with exceptions off: text that is not JSON gives a discarded value and is
  // returned as a plain string.
  Json parsed = Json::parse(plain, nullptr, false);
  return parsed.is_discarded() ? Json(std::move(plain)) : std::move(parsed);
}

ConnectionConfig AesGcmCredentialCipher::encrypt_config_secrets(const ConnectionConfig& config) const {
  ConnectionConfig copy = config;
  for_each_secret_field(
      copy,
      [&](std::optional<std::string>& text) {
        if (text) text = encrypt(*text);
      },
      [&](std::optional<Json>& value) { value = encrypt_credentials(value); });
  return copy;
}

// Strict: the first field that fails throws, and the partly decrypted copy is lost with it.
ConnectionConfig AesGcmCredentialCipher::decrypt_config_secrets(const ConnectionConfig& config) const {
  ConnectionConfig copy = config;
  for_each_secret_field(
      copy,
      [&](std::optional<std::string>& text) {
        if (text) text = decrypt(*text);
      },
      [&](std::optional<Json>& value) { value = decrypt_credentials(value); });
  return copy;
}

ConnectionConfig AesGcmCredentialCipher::decrypt_config_secrets_lenient(
    const ConnectionConfig& config) const {
  ConnectionConfig copy = config;
  bool dropped = false;
  // A field that cannot be unsealed becomes absent; its error is not kept.
  auto leniently = [&](auto& field, auto unseal) {
    try {
      field = unseal(field);
    } catch (const AppError&) {
      // Only AppError is absorbed, so one unreadable secret costs that field alone while the
      // remaining fields are still opened.
      field.reset();
      dropped = true;
    }
  };
  for_each_secret_field(
      copy,
      [&](std::optional<std::string>& text) {
        leniently(text, [&](const std::optional<std::string>& t) {
          return t ? std::optional<std::string>(decrypt(*t)) : t;
        });
      },
      [&](std::optional<Json>& value) {
        leniently(value, [&](const std::optional<Json>& v) { return decrypt_credentials(v); });
      });
  // The flag is only ever raised here; when nothing was dropped, the copy keeps the value it came
  // with.
  if (dropped) copy.credentials_need_reentry = true;
  return copy;
}

std::string AesGcmCredentialCipher::create_verification_token() const {
  return encrypt(kKeyVerificationText);
}

bool AesGcmCredentialCipher::verify_token(std::string_view token) const {
  try {
    // The random nonce makes every token different, so a token is checked by opening it, not by
    // sealing the text again and comparing. A wrong key fails in decrypt and becomes false.
    return decrypt(token) == kKeyVerificationText;
  } catch (const AppError&) {
    return false;
  }
}

}  // namespace quillmere
