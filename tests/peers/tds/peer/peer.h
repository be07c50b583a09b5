#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tdspeer {

// A scripted TDS server on 127.0.0.1. The script (JSON) gives, per connection in order (the
// last entry serves any further connections):
//   "prelogin": {"encryption": "off" | "on" | "not_supported" | "required",
//                "stall_ms": n (the answer is held back this long)}
//   "login": {"user", "password", "database", "fail": {"number", "class", "message"},
//             "route": {"host", "port"}}
//   "packet_size": the size announced after login and used for every response (default 4096)
//   "delivery": "packet" (default) or "byte" (every byte written on its own)
//   "rules": [{"match": statement text or "*" (or "prefix": the text's start), "results": [{"columns": [...],
//   "rows": [...]}],
//              "done_counts": [..], "error": {"number", "class", "message"},
//              "transaction": "begin" | "commit" | "rollback", "descriptor": "0102030405060708",
//              "delay_ms": n (nothing is sent before), "stall_ms": n (the rest is held back after
//              the first packet), "attention": "ack" | "late" | "never", "late_ms": n,
//              "close_mid_response": true,
//              "session_set": {"name": value} (kept for the connection's session),
//              "session_read": "name" (one row, column "v": the session's value or "default")}]
// A request whose first packet asks for a session reset clears the session's values first (its
// transcript event has "reset_connection": true).
// and at the top level "tls": {"cert", "key"} (PEM files) and "connections": [...]. Every event
// (pre-login, decoded Login7, batch text, RPC parameters, attention) goes to the transcript.
class TdsPeer {
 public:
  explicit TdsPeer(nlohmann::json script, uint16_t port = 0, std::string transcript_file = "");
  ~TdsPeer();
  TdsPeer(const TdsPeer&) = delete;
  TdsPeer& operator=(const TdsPeer&) = delete;

  uint16_t port() const;
  nlohmann::json transcript() const;
  // Closes every open client connection, as a server restart would; new ones are served.
  void drop_connections();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tdspeer
