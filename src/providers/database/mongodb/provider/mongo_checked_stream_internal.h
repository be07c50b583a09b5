#pragma once

#include <optional>
#include <string>

#include "providers/database/mongodb/provider/mongo_handles_internal.h"

namespace quillmere {

// Makes every connection `client` opens to run commands read each reply whole and check it
// (mongo_reply_fault) before the driver sees a byte of it: the driver trusts the lengths a reply
// states and reads past its buffer on a reply that lies about them. A reply with a fault fails the
// read as a socket error would; the driver then closes that connection. Called on every client
// lent from the pool, before its first command.
void check_replies_of(mongoc_client_t* client);

// The fault of the last reply refused on this thread since the last call, taken: the read that
// failed for it was this thread's.
std::optional<std::string> take_refused_reply_fault();

}  // namespace quillmere
