#include "domain/database/param_errors.h"
#include "providers/database/mssql/mssql_params_internal.h"

namespace quillmere {
namespace {

morvath::TdsValue tds_value(const TypedParam& param) {
  using morvath::TdsValue;
  const auto& v = param.value;
  if (std::holds_alternative<std::monostate>(v)) return TdsValue::string(std::nullopt);
  if (const auto* b = std::get_if<bool>(&v)) return TdsValue::bit(*b);
  if (const auto* i = std::get_if<std::int32_t>(&v)) return TdsValue::i32(*i);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return TdsValue::i64(*i);
  if (const auto* f = std::get_if<float>(&v)) return TdsValue::f32(*f);
  if (const auto* d = std::get_if<double>(&v)) return TdsValue::f64(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return TdsValue::string(*s);
  if (const auto* bytes = std::get_if<ParamBytes>(&v)) return TdsValue::binary(bytes->bytes);
  if (const auto* u = std::get_if<ParamUuid>(&v)) return TdsValue::guid(u->bytes);
  throw make_unsupported_param_kind_error("MSSQL", param.kind());
}

}  // namespace

std::vector<morvath::TdsValue> mssql_tds_params(const ParamList& params) {
  std::vector<morvath::TdsValue> out;
  out.reserve(params.size());
  for (const TypedParam& p : params) out.push_back(tds_value(p));
  return out;
}

}  // namespace quillmere
