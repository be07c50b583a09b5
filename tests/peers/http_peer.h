#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

using PeerHeaders = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct PeerResponse {
  enum class Framing {
    Exact,       // Content-Length: `declared_length`, or the chunks' total
    Chunked,     // Transfer-Encoding: chunked, one HTTP chunk per entry of `chunks`
    UntilClose,  // no length; the connection closes after the body
  };

  int status = 200;
  PeerHeaders headers;              // sent in this order after the status line
  std::vector<std::string> chunks;  // the body, written (and flushed) piece by piece
  Framing framing = Framing::Exact;
  std::optional<std::uint64_t> declared_length;
  // Waited before the status line: a service that takes the request and does not answer.
  std::chrono::milliseconds head_delay{0};
  // Waited before every chunk after the first; the wait ends early when the peer stops.
  std::chrono::milliseconds chunk_delay{0};
  // Closes the connection abruptly once this many chunks are out, ending nothing properly.
  std::optional<std::size_t> close_after_chunks;
};

// A request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;    // after the '?', empty without one
  PeerHeaders headers;  // in arrival order, names as sent
  std::string body;
};

// The server certificate (PEM chain) and key of a peer that speaks HTTPS.
struct PeerTlsFiles {
  std::string cert_file;
  std::string key_file;
};

// A scripted HTTP/1.1 server on 127.0.0.1 (a port of the system's choosing). The n-th request to a
// path gets its n-th scripted response, or its last one once they run out; a path with none
// answers 404.
// Connections are served on threads of their own and kept alive between requests; the destructor
// ends every connection and joins every thread. All members are safe from any thread.
class HttpPeer {
 public:
  // Plain HTTP, or HTTPS with `tls` (a failed handshake just ends that connection).
  explicit HttpPeer(std::optional<PeerTlsFiles> tls = std::nullopt);
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // "http://127.0.0.1:PORT" ("https://" with TLS), without a trailing slash.
  std::string base_url() const;
  // Appends one response to the path's script (the path without its query).
  void script(const std::string& path, PeerResponse response);
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A 200 answer with an exact length and the body as one chunk.
PeerResponse peer_ok(std::string body);

}  // namespace quillmere::testing
