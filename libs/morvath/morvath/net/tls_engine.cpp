/*
 * Runs a TLS client session purely in memory, with the caller carrying the records. The
 * constructor sets up trust, host checks and two memory BIOs. The caller then repeats handshake
 * and feed until the handshake completes, and afterwards pairs encrypt with sending and feed with
 * decrypt. Each OpenSSL failure becomes a TLS error whose text usually comes from the thread's
 * error queue, so that queue is cleared before most calls.
 */
#include "morvath/net/tls_engine.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "morvath/wire/error.h"

namespace morvath {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

std::string openssl_errors() {
  std::string out;
  // ERR_get_error removes the entry it returns, so the loop joins the messages oldest first and
  // leaves the queue empty.
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += out.empty() ? "" : "; ";
    out += buf;
  }
  return out.empty() ? "unknown TLS failure" : out;
}

}  // namespace

struct TlsEngine::Impl {
  // Members are destroyed in reverse order, so the session goes before its context.
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* network_in = nullptr;   // owned by ssl
  BIO* network_out = nullptr;  // owned by ssl
  bool verify = true;
};

TlsEngine::TlsEngine(const TlsTrust& trust, const std::string& host) : impl_(std::make_unique<Impl>()) {
  ERR_clear_error();
  impl_->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl_->ctx) throw TdsClientError::tls(openssl_errors());
  SSL_CTX* ctx = impl_->ctx.get();
  impl_->verify = !trust.accept_any;
  if (trust.ca_file) {
    if (SSL_CTX_load_verify_locations(ctx, trust.ca_file->c_str(), nullptr) != 1) {
      throw TdsClientError::tls(
          fmt::format("cannot read the CA certificate file {}: {}", *trust.ca_file, openssl_errors()));
    }
  } else if (!trust.accept_any && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    throw TdsClientError::tls(fmt::format("cannot load the system trust store: {}", openssl_errors()));
  }
  // The mode must be set before SSL_new, because a session copies its settings from the context
  // when it is created.
  SSL_CTX_set_verify(ctx, impl_->verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  impl_->ssl.reset(SSL_new(ctx));
  if (!impl_->ssl) throw TdsClientError::tls(openssl_errors());
  SSL* ssl = impl_->ssl.get();
  impl_->network_in = BIO_new(BIO_s_mem());
  impl_->network_out = BIO_new(BIO_s_mem());
  if (!impl_->network_in || !impl_->network_out) throw TdsClientError::tls(openssl_errors());
  // The session takes ownership of both BIOs here: it reads from the first and writes to the
  // second.
  SSL_set_bio(ssl, impl_->network_in, impl_->network_out);
  // SNI only for names; an address in SNI is not allowed.
  bool is_address =
      host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
  if (!is_address) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (impl_->verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Refuses certificate names with a wildcard inside a label, such as db*.example.com; a
    // whole-label wildcard still matches.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Addresses and names are matched against different certificate entries, hence the two
    // setters. The length 0 tells OpenSSL to measure the string itself.
    int ok = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (ok != 1)
      throw TdsClientError::tls(fmt::format("cannot check the certificate against the host {}", host));
  }
  SSL_set_connect_state(ssl);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TlsEngine::~TlsEngine() = default;

// Appends to out without clearing it, and stops once the memory BIO has nothing left.
void TlsEngine::drain(std::vector<uint8_t>& out) {
  char buf[16384];
  int n;
  while ((n = BIO_read(impl_->network_out, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
}

bool TlsEngine::handshake(std::vector<uint8_t>& out) {
  ERR_clear_error();
  int rc = SSL_do_handshake(impl_->ssl.get());
  // Collected before the result is examined, because a step that still waits for the server has
  // usually produced records that must be sent first.
  drain(out);
  if (rc == 1) return true;
  int err = SSL_get_error(impl_->ssl.get(), rc);
  // The input BIO ran dry. The caller sends out, feeds the answer and calls again.
  if (err == SSL_ERROR_WANT_READ) return false;
  long verify = SSL_get_verify_result(impl_->ssl.get());
  if (impl_->verify && verify != X509_V_OK) {
    throw TdsClientError::tls(
        fmt::format("the server certificate was refused: {}", X509_verify_cert_error_string(verify)));
  }
  throw TdsClientError::tls(fmt::format("the TLS handshake failed: {}", openssl_errors()));
}

void TlsEngine::feed(std::span<const uint8_t> records) {
  // An empty span is skipped because BIO_write reports 0 for it, which the test would take for a
  // failure.
  if (!records.empty() &&
      BIO_write(impl_->network_in, records.data(), static_cast<int>(records.size())) <= 0) {
    throw TdsClientError::tls(openssl_errors());
  }
}

void TlsEngine::encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>& out) {
  ERR_clear_error();
  size_t off = 0;
  while (off < plain.size()) {
    // Pieces of at most 1 MiB keep the length within int, and draining after each one limits what
    // piles up in the BIO. For 2.5 MiB the loop writes 1, 1 and 0.5 MiB.
    size_t n = std::min<size_t>(plain.size() - off, 1 << 20);
    int rc = SSL_write(impl_->ssl.get(), plain.data() + off, static_cast<int>(n));
    if (rc <= 0) throw TdsClientError::tls(fmt::format("TLS write failed: {}", openssl_errors()));
    off += static_cast<size_t>(rc);
    drain(out);
  }
}

std::optional<size_t> TlsEngine::decrypt(std::span<uint8_t> dst) {
  ERR_clear_error();
  // One call yields at most one record's data, so more may be waiting after a positive count; call
  // again until it gives 0.
  int rc = SSL_read(impl_->ssl.get(), dst.data(), static_cast<int>(std::min<size_t>(dst.size(), 1 << 30)));
  if (rc > 0) return static_cast<size_t>(rc);
  int err = SSL_get_error(impl_->ssl.get(), rc);
  if (err == SSL_ERROR_WANT_READ) return size_t{0};
  if (err == SSL_ERROR_ZERO_RETURN) return std::nullopt;
  throw TdsClientError::tls(fmt::format("TLS read failed: {}", openssl_errors()));
}

}  // namespace morvath
