/*
 * Starts a Python peer that needs only a log path, using the launcher shared with the scripted
 * peer, and reaps it on destruction; log() rereads the file at each call, so it shows what has
 * been written by then.
 */
#include "resp_silent_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "resp_scripted_peer.h"

namespace quillmere::testing {

RespSilentPeer::RespSilentPeer() {
  std::tie(pid_, port_) = start_loopback_peer("resp_silent_peer.py", {(dir_.path() / "peer.log").string()});
}

RespSilentPeer::~RespSilentPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> RespSilentPeer::log() const {
  std::ifstream in(dir_.path() / "peer.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quillmere::testing
