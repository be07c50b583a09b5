#pragma once

#include <filesystem>
#include <string>

namespace quillmere::testing {

// A MariaDB server of one test's own on a free loopback port, which the test may stop: TLS with a
// CA of its own and a server certificate for "elsewhere.invalid" only (so a host-name check fails
// while the chain is good), password login for "qm" (password "qmpass"). Stopped and removed on
// destruction. Throws std::runtime_error when it cannot be set up.
class TempMyServer {
 public:
  TempMyServer();
  ~TempMyServer();
  TempMyServer(const TempMyServer&) = delete;
  TempMyServer& operator=(const TempMyServer&) = delete;

  static bool available();

  int port() const { return port_; }
  // "mysql://qm:qmpass@127.0.0.1:{port}/qm{query}".
  std::string url(const std::string& query = "?ssl-mode=REQUIRED") const;
  std::filesystem::path ca() const { return dir_ / "ca.crt"; }
  void stop();

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace quillmere::testing
