#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::testing {

// A PostgreSQL 15 server of one test suite's own, on a free loopback port, that the suite may
// stop: TLS with a CA of its own, password login for "qm" (password "qmpass") and client
// certificate login for "qmcert". The client key is also written as encrypted PKCS#8 (passphrase
// "right-pass"). Stopped and removed on destruction. Throws std::runtime_error when it cannot
// be set up.
class TempPgServer {
 public:
  TempPgServer();
  ~TempPgServer();
  TempPgServer(const TempPgServer&) = delete;
  TempPgServer& operator=(const TempPgServer&) = delete;

  static bool available();

  int port() const { return port_; }
  // "postgresql://qm:qmpass@127.0.0.1:{port}/qm?{query}".
  std::string url(const std::string& query = "sslmode=require") const;
  std::filesystem::path ca() const { return client_.path() / "ca.crt"; }
  std::filesystem::path client_cert() const { return client_.path() / "client.crt"; }
  std::filesystem::path client_key() const { return client_.path() / "client.key"; }
  std::filesystem::path client_key_encrypted() const { return client_.path() / "client.enc.key"; }
  void stop();

 private:
  std::filesystem::path dir_;
  TempDir client_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace quillmere::testing
