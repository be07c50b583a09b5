/*
 * Compares array parameters and derives a parameter's kind from the variant alternative it holds,
 * so there is no separate tag to keep in step.
 */
#include "domain/database/typed_param.h"

namespace quillmere {

// Defined out of line because TypedParam is still incomplete where ParamArray is declared; nested
// arrays compare recursively.
bool ParamArray::operator==(const ParamArray& other) const { return items == other.items; }

ParamKind TypedParam::kind() const {
  // Entries must follow the order of Value's alternatives: a std::int32_t has index 2 and so reads
  // Int32.
  static constexpr std::array<ParamKind, std::variant_size_v<Value>> kByIndex = {
      ParamKind::Null,    ParamKind::Bool,     ParamKind::Int32,    ParamKind::Int64,   ParamKind::Float32,
      ParamKind::Float64, ParamKind::String,   ParamKind::Bytes,    ParamKind::Decimal, ParamKind::Date,
      ParamKind::Time,    ParamKind::Datetime, ParamKind::Interval, ParamKind::Uuid,    ParamKind::Inet,
      ParamKind::Array,   ParamKind::Json,     ParamKind::Ejson,
  };
  return kByIndex[value.index()];
}

}  // namespace quillmere
