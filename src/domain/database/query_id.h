#pragma once

#include <string>

namespace quillmere {

// The identifier of one running query, chosen by the caller of an execute command. Tracked
// operations and the query tracker key by it.
using QueryId = std::string;

}  // namespace quillmere
