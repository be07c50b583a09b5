/*
 * Wraps OpenSSL's cleansing and random functions for the rest of the crypto code.
 */
#include "support/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace quillmere {

void secure_wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length, so a longer span is refused before the cast could change its
  // size.
  if (out.size() > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    secure_wipe(out.data(), out.size());
    throw std::runtime_error("random source failed: " + std::to_string(ERR_get_error()));
  }
}

}  // namespace quillmere
