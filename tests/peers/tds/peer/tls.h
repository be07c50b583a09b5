#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tdspeer {

// The server side of TLS over memory BIOs: the session decides whether records travel inside
// pre-login packets or raw.
class ServerTls {
 public:
  ServerTls(const std::string& cert_file, const std::string& key_file);
  ~ServerTls();
  // Feeds client records; gives the records to send and whether the handshake is complete.
  bool handshake(std::span<const uint8_t> in, std::vector<uint8_t>& out);
  void feed(std::span<const uint8_t> in);
  std::vector<uint8_t> encrypt(std::span<const uint8_t> plain);
  // Plain bytes available now; none once the client closed the TLS session.
  std::optional<std::vector<uint8_t>> decrypt();
  // The server name the client sent (SNI), empty when none.
  std::string server_name() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tdspeer
