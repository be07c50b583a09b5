#include "services/crypto/aes_gcm_credential_cipher.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "domain/connection_secrets.h"
#include "support/crypto/aes_gcm.h"
#include "support/crypto/base64.h"
#include "support/crypto/random.h"
#include "support/error/app_error.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace {

constexpr std::string_view kSealedPrefix = "enc:v2:";
constexpr std::string_view kAnySealedPrefix = "enc:";

bool is_sealed(std::string_view text) { return text.starts_with(kAnySealedPrefix); }

bool is_credentials(const SecretField& field) { return field.key == "credentials"; }

const std::string& text_of(const Json& value, const SecretField& field) {
  if (!value.is_string()) {
    throw app_error_with_message(
        AppErrorKind::SYS_002,
        fmt::format("invalid type: {}, expected a string for `{}`", value.type_name(), field.key));
  }
  return value.get_ref<const std::string&>();
}

}  // namespace

AesGcmCredentialCipher::~AesGcmCredentialCipher() { secure_wipe(key_.data(), key_.size()); }

std::string AesGcmCredentialCipher::encrypt(std::string_view plaintext) const {
  if (plaintext.empty() || is_sealed(plaintext)) return std::string(plaintext);
  GcmNonce nonce{};
  Bytes payload;
  try {
    fill_random(nonce);
    payload.assign(nonce.begin(), nonce.end());
    const Bytes sealed = aes256_gcm_seal(key_, nonce, as_bytes(plaintext));
    payload.insert(payload.end(), sealed.begin(), sealed.end());
  } catch (const std::runtime_error& e) {
    throw app_error_with_message(AppErrorKind::ENC_001,
                                 fmt::format("AES-GCM encrypt failed: {}", e.what()));
  }
  return std::string(kSealedPrefix) + base64_encode(payload);
}

std::string AesGcmCredentialCipher::decrypt(std::string_view text) const {
  if (text.empty()) return {};
  if (text.starts_with(kSealedPrefix)) {
    const Base64Decoded decoded = base64_decode(text.substr(kSealedPrefix.size()));
    if (!decoded.error.empty()) {
      throw app_error_with_message(AppErrorKind::ENC_005,
                                   fmt::format("Base64 decode failed: {}", decoded.error));
    }
    if (decoded.bytes.size() < kGcmNonceSize) {
      throw app_error_with_message(
          AppErrorKind::ENC_005,
          fmt::format("Encrypted data too short: {} bytes (minimum 12)", decoded.bytes.size()));
    }
    GcmNonce nonce{};
    std::copy_n(decoded.bytes.begin(), kGcmNonceSize, nonce.begin());
    const GcmOpened opened =
        aes256_gcm_open(key_, nonce, ByteView(decoded.bytes).subspan(kGcmNonceSize));
    if (!opened.error.empty()) {
      throw app_error_with_message(
          AppErrorKind::ENC_002,
          fmt::format("AES-GCM decrypt failed (wrong key or corrupted data): {}", opened.error));
    }
    std::string plain(opened.plaintext.begin(), opened.plaintext.end());
    if (auto bad = utf8_error(plain)) {
      secure_wipe(plain.data(), plain.size());
      throw app_error_with_message(AppErrorKind::ENC_002,
                                   fmt::format("UTF-8 conversion failed: {}", *bad));
    }
    return plain;
  }
  if (is_sealed(text)) {
    throw app_error_with_message(
        AppErrorKind::ENC_002,
        "credential is encrypted under an unsupported scheme (legacy or unknown version)");
  }
  return std::string(text);
}

Json AesGcmCredentialCipher::encrypt_config_secrets(const Json& config) const {
  Json copy = config;
  for (const SecretField& field : connection_secret_fields()) {
    Json* value = find_secret(copy, field);
    if (!value) continue;
    if (!is_credentials(field)) {
      *value = encrypt(text_of(*value, field));
      continue;
    }
    // Any JSON value is sealed as its compact text; one that is already sealed stays as it is.
    if (value->is_string() && is_sealed(value->get_ref<const std::string&>())) continue;
    std::string serialized;
    try {
      serialized = value->dump();
    } catch (const nlohmann::json::exception& e) {
      throw app_error_with_message(AppErrorKind::ENC_001,
                                   fmt::format("Failed to serialize credentials: {}", e.what()));
    }
    *value = encrypt(serialized);
    secure_wipe(serialized.data(), serialized.size());
  }
  return copy;
}

void AesGcmCredentialCipher::decrypt_field(Json& value, bool credentials) const {
  if (!credentials) {
    value = decrypt(value.get_ref<const std::string&>());
    return;
  }
  if (!value.is_string()) return;
  std::string plain = decrypt(value.get_ref<const std::string&>());
  Json parsed = Json::parse(plain, nullptr, false);
  value = parsed.is_discarded() ? Json(std::move(plain)) : std::move(parsed);
}

Json AesGcmCredentialCipher::decrypt_config_secrets(const Json& config) const {
  Json copy = config;
  for (const SecretField& field : connection_secret_fields()) {
    Json* value = find_secret(copy, field);
    if (!value) continue;
    if (!is_credentials(field)) text_of(*value, field);
    decrypt_field(*value, is_credentials(field));
  }
  return copy;
}

Json AesGcmCredentialCipher::decrypt_config_secrets_lenient(const Json& config) const {
  Json copy = config;
  bool dropped = false;
  for (const SecretField& field : connection_secret_fields()) {
    Json* value = find_secret(copy, field);
    if (!value) continue;
    try {
      if (!is_credentials(field)) text_of(*value, field);
      decrypt_field(*value, is_credentials(field));
    } catch (const AppError&) {
      Json& record = field.record.empty() ? copy : copy[std::string(field.record)];
      record.erase(std::string(field.key));
      dropped = true;
    }
  }
  if (dropped) copy["credentialsNeedReentry"] = true;
  return copy;
}

std::string AesGcmCredentialCipher::create_verification_token() const {
  return encrypt(kKeyVerificationText);
}

bool AesGcmCredentialCipher::verify_token(std::string_view token) const {
  try {
    return decrypt(token) == kKeyVerificationText;
  } catch (const AppError&) {
    return false;
  }
}

}  // namespace quillmere
