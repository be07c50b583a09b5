/*
 * Generates the TLS files the tests use: a CA, a server certificate signed by it, the server's
 * key, and a second CA that signs only itself. make_cert builds each certificate with add_ext
 * supplying its extensions, and test_certificates writes the results as PEM once per process.
 */
#include "morvath/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

KeyPtr make_key() { return KeyPtr(EVP_EC_gen("P-256")); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension");
  // X509_add_ext stores a copy, so the original must still be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed, in which case issuer_key must be the key
// matching its own public key.
CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial) {
  CertPtr cert(X509_new());
  // The version field is zero-based: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago until one day from now, 86400 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // The subject must be filled in before this, because a self-signed certificate copies its own
  // subject as issuer.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last, since the signature covers the names, dates and extensions set above.
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

void write_cert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

}  // namespace

const TestCertificates& test_certificates() {
  // The static local runs the generator on first use, and later calls return the same paths.
  static const TestCertificates certs = [] {
    TestCertificates c;
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/morvath-certs-XXXXXX";
    c.dir = mkdtemp(tmpl);
    c.ca_cert = c.dir + "/ca.pem";
    c.server_cert = c.dir + "/server.pem";
    c.server_key = c.dir + "/server.key";
    c.other_ca_cert = c.dir + "/other-ca.pem";
    KeyPtr ca_key = make_key(), server_key = make_key(), other_key = make_key();
    CertPtr ca = make_cert(ca_key.get(), "morvath test CA", nullptr, ca_key.get(), true, 1);
    CertPtr server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false, 2);
    CertPtr other = make_cert(other_key.get(), "unrelated CA", nullptr, other_key.get(), true, 3);
    write_cert(c.ca_cert, ca.get());
    write_cert(c.server_cert, server.get());
    write_cert(c.other_ca_cert, other.get());
    FILE* f = std::fopen(c.server_key.c_str(), "w");
    // A null cipher writes the key unencrypted, so it loads without a passphrase.
    PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    return c;
  }();
  return certs;
}
