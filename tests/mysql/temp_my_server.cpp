#include "temp_my_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quillmere::testing {
namespace {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace

bool TempMyServer::available() {
  return std::system(
             "command -v mariadbd >/dev/null 2>&1 && command -v mariadb-install-db >/dev/null 2>&1") == 0;
}

TempMyServer::TempMyServer() : port_(free_port()) {
  char pattern[] = "/tmp/qm-my-own.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  const std::string d = dir_.string();
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qm-my-test-ca -keyout " + d +
      "/ca.key -out " + d + "/ca.crt 2>/dev/null");
  run("printf 'subjectAltName=DNS:elsewhere.invalid\\n' > " + d + "/ext.cnf");
  run("openssl req -newkey rsa:2048 -nodes -subj /CN=elsewhere.invalid -keyout " + d + "/server.key -out " +
      d + "/server.csr 2>/dev/null");
  run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
      "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.crt 2>/dev/null");
  const std::string user = geteuid() == 0 ? "root" : "$(id -un)";
  // A temporary folder of its own: a server starting up removes the temporary tables it finds
  // there, so servers sharing /tmp (tests run in parallel) would remove each other's.
  run("mkdir " + d + "/tmp");
  run("mariadb-install-db --no-defaults --user=" + user + " --datadir=" + d + "/data --tmpdir=" + d +
      "/tmp --skip-test-db >/dev/null 2>&1");
  // The port was free when it was picked, yet another test may take it before the server binds
  // it: such a start is told by its log and made again on another port.
  const std::string admin = "mariadb-admin --no-defaults -S " + d + "/s.sock -uroot";
  const auto port_taken = [&] {
    std::ifstream log(d + "/err.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.find("Address already in use") != std::string::npos;
  };
  bool up = false;
  for (int attempt = 0; attempt < 5 && !up; ++attempt) {
    if (attempt > 0) port_ = free_port();
    std::filesystem::remove(dir_ / "err.log");
    run("(mariadbd --no-defaults --user=" + user + " --datadir=" + d + "/data --tmpdir=" + d +
        "/tmp --bind-address=127.0.0.1 --port=" + std::to_string(port_) + " --socket=" + d +
        "/s.sock --pid-file=" + d + "/mariadb.pid --log-error=" + d +
        "/err.log --skip-name-resolve --ssl-cert=" + d + "/server.crt --ssl-key=" + d + "/server.key " +
        ">/dev/null 2>&1 &)");
    running_ = true;
    bool taken = false;
    for (int i = 0; i < 300 && !up && !taken; ++i) {
      up = std::system((admin + " ping >/dev/null 2>&1").c_str()) == 0;
      taken = !up && port_taken();
      if (!up && !taken) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up && !taken) break;
  }
  if (!up) throw std::runtime_error("the own MariaDB did not start; see " + d + "/err.log");
  run("mariadb --no-defaults -S " + d +
      "/s.sock -uroot -e \"CREATE USER 'qm'@'127.0.0.1' IDENTIFIED BY 'qmpass'; CREATE DATABASE qm; "
      "GRANT ALL ON *.* TO 'qm'@'127.0.0.1'\"");
}

TempMyServer::~TempMyServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TempMyServer::url(const std::string& query) const {
  return "mysql://qm:qmpass@127.0.0.1:" + std::to_string(port_) + "/qm" + query;
}

void TempMyServer::stop() {
  if (!running_) return;
  running_ = false;
  const std::string d = dir_.string();
  std::system(("mariadb-admin --no-defaults -S " + d + "/s.sock -uroot shutdown >/dev/null 2>&1").c_str());
  // Bounded wait for the process to go, so the port is closed when this returns.
  for (int i = 0; i < 100 && std::filesystem::exists(dir_ / "mariadb.pid"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace quillmere::testing
