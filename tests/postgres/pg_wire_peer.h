#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// Runs tests/peers/pg_wire_peer.py with a script of replies on a loopback port: a server that
// speaks the PostgreSQL wire protocol the way CockroachDB or Redshift would answer, and logs
// every statement and cancel request it receives. Stopped on destruction.
class PgWirePeer {
 public:
  explicit PgWirePeer(const Json& script);
  ~PgWirePeer();
  PgWirePeer(const PgWirePeer&) = delete;
  PgWirePeer& operator=(const PgWirePeer&) = delete;

  // "postgresql://peer@127.0.0.1:{port}/peer?sslmode=disable".
  std::string url() const;
  // The log lines so far ("execute SELECT 1", "cancel pid=4243", ...).
  std::vector<std::string> log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillmere::testing
