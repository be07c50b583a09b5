/*
 * Decrypts a passphrase-protected PKCS#8 client key held in memory and returns it as unencrypted
 * PEM. The PEM block is parsed first, then its algorithms are checked against a short list before
 * the passphrase is used, and the decrypted bytes must parse as a whole key before they are
 * encoded again. Failures are thrown as VALID_007, and the owning pointers free what was allocated
 * up to then. The returned string is ordinary memory, which wipe_secret_text can overwrite after
 * use.
 */
#include "providers/database/postgres/pg_client_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

// These deleters pair each OpenSSL object with its own free function, so the throwing checks below
// need no cleanup code.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SigFree {
  void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};
struct Pbe2Free {
  void operator()(PBE2PARAM* param) const { PBE2PARAM_free(param); }
};
struct Pbkdf2Free {
  void operator()(PBKDF2PARAM* param) const { PBKDF2PARAM_free(param); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct OsslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
// Decrypted key material: wiped before it is freed.
struct ClearFree {
  // Must hold the buffer's real length, since only that many bytes are wiped; the default 0 would
  // wipe nothing.
  std::size_t size = 0;
  void operator()(unsigned char* p) const { OPENSSL_clear_free(p, size); }
};

using BioPtr = std::unique_ptr<BIO, BioFree>;
using SigPtr = std::unique_ptr<X509_SIG, SigFree>;

constexpr const char* kEncryptedLabel = "ENCRYPTED PRIVATE KEY";

[[noreturn]] void fail_format() {
  throw AppError(AppErrorKind::VALID_007,
                 std::string("unsupported encrypted-key format; convert the client key to PKCS#8 (") +
                     kEncryptedLabel + ")");
}
// One text for two causes, because the decryption call returns null for either.
[[noreturn]] void fail_passphrase() {
  throw AppError(AppErrorKind::VALID_007,
                 "wrong passphrase or unsupported cipher for the encrypted client key");
}

// The older PBES1 schemes. Such a file is already PKCS#8, so it gets fail_passphrase's text and
// not the advice to convert.
bool is_pbes1(int nid) {
  switch (nid) {
    case NID_pbeWithMD2AndDES_CBC:
    case NID_pbeWithMD5AndDES_CBC:
    case NID_pbeWithMD2AndRC2_CBC:
    case NID_pbeWithMD5AndRC2_CBC:
    case NID_pbeWithSHA1AndDES_CBC:
    case NID_pbeWithSHA1AndRC2_CBC:
      return true;
    default:
      return false;
  }
}

bool is_accepted_prf(int nid) {
  switch (nid) {
    case NID_hmacWithSHA1:
    case NID_hmacWithSHA224:
    case NID_hmacWithSHA256:
    case NID_hmacWithSHA384:
    case NID_hmacWithSHA512:
    case NID_hmacWithSHA512_224:
    case NID_hmacWithSHA512_256:
      return true;
    default:
      return false;
  }
}

// An algorithm OpenSSL does not know maps to NID_undef and is refused here, as in is_accepted_prf.
bool is_accepted_cipher(int nid) {
  return nid == NID_aes_128_cbc || nid == NID_aes_192_cbc || nid == NID_aes_256_cbc;
}

// Only PBES2 with PBKDF2 (an HMAC PRF) or scrypt, and AES-CBC, is decrypted.
void check_pbes2(const X509_ALGOR* algorithm) {
  std::unique_ptr<PBE2PARAM, Pbe2Free> pbe2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) fail_format();
  // Checked before the key derivation branches, so that the early return for scrypt does not skip
  // it.
  if (!is_accepted_cipher(OBJ_obj2nid(pbe2->encryption->algorithm))) fail_format();
  const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  if (kdf == NID_id_scrypt) return;
  if (kdf != NID_id_pbkdf2) fail_format();
  std::unique_ptr<PBKDF2PARAM, Pbkdf2Free> pbkdf2(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
  if (!pbkdf2) fail_format();
  // An absent PRF means HMAC-SHA1.
  const int prf = pbkdf2->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(pbkdf2->prf->algorithm);
  if (!is_accepted_prf(prf)) fail_format();
}

SigPtr read_encrypted_key(std::string_view key_file) {
  // The BIO reads the caller's bytes in place, without a copy, and the explicit length means they
  // need no terminating NUL.
  BioPtr in(BIO_new_mem_buf(key_file.data(), static_cast<int>(key_file.size())));
  if (!in) fail_format();
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  // Text ahead of the first BEGIN line is skipped and only the first block is read, so a file that
  // starts with a certificate is refused by its label. The three outputs are set only on success,
  // hence the owners come after.
  if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) fail_format();
  std::unique_ptr<char, OsslFree> name_owner(name);
  std::unique_ptr<char, OsslFree> header_owner(header);
  std::unique_ptr<unsigned char, OsslFree> data_owner(data);
  if (std::strcmp(name, kEncryptedLabel) != 0) fail_format();
  // d2i moves the pointer it is given, so it gets a copy.
  const unsigned char* cursor = data;
  SigPtr sig(d2i_X509_SIG(nullptr, &cursor, length));
  if (!sig) fail_format();
  return sig;
}

}  // namespace

void wipe_secret_text(std::string& text) {
  // Growing to the full capacity does not reallocate and brings leftovers of longer earlier
  // contents into reach: with size 10 and capacity 64, all 64 bytes are overwritten.
  // OPENSSL_cleanse is used because the compiler may not drop it as a dead store.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

std::string decrypt_pkcs8_client_key(std::string_view key_file, std::string_view passphrase) {
  SigPtr sig = read_encrypted_key(key_file);
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* encrypted = nullptr;
  // Both pointers are borrowed from `sig`, which must outlive the decryption below.
  X509_SIG_get0(sig.get(), &algorithm, &encrypted);
  const int scheme = OBJ_obj2nid(algorithm->algorithm);
  if (is_pbes1(scheme)) fail_passphrase();
  if (scheme != NID_pbes2) fail_format();
  check_pbes2(algorithm);

  unsigned char* plain = nullptr;
  int plain_length = 0;
  // The final 0 selects decryption. A wrong passphrase mostly shows up here as bad padding.
  if (PKCS12_pbe_crypt(algorithm, passphrase.data(), static_cast<int>(passphrase.size()), encrypted->data,
                       encrypted->length, &plain, &plain_length, 0) == nullptr) {
    fail_passphrase();
  }
  std::unique_ptr<unsigned char, ClearFree> plain_owner(plain,
                                                        ClearFree{static_cast<std::size_t>(plain_length)});

  const unsigned char* cursor = plain;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, plain_length));
  // A wrong passphrase can still produce valid padding by chance, about once in 256 tries, so the
  // plaintext must also parse as a key and be used up exactly: 1200 bytes with the cursor stopping
  // at 1190 is refused.
  if (!info || cursor != plain + plain_length) {
    throw AppError(AppErrorKind::VALID_007,
                   "failed to decrypt the client key - check the passphrase and that the key is "
                   "encrypted PKCS#8");
  }

  // Secure-heap memory BIO: wiped when freed.
  BioPtr out(BIO_new(BIO_s_secmem()));
  if (!out || PEM_write_bio_PKCS8_PRIV_KEY_INFO(out.get(), info.get()) != 1) {
    throw AppError(AppErrorKind::VALID_007, "failed to re-encode the decrypted client key");
  }
  char* pem = nullptr;
  // `pem` points into the BIO's own buffer and is not NUL-terminated, so the string is built from
  // the length before `out` is freed.
  const long pem_length = BIO_get_mem_data(out.get(), &pem);
  return std::string(pem, static_cast<std::size_t>(pem_length));
}

}  // namespace quillmere
