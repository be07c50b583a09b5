#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "providers/database/mongodb/provider/mongo_handles_internal.h"

namespace quillmere {

// Makes every connection `client` opens to run commands read each reply whole and check it
// (mongo_reply_fault) before the driver sees a byte of it: the driver trusts the lengths a reply
// states and reads past its buffer on a reply that lies about them. The reads also keep to the
// calling thread's MongoReadLimits: they end on a cancel and at a deadline. A refused read fails as
// a socket error would; the driver then closes that connection. Called on every client lent from
// the pool, before its first command.
void check_replies_of(mongoc_client_t* client);

// Why a read of this thread was refused.
struct MongoRefusedRead {
  enum class Reason { Malformed, Cancelled, Deadline, OverCap, OverValueCap };
  Reason reason = Reason::Malformed;
  std::string detail;                  // the fault of a malformed reply
  std::chrono::milliseconds waited{};  // the limit a deadline refusal kept to
  std::uint64_t cap = 0;               // the result or value cap an over-cap refusal kept to
};

// The last read refused on this thread since the last call, taken: the read that failed for it
// was this thread's.
std::optional<MongoRefusedRead> take_refused_read();

}  // namespace quillmere
