#pragma once

#include <cstdint>

namespace quillmere {

// Which server family a PostgreSQL provider talks to; chosen once by the factory.
enum class PostgresFlavor : std::uint8_t { PostgreSQL = 0, CockroachDB = 1, Redshift = 2 };

}  // namespace quillmere
