#pragma once

#include <string>

// A throw-away CA and a server certificate it signed (names "localhost" and 127.0.0.1), plus a
// second, unrelated CA; PEM files in a fresh temporary directory.
struct TestCertificates {
  std::string dir;
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
  std::string other_ca_cert;
};

const TestCertificates& test_certificates();
