/*
 * Derives a 32-byte key with OpenSSL's PBKDF2, after checking that the inputs fit the library's
 * int parameters.
 */
#include "support/crypto/pbkdf2.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace quillmere {

Key32 pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations) {
  // The sizes and the count are cast to int below, and a value above INT_MAX would not survive
  // that. Zero iterations are refused too, as PBKDF2 needs at least one.
  if (password.size() > static_cast<std::size_t>(INT_MAX) ||
      salt.size() > static_cast<std::size_t>(INT_MAX) || iterations == 0 ||
      iterations > static_cast<std::uint32_t>(INT_MAX)) {
    throw std::runtime_error("PBKDF2 input out of range");
  }
  Key32 out{};
  // An empty span may carry a null pointer; hand the library a real (empty) buffer instead.
  static const std::uint8_t kEmpty[1] = {0};
  const char* pass = password.empty() ? reinterpret_cast<const char*>(kEmpty)
                                      : reinterpret_cast<const char*>(password.data());
  const std::uint8_t* salt_bytes = salt.empty() ? kEmpty : salt.data();
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_bytes, static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()),
                        out.data()) != 1) {
    // The code has to be taken before the queue is cleared, which would discard it. The message
    // shows it as a decimal number.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    throw std::runtime_error("PBKDF2 failed: " + std::to_string(code));
  }
  return out;
}

}  // namespace quillmere
