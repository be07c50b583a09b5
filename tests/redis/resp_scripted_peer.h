#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// Starts a Python peer from tests/peers on a loopback port with `args`; answers its process id
// and the port it printed ("PORT <n>").
std::pair<pid_t, int> start_loopback_peer(const std::string& script, const std::vector<std::string>& args);

// Runs tests/peers/resp_scripted_peer.py: a Redis server whose answers to the commands named in
// `script` are the scripted bytes (see the peer for the form), for replies no real server sends.
// Stopped on destruction, which also drops every connection made to it.
class RespScriptedPeer {
 public:
  // One scripted answer: the bytes to send, then "answer", "stall", "close" or "drip" (the bytes
  // one at a time, 50 ms apart).
  static Json answer(const std::string& bytes, const std::string& then = "answer");

  explicit RespScriptedPeer(const Json& script);
  ~RespScriptedPeer();
  RespScriptedPeer(const RespScriptedPeer&) = delete;
  RespScriptedPeer& operator=(const RespScriptedPeer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_) + "/0"; }
  // The commands received so far, each as its words joined by blanks.
  std::vector<std::string> log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillmere::testing
