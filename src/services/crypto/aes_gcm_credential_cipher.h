#pragma once

#include <string_view>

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
  Json encrypt_config_secrets(const Json& config) const override;
  Json decrypt_config_secrets(const Json& config) const override;
  Json decrypt_config_secrets_lenient(const Json& config) const override;
  std::string create_verification_token() const override;
  bool verify_token(std::string_view token) const override;

 private:
  // Unseals one field's value in place; "credentials" is parsed back into JSON when it can be.
  void decrypt_field(Json& value, bool is_credentials) const;

  Key32 key_;
};

}  // namespace quillmere
