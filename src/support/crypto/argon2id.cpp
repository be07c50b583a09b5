/*
 * Derives a 32-byte key with one call to the Argon2 library, turning a failure code into an
 * exception.
 */
#include "support/crypto/argon2id.h"

#include <argon2.h>

#include <stdexcept>

namespace quillmere {

Key32 argon2id_hash(ByteView password, std::string_view salt, const Argon2idParams& params) {
  Key32 out{};
  // The library takes passes before memory, the reverse of the field order in Argon2idParams.
  const int rc = argon2id_hash_raw(params.passes, params.memory_kib, params.lanes, password.data(),
                                   password.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) throw std::runtime_error(argon2_error_message(rc));
  return out;
}

}  // namespace quillmere
