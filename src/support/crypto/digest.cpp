/*
 * Computes digests and HMACs in one call each through OpenSSL. The output buffer starts at the
 * largest digest size and is then cut to the length the library reports: 20 bytes for SHA-1, 32
 * for SHA-256.
 */
#include "support/crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace quillmere {

namespace {

// Any kind but Sha1 gives SHA-256, so a new enumerator needs its own case here.
const EVP_MD* md_of(DigestKind kind) { return kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256(); }

}  // namespace

Bytes digest(DigestKind kind, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md_of(kind), nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  out.resize(size);
  return out;
}

Bytes hmac(DigestKind kind, ByteView key, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (!HMAC(md_of(kind), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
            &size)) {
    throw std::runtime_error("HMAC failed");
  }
  out.resize(size);
  return out;
}

}  // namespace quillmere
