#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_params.h"

namespace quillmere {

// The provider's name in parameter messages, for all three flavours.
inline constexpr std::string_view kPgLabel = "Postgres";

// Built-in type OIDs (pg_type.dat).
inline constexpr std::uint32_t kPgBool = 16, kPgBytea = 17, kPgInt8 = 20, kPgInt2 = 21, kPgInt4 = 23,
                               kPgText = 25, kPgFloat4 = 700, kPgFloat8 = 701, kPgVarchar = 1043,
                               kPgDate = 1082, kPgTime = 1083, kPgTimestamp = 1114, kPgTimestamptz = 1184,
                               kPgNumeric = 1700, kPgUuid = 2950, kPgJsonb = 3802;

// Text forms the server reads for each declared type.
PgParam pg_text_param(std::uint32_t oid, std::string value);
std::string pg_float_text(double value);
std::string pg_float_text(float value);
// The shortest digits that read back as `value`, in plain notation (no exponent).
std::string pg_plain_decimal_text(double value);
std::string pg_uuid_text(const ParamUuid& uuid);
std::string pg_date_text(const std::chrono::year_month_day& date);
std::string pg_time_text(std::chrono::microseconds since_midnight);
std::string pg_timestamp_text(std::chrono::local_time<std::chrono::microseconds> value);
// The instant in UTC with the "+00" zone.
std::string pg_timestamptz_text(std::chrono::sys_time<std::chrono::microseconds> value);
// The decimal text, or the VALID_001 decimal error.
const std::string& pg_checked_decimal(const std::string& text);

}  // namespace quillmere
