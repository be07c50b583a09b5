/*
 * Turns the typed parameters of one call into the values a SQL Server request carries. The list is
 * walked in order, and the alternative each parameter holds picks its conversion: plain scalars,
 * text and bytes pass straight through, decimals and times become scaled integers, dates become
 * day counts, and JSON is sent as its text. No state is kept between calls, and a parameter that
 * cannot be converted ends the whole call with an exception.
 */
#include <cctype>
#include <chrono>

#include "domain/database/param_errors.h"
#include "providers/database/mssql/mssql_params_internal.h"

namespace quillmere {
namespace {

namespace chr = std::chrono;
// Day 0 of the day counts below: 0001-01-02 is 1 and 1970-01-01 is 719162.
constexpr chr::sys_days kDay1 = chr::sys_days(chr::year(1) / 1 / 1);

// Sends the digits without the point as one integer, with the number of fraction digits as its
// scale: "-12.50" becomes -1250 with scale 2. ".5" and "5." are accepted; a lone ".", an exponent
// or a second point is not.
morvath::TdsValue decimal_value(const std::string& original) {
  std::string_view text = original;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == '-';
  while (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const auto point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const std::string digits = std::string(integer) + std::string(fraction);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    throw invalid_decimal_error(original.size(), "not a base-10 decimal");
  }
  if (fraction.size() > 37) throw invalid_decimal_error(original.size(), "scale exceeds 37");
  morvath::TdsInt128 value = 0;
  const morvath::TdsInt128 max = static_cast<morvath::TdsInt128>(~morvath::TdsUInt128{0} >> 1);
  for (char c : digits) {
    const int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. If max were 127, value 12
    // would pass with digit 7 (120 / 10 = 12) and fail with digit 8 (119 / 10 = 11).
    if (value > (max - d) / 10)
      throw invalid_decimal_error(original.size(), "number too large to fit in target type");
    value = value * 10 + d;
  }
  return morvath::TdsValue::numeric(negative ? -value : value, static_cast<std::uint8_t>(fraction.size()));
}

// Scale 7 counts steps of 100 ns, ten to the microsecond: one second is 10,000,000.
morvath::TdsTime time_of_day(chr::microseconds since_midnight) {
  return morvath::TdsTime{static_cast<std::uint64_t>(since_midnight.count()) * 10, 7};
}

// The instant's UTC date and time and the offset in whole minutes; no offset means UTC.
morvath::TdsValue datetime_value(const ParamDatetime& d) {
  const chr::minutes offset = d.utc_offset.value_or(chr::minutes(0));
  const auto utc = chr::sys_time<chr::microseconds>(d.local.time_since_epoch()) - offset;
  // Floored, not truncated, so an instant before 1970 falls on its own day and the remaining time
  // of day is never negative. Local 00:30 at +02:00 gives 22:30 of the day before.
  const chr::sys_days day = chr::floor<chr::days>(utc);
  morvath::TdsDatetimeOffset v;
  v.utc.days = static_cast<std::uint32_t>((day - kDay1).count());
  v.utc.time = time_of_day(chr::duration_cast<chr::microseconds>(utc - day));
  v.offset_minutes = static_cast<std::int16_t>(offset.count());
  return morvath::TdsValue::datetimeoffset(v);
}

morvath::TdsValue tds_value(const TypedParam& param) {
  using morvath::TdsValue;
  const auto& v = param.value;
  // A null has no type of its own here, so it goes out as a null string.
  if (std::holds_alternative<std::monostate>(v)) return TdsValue::string(std::nullopt);
  if (const auto* b = std::get_if<bool>(&v)) return TdsValue::bit(*b);
  if (const auto* i = std::get_if<std::int32_t>(&v)) return TdsValue::i32(*i);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return TdsValue::i64(*i);
  if (const auto* f = std::get_if<float>(&v)) return TdsValue::f32(*f);
  if (const auto* d = std::get_if<double>(&v)) return TdsValue::f64(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return TdsValue::string(*s);
  if (const auto* bytes = std::get_if<ParamBytes>(&v)) return TdsValue::binary(bytes->bytes);
  if (const auto* u = std::get_if<ParamUuid>(&v)) return TdsValue::guid(u->bytes);
  if (const auto* n = std::get_if<ParamDecimal>(&v)) return decimal_value(n->text);
  if (const auto* d = std::get_if<ParamDate>(&v)) {
    return TdsValue::date(static_cast<std::uint32_t>((chr::sys_days(d->date) - kDay1).count()));
  }
  if (const auto* t = std::get_if<ParamTime>(&v)) return TdsValue::time(time_of_day(t->since_midnight));
  if (const auto* d = std::get_if<ParamDatetime>(&v)) return datetime_value(*d);
  if (const auto* j = std::get_if<ParamJson>(&v)) return TdsValue::string(j->value.dump());
  if (const auto* j = std::get_if<ParamEjson>(&v)) return TdsValue::string(j->value.dump());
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
