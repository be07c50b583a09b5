#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvath {

struct TlsTrust {
  bool accept_any = false;
  std::optional<std::string> ca_file;  // else the system store
};

// A TLS client over two memory BIOs, so that the caller decides how records travel (inside
// pre-login packets during the handshake, raw on TCP after it). OpenSSL's defaults for versions
// and ciphers are kept. Verification covers the chain and the host name. Not thread-safe.
class TlsEngine {
 public:
  TlsEngine(const TlsTrust& trust, const std::string& host);
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  // Advances the handshake; records to send are appended to `out`. True once complete. A
  // failed handshake or verification throws a TLS error.
  bool handshake(std::vector<uint8_t>& out);
  // Records received from the network.
  void feed(std::span<const uint8_t> records);
  // Encrypts application data, appending records to `out`.
  void encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>& out);
  // Decrypts into `dst`: the byte count, 0 when more records are needed; none once the peer
  // closed the TLS session.
  std::optional<size_t> decrypt(std::span<uint8_t> dst);

 private:
  void drain(std::vector<uint8_t>& out);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvath
