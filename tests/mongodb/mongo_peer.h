#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// A scripted MongoDB server of one test's own on a free loopback port: the node peer of
// tests/peers/mongo (peer.mjs, in-memory documents) or the mockupdb one (scripted_reply_peer.py,
// one exact reply). Stopped on destruction. Throws std::runtime_error when it cannot start.
class MongoPeer {
 public:
  struct Options {
    std::string mode = "standalone";  // standalone, replset or router
    std::string user;                 // with a password: SCRAM-SHA-256 logins
    std::string password;
    std::vector<std::string> seeds;  // "db.coll:count"
    std::string explain_reply;       // Extended JSON of every explain reply
    std::string hostile;             // a hostile reply mode of peer.mjs (--hostile)
  };

  explicit MongoPeer(const Options& options);
  // The mockupdb peer: every command that is not part of the handshake gets `reply` (Extended
  // JSON), or, with an empty reply, the connection is closed on it.
  static MongoPeer scripted(const std::string& reply);
  ~MongoPeer();
  MongoPeer(MongoPeer&& other) noexcept;
  MongoPeer(const MongoPeer&) = delete;
  MongoPeer& operator=(const MongoPeer&) = delete;

  // Whether node and the peer's packages are installed.
  static bool available();

  int port() const { return port_; }
  // "mongodb://{credentials@}127.0.0.1:{port}/{path}".
  std::string url(const std::string& path = "", const std::string& credentials = "") const;
  // The commands received so far, without the driver's handshake and monitoring (hello,
  // isMaster, the SASL steps, endSessions): each {"db": ..., "cmd": {...}} in relaxed
  // Extended JSON.
  std::vector<Json> commands() const;
  // Those named `name`.
  std::vector<Json> commands(const std::string& name) const;

 private:
  MongoPeer() = default;
  void start(const std::vector<std::string>& argv);

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace quillmere::testing
