/*
 * Runs the server side of TLS through OpenSSL on two memory BIOs, leaving all network traffic to
 * the caller. Client bytes go in through feed() or handshake(), and whatever OpenSSL wants to send
 * is collected by drain(). handshake() is repeated with each new piece until it returns true;
 * encrypt() and decrypt() come after that.
 */
#include "peer/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace tdspeer {

struct ServerTls::Impl {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;
  BIO* wbio = nullptr;
  // SSL_set_bio hands both BIOs to the SSL object, so SSL_free releases them as well.
  ~Impl() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
  void drain(std::vector<uint8_t>& out) {
    char buf[16384];
    int n;
    while ((n = BIO_read(wbio, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  }
};

ServerTls::ServerTls(const std::string& cert_file, const std::string& key_file)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(impl_->ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("peer: cannot load the test certificate " + cert_file);
  }
  // No session tickets: they would follow the handshake as records the wrapping does not expect.
  SSL_CTX_set_num_tickets(impl_->ctx, 0);
  impl_->ssl = SSL_new(impl_->ctx);
  impl_->rbio = BIO_new(BIO_s_mem());
  impl_->wbio = BIO_new(BIO_s_mem());
  SSL_set_bio(impl_->ssl, impl_->rbio, impl_->wbio);
  // SSL_do_handshake needs to know its role beforehand; this makes it the server.
  SSL_set_accept_state(impl_->ssl);
}

ServerTls::~ServerTls() = default;

bool ServerTls::handshake(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  feed(in);
  int rc = SSL_do_handshake(impl_->ssl);
  // Drained before the result is looked at, because there can be bytes to send both when the
  // handshake is done and when it needs more input.
  impl_->drain(out);
  if (rc == 1) return true;
  int err = SSL_get_error(impl_->ssl, rc);
  if (err == SSL_ERROR_WANT_READ) return false;
  throw std::runtime_error("peer: TLS handshake failed");
}

void ServerTls::feed(std::span<const uint8_t> in) {
  if (!in.empty()) BIO_write(impl_->rbio, in.data(), static_cast<int>(in.size()));
}

std::vector<uint8_t> ServerTls::encrypt(std::span<const uint8_t> plain) {
  std::vector<uint8_t> out;
  if (!plain.empty() && SSL_write(impl_->ssl, plain.data(), static_cast<int>(plain.size())) <= 0) {
    throw std::runtime_error("peer: TLS write failed");
  }
  impl_->drain(out);
  return out;
}

std::string ServerTls::server_name() const {
  const char* name = SSL_get_servername(impl_->ssl, TLSEXT_NAMETYPE_host_name);
  return name ? name : "";
}

// Reads until the input runs out. An empty vector means no complete record has arrived yet, while
// nullopt means the client has closed its TLS session.
std::optional<std::vector<uint8_t>> ServerTls::decrypt() {
  std::vector<uint8_t> out;
  char buf[16384];
  for (;;) {
    int n = SSL_read(impl_->ssl, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    int err = SSL_get_error(impl_->ssl, n);
    if (err == SSL_ERROR_WANT_READ) return out;
    if (err == SSL_ERROR_ZERO_RETURN) return std::nullopt;
    throw std::runtime_error("peer: TLS read failed");
  }
}

}  // namespace tdspeer
