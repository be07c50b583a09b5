#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

class ConnectionPool;

// Where a connection's server listens, from its connection string.
struct LivenessEndpoint {
  std::string host;  // IPv6 addresses without their brackets
  std::uint16_t port = 0;
  bool operator==(const LivenessEndpoint&) const = default;
};

// Probe outcome: true reachable, false unreachable, none undetermined.
using LivenessOutcome = std::optional<bool>;

// Providers mark errors that may or may not mean a lost server with this context key.
bool error_requests_liveness_probe(const AppError& error);

// scheme "://" [userinfo "@"] host ":" port ["/" path] ["?" query], the scheme optional, IPv6 in
// brackets. None for shapes without a network endpoint (a file path, no port, bare IPv6).
std::optional<LivenessEndpoint> liveness_endpoint(std::string_view connection_string);

// Whether a TCP connection to the endpoint is accepted within `limit`, name resolution included;
// every resolved address is tried in turn. The connection is closed at once.
bool tcp_endpoint_accepts(const LivenessEndpoint& endpoint, std::chrono::milliseconds limit);

// Asks whether the connection's server still accepts TCP connections (2 s limit); never logs in.
// Undetermined without a stored entry or a usable endpoint. Blocks at most the limit.
LivenessOutcome probe_connection_liveness(ConnectionPool& pool, const std::string& connection_id);

// Unreachable: CONN_011 "Connection lost - the database server is unreachable" instead of the
// error. Otherwise the error without its probe marker.
AppError resolve_liveness_error(AppError error, LivenessOutcome outcome);

}  // namespace quillmere
