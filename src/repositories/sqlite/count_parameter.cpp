/*
 * Converts an unsigned count to a signed one, refusing a value that does not fit.
 */
#include "repositories/sqlite/count_parameter.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

#include "repositories/sqlite/sqlite_error.h"

namespace quillmere {

std::int64_t count_parameter(std::uint64_t count) {
  // Unchecked, the cast would turn 2^63 into a negative number, which LIMIT takes as no limit.
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw SqliteError(SQLITE_RANGE,
                      fmt::format("Count {} is out of the range of a signed 64-bit integer", count));
  }
  return static_cast<std::int64_t>(count);
}

}  // namespace quillmere
