#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::testing {

// Runs tests/peers/resp_silent_peer.py on a loopback port: a Redis server that lets a client
// connect and never answers SUBSCRIBE or PSUBSCRIBE. Stopped on destruction, which also drops
// every connection made to it.
class RespSilentPeer {
 public:
  RespSilentPeer();
  ~RespSilentPeer();
  RespSilentPeer(const RespSilentPeer&) = delete;
  RespSilentPeer& operator=(const RespSilentPeer&) = delete;

  int port() const { return port_; }
  // The commands received so far, each as its words joined by blanks.
  std::vector<std::string> log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillmere::testing
