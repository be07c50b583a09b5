/*
 * Turns typed parameters into the OID, value and format that libpq sends. pg_bind picks the road:
 * with column descriptors it hands the list to bind_all, without them each value's own C++ type
 * decides the OID through pg_bind_typed_param. Text is the usual form there, and only bytes go in
 * binary.
 */
#include "providers/database/postgres/pg_params.h"

#include <type_traits>
#include <variant>

#include "domain/database/param_errors.h"
#include "domain/database/param_kind.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_param_values.h"

namespace quillmere {

PgParam pg_bind_typed_param(const TypedParam& param) {
  return std::visit(
      [&](const auto& value) -> PgParam {
        using T = std::decay_t<decltype(value)>;
        // if constexpr is needed, since some branches use members that the other alternatives
        // lack.
        if constexpr (std::is_same_v<T, std::monostate>) {
          // Unknown: the server takes the type the statement gives the parameter.
          return PgParam{};
        } else if constexpr (std::is_same_v<T, bool>) {
          return pg_text_param(kPgBool, value ? "t" : "f");
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return pg_text_param(kPgInt4, std::to_string(value));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return pg_text_param(kPgInt8, std::to_string(value));
        } else if constexpr (std::is_same_v<T, float>) {
          return pg_text_param(kPgFloat4, pg_float_text(value));
        } else if constexpr (std::is_same_v<T, double>) {
          return pg_text_param(kPgFloat8, pg_float_text(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Declared unknown rather than text, so that text reaches columns of every type
          // (timetz, interval, inet, enums...) the way the server reads literals.
          return pg_text_param(0, value);
        } else if constexpr (std::is_same_v<T, ParamBytes>) {
          // Binary form takes the bytes as they are, zero bytes included, with no hex or escape
          // text to build.
          return PgParam{kPgBytea, std::string(value.bytes.begin(), value.bytes.end()), true};
        } else if constexpr (std::is_same_v<T, ParamDecimal>) {
          // Checked first, so a malformed decimal throws here instead of reaching the server.
          return pg_text_param(kPgNumeric, pg_checked_decimal(value.text));
        } else if constexpr (std::is_same_v<T, ParamUuid>) {
          return pg_text_param(kPgUuid, pg_uuid_text(value));
        } else if constexpr (std::is_same_v<T, ParamJson>) {
          return pg_text_param(kPgJsonb, value.value.dump());
        } else {
          // Alternatives of the variant without a branch above fail at run time, not at compile
          // time.
          throw make_unsupported_param_kind_error(kPgLabel, param.kind());
        }
      },
      param.value);
}

PgBoundParams pg_bind_params(const ParamList& params) {
  PgBoundParams bound;
  bound.reserve(params.size());
  // Order matters: element n - 1 becomes `$n`.
  for (const TypedParam& param : params) bound.push_back(pg_bind_typed_param(param));
  return bound;
}

PgBoundParams pg_bind(const ParamList& params, const ParamDescriptors* descriptors) {
  return descriptors ? bind_all(params, *descriptors) : pg_bind_params(params);
}

}  // namespace quillmere
