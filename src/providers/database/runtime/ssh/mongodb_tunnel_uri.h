#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// A mongodb:// URI taken apart: the host list, the user information before the last "@" of the
// authority (when there is one) and the rest from the first "/" or "?" after the hosts.
struct MongoUriParts {
  std::string hosts;
  std::optional<std::string> user_info;  // may hold the password: wiped when the parts go
  std::string rest;

  MongoUriParts() = default;
  MongoUriParts(MongoUriParts&&) = default;
  MongoUriParts& operator=(MongoUriParts&&) = default;
  ~MongoUriParts();
};

// Throws AppError SSH_001 for mongodb+srv:// (its hosts come from DNS, the tunnel needs one) and
// for anything that is not mongodb://.
MongoUriParts split_mongodb_uri(const std::string& uri);

struct MongoTunnelTarget {
  std::string host;
  std::uint16_t port = 27017;
};

// The first host of the list ("[v6]" or "host[:port]"; no or a bad port gives 27017). Throws
// AppError SSH_001 "mongodb:// URI has no host".
MongoTunnelTarget mongodb_tunnel_target(const MongoUriParts& parts);

// The URI through the tunnel's local end: the hosts replaced by local_host:local_port, every
// replicaSet= parameter dropped and directConnection=true set (the tunnel reaches one member).
std::string rewrite_mongodb_uri(const MongoUriParts& parts, const std::string& local_host,
                                std::uint16_t local_port);

}  // namespace quillmere
