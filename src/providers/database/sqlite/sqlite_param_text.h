#pragma once

#include <string>

#include "domain/database/typed_param.h"
#include "support/json/json.h"

// SQLite has five storage classes and no date, time, interval, UUID or array types. Such values
// are bound as the texts below, the forms SQLite's own date and JSON functions read.

namespace quillmere {

// YYYY-MM-DD.
std::string sqlite_date_text(const ParamDate& date);
// HH:MM:SS, with .fff or .ffffff when the value has a fraction of a second.
std::string sqlite_time_text(const ParamTime& time);
// YYYY-MM-DD HH:MM:SS[.fff|.ffffff], then +HH:MM or -HH:MM when the value has an offset.
std::string sqlite_datetime_text(const ParamDatetime& datetime);
// An ISO 8601 duration: P1Y2M3DT4H5M6.5S; each component carries its own sign; zero is PT0S.
std::string sqlite_interval_text(const ParamInterval& interval);
// The JSON form of a value inside a JSON array parameter: numbers and booleans as JSON, bytes as
// Base64, decimals as their text, dates and the other typed values as the texts above, nested
// arrays and JSON values as they are.
Json typed_param_json(const TypedParam& param);

}  // namespace quillmere
