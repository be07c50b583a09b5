#pragma once

#include <string>

namespace quillmere {

// The identifier of one running query, chosen by the caller of an execute command. Tracked
// operations and the query tracker key by it.
using QueryId = std::string;

// An id of the program's own ("quillmere-" and a random UUID), for a statement no caller tracks
// that a close must still be able to name and stop.
QueryId own_query_id();

}  // namespace quillmere
