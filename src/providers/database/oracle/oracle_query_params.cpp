/*
 * Turns the caller's typed parameters into the values the Oracle client binds. oracle_bind_values
 * walks the list and bind_value picks one Oracle form for each parameter by its C++ type. No state
 * is kept, and an unsupported kind ends the whole conversion with an exception, so a caller that
 * converts first never sends a partial list.
 */
#include "providers/database/oracle/oracle_query_params.h"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "domain/database/param_errors.h"
#include "providers/database/sqlite/sqlite_param_text.h"
#include "support/crypto/uuid.h"

namespace quillmere {

namespace {

constexpr char kProviderLabel[] = "Oracle";

// The branch is chosen at compile time for each alternative, but an alternative without a branch
// still compiles and fails only at run time, in the last else.
OracleBindValue bind_value(const TypedParam& param) {
  return std::visit(
      [&](const auto& v) -> OracleBindValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return OracleBindNull{};
        } else if constexpr (std::is_same_v<T, bool>) {
          return OracleBindNumber{std::int64_t{v ? 1 : 0}};
        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          return OracleBindNumber{std::int64_t{v}};
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          // Widening a float keeps its binary value, not its decimal spelling: 0.1f is bound as
          // about 0.10000000149.
          return OracleBindNumber{static_cast<double>(v)};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return OracleBindText{v};
        } else if constexpr (std::is_same_v<T, ParamBytes>) {
          return OracleBindRaw{v.bytes};
        } else if constexpr (std::is_same_v<T, ParamDecimal>) {
          // Sent as text so that no digit is lost, as could happen through a double.
          return OracleBindText{v.text};
        } else if constexpr (std::is_same_v<T, ParamInterval>) {
          return OracleBindText{sqlite_interval_text(v)};
        } else if constexpr (std::is_same_v<T, ParamDate>) {
          return OracleBindDate{v.date};
        } else if constexpr (std::is_same_v<T, ParamTime>) {
          return OracleBindText{sqlite_time_text(v)};
        } else if constexpr (std::is_same_v<T, ParamDatetime>) {
          // The local time is not shifted: 09:30 with offset +02:00 is bound as 09:30 and 120
          // minutes.
          return OracleBindTimestampTz{std::chrono::time_point_cast<std::chrono::nanoseconds>(v.local),
                                       v.utc_offset.value_or(std::chrono::minutes{0})};
        } else if constexpr (std::is_same_v<T, ParamUuid>) {
          return OracleBindText{uuid_text(v.bytes)};
        } else if constexpr (std::is_same_v<T, ParamJson> || std::is_same_v<T, ParamEjson>) {
          // With its default settings dump() throws if a string inside is not valid UTF-8.
          return OracleBindText{v.value.dump()};
        } else {  // ParamInet, ParamArray
          throw make_unsupported_param_kind_error(kProviderLabel, param.kind());
        }
      },
      param.value);
}

}  // namespace

OracleBindList oracle_bind_values(const ParamList& params) {
  OracleBindList binds;
  binds.reserve(params.size());
  // Order must be kept, since the list carries positions and no names.
  for (const TypedParam& param : params) binds.push_back(bind_value(param));
  return binds;
}

}  // namespace quillmere
