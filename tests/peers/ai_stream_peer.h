#pragma once

#include <string>
#include <vector>

#include "peers/http_peer.h"

namespace quillmere::testing {

// Answers in the streamed wire formats of the AI services, over the scripted HTTP peer. Each
// entry of `chunks` goes out as its own HTTP chunk (flushed), so a test decides where the network
// splits the stream: inside a line, inside a UTF-8 sequence, between events.

// text/event-stream, chunked.
PeerResponse sse_answer(std::vector<std::string> chunks);
// application/x-ndjson, chunked.
PeerResponse ndjson_answer(std::vector<std::string> chunks);
// A JSON (or any) body with the status, exact length.
PeerResponse json_answer(int status, std::string body);

// One server-sent event: "event: NAME" when a name is given, "data: PAYLOAD", a blank line.
std::string sse_event(const std::string& payload, const std::string& event = "");

}  // namespace quillmere::testing
