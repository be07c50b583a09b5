#pragma once

#include "domain/database/typed_param.h"
#include "providers/database/oracle/driver.h"

namespace quillmere {

// The caller's parameters in the forms the Oracle client binds, in order: NULL as VARCHAR2(1),
// booleans as NUMBER 1 or 0, the numbers as NUMBER, bytes as RAW, dates as TIMESTAMP(0),
// date-times as TIMESTAMP(9) WITH TIME ZONE (a wall-clock time without offset at +00:00), and
// every other value as NVARCHAR2 text: strings, decimals, intervals (ISO 8601), times
// (HH:MM:SS[.fff]), UUIDs (hyphenated lower case) and JSON (compact). Throws RES_002 for the
// first Inet or Array parameter, so nothing is sent.
OracleBindList oracle_bind_values(const ParamList& params);

}  // namespace quillmere
