#pragma once

#include <optional>
#include <string_view>

#include "domain/connections/connection_config.h"
#include "domain/credential_cipher.h"
#include "support/crypto/bytes.h"

namespace quillmere {

// A fixed 29-character text whose sealed form, stored in encryption_meta, tells whether the
// current key is the one the stored secrets were sealed with. Never change it.
inline constexpr std::string_view kKeyVerificationText = "quillmere-credential-check-v1";

// The credential cipher over AES-256-GCM with the 32-byte credential key. Holds only the key,
// wiped when the object ends; immutable, so it needs no lock.
class AesGcmCredentialCipher final : public CredentialCipher {
 public:
  explicit AesGcmCredentialCipher(const Key32& key) : key_(key) {}
  ~AesGcmCredentialCipher() override;
  AesGcmCredentialCipher(const AesGcmCredentialCipher&) = delete;
  AesGcmCredentialCipher& operator=(const AesGcmCredentialCipher&) = delete;

  std::string encrypt(std::string_view plaintext) const override;
  std::string decrypt(std::string_view text) const override;
  ConnectionConfig encrypt_config_secrets(const ConnectionConfig& config) const override;
  ConnectionConfig decrypt_config_secrets(const ConnectionConfig& config) const override;
  ConnectionConfig decrypt_config_secrets_lenient(const ConnectionConfig& config) const override;
  std::string create_verification_token() const override;
  bool verify_token(std::string_view token) const override;

 private:
  std::optional<Json> encrypt_credentials(const std::optional<Json>& value) const;
  std::optional<Json> decrypt_credentials(const std::optional<Json>& value) const;

  Key32 key_;
};

}  // namespace quillmere
