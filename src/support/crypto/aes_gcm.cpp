/*
 * Encrypts and decrypts whole buffers in memory through OpenSSL's EVP interface. Both directions
 * take a ready context from new_context and share one layout: the ciphertext, exactly as long as
 * the plaintext, then the tag. Sealing reports trouble by throwing, opening by filling the error
 * text of its result. The caller supplies the nonce and must not use one twice with the same key,
 * since GCM then loses both secrecy and authenticity.
 */
#include "support/crypto/aes_gcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace quillmere {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Reports the oldest queued error, then empties this thread's queue so that a later failure does
// not pick up leftovers.
std::string openssl_error_text(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return std::string(what) + ": " + buffer;
}

CipherCtxPtr new_context(const Key32& key, const GcmNonce& nonce, bool encrypt) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // The order matters: the nonce length can be set only once the cipher is chosen, and must be set
  // before the nonce is loaded. Hence two init calls, the first without key and nonce.
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

Bytes aes256_gcm_seal(const Key32& key, const GcmNonce& nonce, ByteView plaintext) {
  // EVP takes lengths as int. Leaving room for the tag also keeps the sealed result within the
  // limit that aes256_gcm_open accepts.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kGcmTagSize) {
    throw std::runtime_error("plaintext too long");
  }
  CipherCtxPtr ctx = new_context(key, nonce, true);
  if (!ctx) throw std::runtime_error(openssl_error_text("cipher setup failed"));
  Bytes out(plaintext.size() + kGcmTagSize);
  int written = 0;
  int final_len = 0;
  // The tag exists only after the final step. For 10 bytes of plaintext, out holds 26: ciphertext
  // at 0 to 9, tag at 10 to 25.
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + plaintext.size()) != 1) {
    throw std::runtime_error(openssl_error_text("encryption failed"));
  }
  return out;
}

GcmOpened aes256_gcm_open(const Key32& key, const GcmNonce& nonce, ByteView sealed) {
  if (sealed.size() < kGcmTagSize) return {{}, "input shorter than the authentication tag"};
  if (sealed.size() > static_cast<std::size_t>(INT_MAX)) return {{}, "input too long"};
  const std::size_t body = sealed.size() - kGcmTagSize;
  CipherCtxPtr ctx = new_context(key, nonce, false);
  if (!ctx) return {{}, openssl_error_text("cipher setup failed")};
  Bytes out(body);
  int written = 0;
  int final_len = 0;
  // The tag is set before the final step, which checks it; OpenSSL wants a mutable pointer.
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag.begin());
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(), static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_len) != 1) {
    ERR_clear_error();
    // By now out may hold decrypted bytes whose tag did not match, so they are wiped before the
    // buffer is freed.
    secure_wipe(out.data(), out.size());
    return {{}, "authentication failed"};
  }
  return {std::move(out), {}};
}

}  // namespace quillmere
