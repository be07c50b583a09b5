#pragma once

#include <cstdint>

namespace quillmere {

// An unsigned count (a listing's limit) as the signed integer SQLite binds. A count above the
// signed 64-bit range cannot be bound: SqliteError, which the callers report as SYS_004.
std::int64_t count_parameter(std::uint64_t count);

}  // namespace quillmere
