#pragma once

#include <string>
#include <string_view>

namespace quillmere {

struct ConnectionConfig;

// Seals and unseals one secret text. A sealed text is "enc:v2:" followed by the Base64 of a
// 12-byte nonce, the AES-256-GCM ciphertext and its tag. Implementations are immutable and may be
// called from any thread at once.
class SecretCipher {
 public:
  virtual ~SecretCipher() = default;

  // The sealed form of `plaintext`, fresh for every call. The empty text stays empty, and a text
  // that is already in the sealed form ("enc:v2:" and a well-formed body) is returned as it is:
  // sealing it again would leave the secret unreadable after one unseal. Throws AppError ENC_001.
  virtual std::string encrypt(std::string_view plaintext) const = 0;
  // The plain text of a sealed text; a text without the "enc:" prefix is a secret that was never
  // sealed and comes back unchanged. Throws AppError ENC_002 or ENC_005.
  virtual std::string decrypt(std::string_view text) const = 0;
};

// The credential cipher: the secret fields of a connection configuration, plus the
// key-verification token. Every operation leaves its argument unchanged and returns a new copy.
class CredentialCipher : public SecretCipher {
 public:
  // Seals every present secret field; "credentials" is sealed as its compact JSON text, held as a
  // JSON string. Throws the AppError of the first field that fails.
  virtual ConnectionConfig encrypt_config_secrets(const ConnectionConfig& config) const = 0;
  // Unseals every present secret field; a "credentials" string that unseals to JSON text becomes
  // that JSON value again. Throws the AppError of the first field that fails.
  virtual ConnectionConfig decrypt_config_secrets(const ConnectionConfig& config) const = 0;
  // Unseals what it can; a field that fails is dropped and credentials_need_reentry set to true.
  // Never throws an AppError.
  virtual ConnectionConfig decrypt_config_secrets_lenient(const ConnectionConfig& config) const = 0;
  // The sealed key-verification text. Throws AppError ENC_001.
  virtual std::string create_verification_token() const = 0;
  // True when `token` unseals to the key-verification text under this key.
  virtual bool verify_token(std::string_view token) const = 0;
};

}  // namespace quillmere
