#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"

namespace quillmere {

// One parameter as libpq sends it: its type OID (0 lets the server infer it from the statement),
// the value in text or binary form, or SQL NULL.
struct PgParam {
  std::uint32_t type_oid = 0;
  std::optional<std::string> value;
  bool binary = false;
};

using PgBoundParams = std::vector<PgParam>;

// Binds every value in list order. Throws the AppError of the first value that cannot be sent
// (the PostgreSQL binder names itself "Postgres" in its messages).
PgBoundParams pg_bind_params(const ParamList& params);

}  // namespace quillmere
