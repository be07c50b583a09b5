#include "temp_pg_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillmere::testing {
namespace {

const std::filesystem::path kBin = "/usr/lib/postgresql/15/bin";

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string as_postgres(const std::string& command) {
  return geteuid() == 0 ? "runuser -u postgres -- " + command : command;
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

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A certificate for `cn` signed by the CA in `dir`.
void sign(const std::filesystem::path& dir, const std::string& name, const std::string& cn) {
  const std::string d = dir.string();
  write(dir / "ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + cn + " -keyout " + d + "/" + name + ".key -out " +
      d + "/" + name + ".csr 2>/dev/null");
  run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.crt -CAkey " + d +
      "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/" + name +
      ".crt 2>/dev/null");
}

}  // namespace

bool TempPgServer::available() { return std::filesystem::exists(kBin / "initdb"); }

TempPgServer::TempPgServer() : port_(free_port()) {
  char pattern[] = "/tmp/qm-pg-own.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  const std::string d = dir_.string();
  const std::string c = client_.path().string();
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qm-test-ca -keyout " + c +
      "/ca.key -out " + c + "/ca.crt 2>/dev/null");
  sign(client_.path(), "server", "localhost");
  sign(client_.path(), "client", "qmcert");
  run("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:right-pass -in " + c + "/client.key -out " + c +
      "/client.enc.key");
  run("chmod 600 " + c + "/client.key " + c + "/client.enc.key");
  run("cp " + c + "/server.key " + c + "/server.crt " + c + "/ca.crt " + d + "/");
  if (geteuid() == 0) run("chown -R postgres: " + d);
  run("chmod 700 " + d + " && chmod 600 " + d + "/server.key");
  run(as_postgres((kBin / "initdb").string() + " -D " + d +
                  "/data -U postgres -A trust --locale=C.UTF-8 >/dev/null"));
  write(dir_ / "data" / "pg_hba.conf",
        "local all all trust\nhostssl all qmcert 127.0.0.1/32 cert\n"
        "host all all 127.0.0.1/32 scram-sha-256\n");
  // The port was free when it was picked, yet another test may take it before the server binds
  // it: such a start is told by its log and made again on another port.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) port_ = free_port();
    write(dir_ / "data" / "postgresql.auto.conf",
          "listen_addresses='127.0.0.1'\nport=" + std::to_string(port_) + "\nunix_socket_directories='" + d +
              "'\nssl=on\nssl_cert_file='" + d + "/server.crt'\nssl_key_file='" + d +
              "/server.key'\nssl_ca_file='" + d + "/ca.crt'\nfsync=off\n");
    if (geteuid() == 0) run("chown -R postgres: " + d + "/data");
    std::filesystem::remove(dir_ / "server.log");
    started = std::system(as_postgres((kBin / "pg_ctl").string() + " -D " + d + "/data -l " + d +
                                      "/server.log -w start >/dev/null")
                              .c_str()) == 0;
    if (!started && read(dir_ / "server.log").find("Address already in use") == std::string::npos) break;
  }
  if (!started) throw std::runtime_error("the own PostgreSQL did not start; see " + d + "/server.log");
  running_ = true;
  run("psql -h " + d + " -p " + std::to_string(port_) +
      " -U postgres -qc \"CREATE ROLE qm LOGIN SUPERUSER PASSWORD 'qmpass'\" -c \"CREATE ROLE "
      "qmcert LOGIN\" -c \"CREATE DATABASE qm OWNER qm\" >/dev/null");
}

TempPgServer::~TempPgServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TempPgServer::stop() {
  if (!running_) return;
  running_ = false;
  std::system(as_postgres((kBin / "pg_ctl").string() + " -D " + dir_.string() +
                          "/data -m fast -w stop >/dev/null 2>&1")
                  .c_str());
}

std::string TempPgServer::url(const std::string& query) const {
  return "postgresql://qm:qmpass@127.0.0.1:" + std::to_string(port_) + "/qm?" + query;
}

}  // namespace quillmere::testing
