/*
 * Tells whether 32 bytes decode to a curve point, using OpenSSL's big-number arithmetic, and
 * verifies signatures through its EVP interface. The point check splits off the sign bit, bounds y
 * and has solve find out whether a matching x exists. OpenSSL objects are held by unique_ptr, so
 * an early return frees them.
 */
#include "providers/support/manifest/ed25519_key.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace quillmere {
namespace {

struct BnDeleter {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

BnPtr bn() { return BnPtr(BN_new()); }

BnPtr bn_word(BN_ULONG w) {
  BnPtr n = bn();
  if (n && BN_set_word(n.get(), w) != 1) n.reset();
  return n;
}

// Whether x² = u / v has a solution mod p, and whether that solution is x = 0.
struct Decoded {
  bool square = false;
  bool zero = false;
};

// Computes x² and tests it without ever taking the root. A failed allocation or arithmetic step
// returns the default Decoded, so an error reads as "not a point".
Decoded solve(const BIGNUM* y, const BIGNUM* p, BN_CTX* ctx) {
  // d = −121665 / 121666 mod p
  BnPtr num = bn_word(121665), den = bn_word(121666), d = bn(), inv = bn();
  BnPtr y2 = bn(), u = bn(), v = bn(), x2 = bn(), e = bn(), legendre = bn();
  BnPtr one = bn_word(1);
  if (!num || !den || !d || !inv || !y2 || !u || !v || !x2 || !e || !legendre || !one) return {};
  if (!BN_mod_inverse(inv.get(), den.get(), p, ctx)) return {};
  if (BN_mod_mul(d.get(), num.get(), inv.get(), p, ctx) != 1) return {};
  if (BN_mod_sub(d.get(), p, d.get(), p, ctx) != 1) return {};  // negate
  if (BN_mod_sqr(y2.get(), y, p, ctx) != 1) return {};
  if (BN_mod_sub(u.get(), y2.get(), one.get(), p, ctx) != 1) return {};
  if (BN_mod_mul(v.get(), d.get(), y2.get(), p, ctx) != 1) return {};
  if (BN_mod_add(v.get(), v.get(), one.get(), p, ctx) != 1) return {};
  // The inverse exists for every y: −1 is a square mod p and d is not, so d·y² + 1 cannot be 0.
  if (!BN_mod_inverse(inv.get(), v.get(), p, ctx)) return {};
  if (BN_mod_mul(x2.get(), u.get(), inv.get(), p, ctx) != 1) return {};
  // Zero needs its own answer, since the power below would give 0 and not 1 although x = 0 is a
  // root. It occurs for y = 1, where u = 0.
  if (BN_is_zero(x2.get())) return {true, true};
  // Euler's criterion: x2^((p − 1) / 2) is 1 exactly for the non-zero squares.
  if (BN_sub(e.get(), p, one.get()) != 1 || BN_rshift1(e.get(), e.get()) != 1) return {};
  if (BN_mod_exp(legendre.get(), x2.get(), e.get(), p, ctx) != 1) return {};
  return {BN_is_one(legendre.get()) == 1, false};
}

}  // namespace

bool is_ed25519_point(const Ed25519PublicKey& key) {
  Ed25519PublicKey y_bytes = key;
  const bool sign = (y_bytes[31] & 0x80) != 0;
  // The top bit of the last byte is the sign of x; left in place it would add 2^255 to y and push
  // it past p.
  y_bytes[31] &= 0x7f;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr p = bn(), y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  if (!ctx || !p || !y) return false;
  // p = 2^255 − 19
  if (BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1) return false;
  // Without this bound p + 1 would pass as a second encoding of y = 1.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  const Decoded decoded = solve(y.get(), p.get(), ctx.get());
  return decoded.square && !(decoded.zero && sign);
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t, 64> signature,
                    std::string_view message) {
  EvpPkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest argument stays null because Ed25519 does its own hashing, which also rules out
  // feeding the message in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and other errors may give a negative number; comparing with 1 turns both
  // into false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quillmere
