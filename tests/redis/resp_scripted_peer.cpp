/*
 * Runs Python helper servers as child processes for the Redis tests. The child reports its port
 * through a pipe, while the script and the log pass through files in the object's temporary
 * directory. The destructor ends the child and waits for it, so no zombie process stays behind.
 */
#include "resp_scripted_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/crypto/base64.h"

namespace quillmere::testing {

std::pair<pid_t, int> start_loopback_peer(const std::string& script, const std::vector<std::string>& args) {
  const std::string peer = std::string(QM_SOURCE_DIR) + "/tests/peers/" + script;
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(peer.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv("/usr/bin/python3", argv.data());
    // Reached only if execv fails; _exit keeps the forked copy from running the test program's
    // exit handlers.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies before printing its port gives end of
  // file instead of blocking the read forever.
  close(out[1]);
  FILE* reader = fdopen(out[0], "r");
  int port = 0;
  if (reader == nullptr || std::fscanf(reader, "PORT %d", &port) != 1) {
    if (reader != nullptr) std::fclose(reader);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("the peer " + script + " did not start");
  }
  std::fclose(reader);
  return {pid, port};
}

Json RespScriptedPeer::answer(const std::string& bytes, const std::string& then) {
  return Json{{"bytes", base64_encode(as_bytes(bytes))}, {"then", then}};
}

RespScriptedPeer::RespScriptedPeer(const Json& script) {
  const std::string script_path = (dir_.path() / "script.json").string();
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the peer starts.
  std::ofstream(script_path) << script.dump();
  std::tie(pid_, port_) =
      start_loopback_peer("resp_scripted_peer.py", {script_path, (dir_.path() / "peer.log").string()});
}

RespScriptedPeer::~RespScriptedPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> RespScriptedPeer::log() const {
  std::ifstream in(dir_.path() / "peer.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quillmere::testing
