#include "pg_wire_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quillmere::testing {

PgWirePeer::PgWirePeer(const Json& script) {
  const std::string script_path = dir_.write_file("script.json", script.dump()).string();
  const std::string log_path = (dir_.path() / "peer.log").string();
  const std::string peer = std::string(QM_SOURCE_DIR) + "/tests/peers/pg_wire_peer.py";
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", peer.c_str(), script_path.c_str(), log_path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* reader = fdopen(out[0], "r");
  if (reader == nullptr || std::fscanf(reader, "PORT %d", &port_) != 1) {
    if (reader != nullptr) std::fclose(reader);
    throw std::runtime_error("the wire peer did not start");
  }
  std::fclose(reader);
}

PgWirePeer::~PgWirePeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PgWirePeer::url() const {
  return "postgresql://peer@127.0.0.1:" + std::to_string(port_) + "/peer?sslmode=disable";
}

std::vector<std::string> PgWirePeer::log() const {
  std::ifstream in(dir_.path() / "peer.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quillmere::testing
