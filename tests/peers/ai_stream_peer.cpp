/*
 * Builds the scripted answers and event texts with which tests imitate streaming AI services. The
 * two streamed kinds share `chunked` and differ in content type alone.
 */
#include "peers/ai_stream_peer.h"

namespace quillmere::testing {
namespace {

PeerResponse chunked(std::string content_type, std::vector<std::string> chunks) {
  PeerResponse answer;
  answer.headers = {{"Content-Type", std::move(content_type)}};
  answer.chunks = std::move(chunks);
  answer.framing = PeerResponse::Framing::Chunked;
  return answer;
}

}  // namespace

PeerResponse sse_answer(std::vector<std::string> chunks) {
  return chunked("text/event-stream", std::move(chunks));
}

PeerResponse ndjson_answer(std::vector<std::string> chunks) {
  return chunked("application/x-ndjson", std::move(chunks));
}

// Starts from `peer_ok` for the body, then replaces the status and the headers.
PeerResponse json_answer(int status, std::string body) {
  PeerResponse answer = peer_ok(std::move(body));
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  return answer;
}

std::string sse_event(const std::string& payload, const std::string& event) {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  // The payload goes in unchanged, so it must be a single line to stay one data field; the blank
  // line ends the event.
  return out + "data: " + payload + "\n\n";
}

}  // namespace quillmere::testing
