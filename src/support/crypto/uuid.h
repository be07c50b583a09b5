#pragma once

#include <string>

namespace quillmere {

// A random version-4 UUID (RFC 4122) from the system random source, as 36 lower-case characters
// grouped 8-4-4-4-12 with hyphens. Throws std::runtime_error when the source fails.
std::string random_uuid_v4();

}  // namespace quillmere
