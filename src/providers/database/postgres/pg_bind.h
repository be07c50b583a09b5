#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"

namespace quillmere {

// One parameter as libpq sends it: its declared type OID (0 lets the server infer it from the
// statement), the value in text or binary form, or SQL NULL. The statement cache is keyed by the
// text and these declared types.
struct PgParam {
  std::uint32_t type_oid = 0;
  std::optional<std::string> value;
  bool binary = false;
};

using PgBoundParams = std::vector<PgParam>;

// Binds one value by its variant alone. Throws RES_002 "Postgres does not support param kind
// {}" for the kinds without a plain binding, VALID_001 for a malformed decimal.
PgParam pg_bind_typed_param(const TypedParam& param);

// Binds every value in list order with pg_bind_typed_param; throws the first failure.
PgBoundParams pg_bind_params(const ParamList& params);

// Binds value i guided by descriptor i (the column it feeds): real date, time and timestamp
// values from text, enum labels checked, arrays typed by the column. Throws SYS_009 when the
// lists differ in length, else the first value's failure; nothing is sent then.
PgBoundParams bind_all(const ParamList& params, const ParamDescriptors& descriptors);

// Binds one value as bind_all binds it for the column `descriptor` describes (null: unknown).
PgParam pg_bind_for_column(const TypedParam& param,
                           const std::shared_ptr<const ColumnDescriptor>& descriptor);

// Binds one value for a column of the given type OID; combinations without a rule of their own
// take the plain binding.
PgParam pg_bind_param_for_oid(const TypedParam& param, std::uint32_t column_oid);

// Plain binding without descriptors, else bind_all.
PgBoundParams pg_bind(const ParamList& params, const ParamDescriptors* descriptors);

}  // namespace quillmere
